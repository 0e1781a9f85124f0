// The two solves as the mapping services the coordinators are built with.
#include "slam/coordinator/default_services.h"
#include "slam/coordinator/vezuzovizaze.h"
#include "slam/map/pose_graph.h"
#include "tests/objects_ba/objects_fixture.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ObjectsServices, DefaultServicesOfferBothSolves) {
    const MappingServices services = default_mapping_services();
    // The conversion to bool tells whether a callable is set; neither solve is run here.
    EXPECT_TRUE(bool(services.optimise_incremental_chessboard));
    EXPECT_TRUE(bool(services.optimise_incremental_tag));
}

// add_grid stores the board and refines it at once; the next map update takes the chessboard rule.
TEST(ObjectsServices, AddGridRefinesTheBoardAndLaterUpdatesKeepIt) {
    objects_test::BoardMap m;
    m.perturb();
    const w::ChessBoard start = m.board();
    Config config = objects_test::objects_config();
    config.cslam = false;
    config.enable_imu_fusion = false;
    Vezuzovizaze v(config, default_mapping_services());
    // The graph update reads the solution, so it has to follow both assignments.
    v.get_solution() = m.map;
    v.get_solution().p3ds = m.map.p3ds;
    v.get_pose_graph().update(v.get_solution());

    const auto error = [&](const w::ChessBoard& b) { return (b.pose.t - m.truth.pose.t).norm(); };
    v.add_grid("board", start.pose, start.cols, start.rows, start.square_size, 0.0);
    EXPECT_TRUE(v.get_config().enable_chessboard);
    const ConstraintChessboard& record = v.get_objects().chessboards.at("board");
    // The start is exactly 3 cm off, so the refinement inside add_grid must bring the board origin
    // within 7.5 mm of the truth.
    EXPECT_LT(error(record.board), 0.25 * error(start));
    EXPECT_FALSE(record.history.p3ds.empty());

    // The stamp is copied because record refers to the stored entry, which update_map may change;
    // comparing through the reference could compare the new time with itself.
    const double stamp = record.time;
    // Capturing begins after add_grid, so the factor line found below can only come from
    // update_map. The level is DEBUG so that detailed messages are included.
    wq::test::SlamConsoleCapture log(fq::log::DEBUG);
    v.update_map();
    const std::string text = log.text();
    EXPECT_GT(v.get_objects().chessboards.at("board").time, stamp);
    EXPECT_NE(text.find("MinimiseChessBoardP3D ("), std::string::npos) << text;
    EXPECT_EQ(text.find("not available"), std::string::npos) << text;
    EXPECT_LT(error(v.get_objects().chessboards.at("board").board), 0.002);
}

}  // namespace
