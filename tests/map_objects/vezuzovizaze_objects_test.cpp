// The coordinator's object operations: the tag reset, the periodic anchor update and the
// session's anchor and chessboard commands.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/frame/result.h"
#include "tests/mapping/mapping_test_support.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Set A with its two tags is the only one configured, which the reset test relies on when it
// counts sets and tags.
Config objects_config() {
    Config c = mapping_test::builder_config();
    c.enable_imu_fusion = false;
    c.use_overlapping_stereo = false;
    c.more_3d_points_size = 0;
    c.tags = {{"A", {{1, 0.1}, {2, 0.1}}}};
    return c;
}

// Whether the last update_objects updated the anchors: an update empties the published pixel
// pairs, which the test fills before each call.
void mark_pairs() {
    // The pairs are state shared by the whole process and guarded by this mutex. The lock ends
    // with the function, before the test calls update_objects.
    std::lock_guard lock(anchor_state::mutex());
    anchor_state::pairs_obs().assign(1, w::AnchorPixelPair{{1, 1}, {2, 2}});
}
bool pairs_emptied() { return w::get_pairs_obs().empty(); }

}  // namespace

TEST(VezuzovizazeObjects, AnchorsUpdatedOnCallsOneElevenTwentyOne) {
    Vezuzovizaze v(objects_config(), MappingServices{});
    const int id = v.add_3d_anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 1.0, 0.0);
    // Finalising returns false even when it works, so the next line confirms it through the
    // anchor's flag.
    EXPECT_FALSE(v.control_anchor(id, CONTROL_ANCHOR_FINALIZE));
    ASSERT_TRUE(v.get_objects().anchors.at(id).initialized);
    ResultLoc loc;
    std::vector<int> updated;
    // Twenty-five calls show the period of ten twice and stop short of the next update at call 31.
    for (int call = 1; call <= 25; ++call) {
        mark_pairs();
        v.update_objects(loc);
        if (pairs_emptied()) updated.push_back(call);
    }
    EXPECT_EQ(updated, (std::vector<int>{1, 11, 21}));
    // The anchor has no points and the result is empty, yet the update still runs and marks the
    // anchor as lost.
    EXPECT_TRUE(v.get_objects().anchors.at(id).lost);

    // reset restarts the count: the next call updates again.
    v.reset();
    // With the count carried on, this would be call 26 and the pairs would stay, so finding them
    // emptied proves the restart.
    mark_pairs();
    v.update_objects(loc);
    EXPECT_TRUE(pairs_emptied());
}

TEST(VezuzovizazeObjects, AnchorIdentifiersAreProcessWide) {
    Vezuzovizaze a(objects_config(), MappingServices{});
    Vezuzovizaze b(objects_config(), MappingServices{});
    const int first = a.add_3d_anchor(ANCHOR_SPHERE, Eigen::Vector3d(1, 2, 3), 0.5, 0.25);
    const int second = b.add_3d_anchor(ANCHOR_PLANE, Eigen::Vector3d(0, 0, 1), 2.0, 0.0);
    const int third = a.add_3d_anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 1.0, 0.0);
    // No exact value is expected, because other tests in the same process may already have taken
    // identifiers. Only the steps between the three are fixed.
    EXPECT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    const Anchor3D& anchor = a.get_objects().anchors.at(first);
    EXPECT_EQ(anchor.id, first);
    EXPECT_EQ(anchor.pose.t, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(anchor.radius, 0.5);
    EXPECT_EQ(anchor.param, 0.25);
    EXPECT_EQ(b.get_objects().anchors.at(second).type, ANCHOR_PLANE);
    EXPECT_EQ(a.get_objects().anchors.count(second), 0u);

    // Identifiers are unique across coordinators, but each anchor stays with the one that added
    // it. A foreign identifier is unknown here and the command returns false.
    EXPECT_FALSE(a.control_anchor(second, CONTROL_ANCHOR_REMOVE));
    EXPECT_TRUE(a.control_anchor(first, CONTROL_ANCHOR_REMOVE));
    EXPECT_EQ(a.get_objects().anchors.size(), 1u);
}

TEST(VezuzovizazeObjects, TagsFromTheConfigurationAtConstructionAndReset) {
    Vezuzovizaze v(objects_config(), MappingServices{});
    ASSERT_EQ(v.get_objects().tags.at("A").size(), 2u);
    const int id = v.add_3d_anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 1.0, 0.0);
    v.apply_on_mapping([](MappingInterface*) {});
    v.reset();
    // Two and not four: reset rebuilds the sets and does not append to those made at construction.
    EXPECT_EQ(v.get_objects().tags.at("A").size(), 2u);
    EXPECT_EQ(v.get_objects().tags.size(), 1u);
    EXPECT_EQ(v.get_objects().anchors.count(id), 1u) << "anchors survive a reset";
}

TEST(VezuzovizazeObjects, AddGridWithAndWithoutChessboardOptimisation) {
    // Without the chessboard optimisation: the board is stored, later optimisations still run.
    mapping_test::CountingServices counting;
    MappingServices services = counting.make();
    // An empty service stands for a build without this optimisation; add_grid then has to store
    // the board and leave enable_chessboard off.
    services.optimise_incremental_chessboard = nullptr;
    Vezuzovizaze v(objects_config(), services);
    const fq::Transform_<double> pose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 1, 2));
    const double before = w::now();
    v.add_grid("board", pose, 9, 6, 0.025, 123.0);
    const ConstraintChessboard& board = v.get_objects().chessboards.at("board");
    // The count is that of the 9 × 6 grid, 54.
    EXPECT_EQ(board.board.numel(), 54u);
    EXPECT_EQ(board.board.pose.t, pose.t);
    EXPECT_EQ(board.board.square_size, 0.025);
    EXPECT_TRUE(board.history.p3ds.empty());
    // The time must fall between two clock readings taken around the call, so the board carries
    // the moment it was added and not the 123.0 passed in.
    EXPECT_GE(board.time, before);
    EXPECT_LE(board.time, w::now());
    EXPECT_FALSE(v.get_config().enable_chessboard);
    v.update_map();
    // With no chessboard service the map update falls back to the vision optimisation, and adding
    // the board has not triggered one of its own.
    EXPECT_EQ(counting.calls["vision"], 1);

    // With it: enable_chessboard on, the optimisation runs now and on every later update.
    mapping_test::CountingServices with;
    Vezuzovizaze c(objects_config(), with.make());
    c.add_grid("board", pose, 9, 6, 0.025, 0.0);
    EXPECT_TRUE(c.get_config().enable_chessboard);
    EXPECT_EQ(with.calls["chessboard"], 1);
    c.update_map();
    EXPECT_EQ(with.calls["chessboard"], 2);
    // The chessboard optimisation takes the place of the vision one; the two do not run in the
    // same update.
    EXPECT_EQ(with.calls["vision"], 0);
}
