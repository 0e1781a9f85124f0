// The two incremental solves against Ceres on the same residuals: the board factors with our
// analytic Jacobians (DENSE_SCHUR), the tag factors by Ceres' own forward differences.
#include "slam/map/pose_graph.h"
#include "slam/optimization/chessboard_bundle_adjustment.h"
#include "slam/optimization/tag_bundle_adjustment.h"
#include "slam/optimization/vision_factors.h"
#include "tests/objects_ba/ceres_objects.h"
#include "tests/objects_ba/objects_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Both solvers write into the map they are given, so each gets its own copy; otherwise the second
// would start from the first one's answer.
Solution copy_of(const Solution& m) {
    Solution c = m;
    c.p3ds = m.p3ds;
    return c;
}

// One tolerance serves the translation in map units and the rotation in radians. The helper
// returns degrees, hence the factor: 1e-6 rad is about 0.000057 degrees.
void expect_same_pose(const fq::Transform_<double>& a, const fq::Transform_<double>& b, double tol) {
    EXPECT_LT((a.t - b.t).norm(), tol);
    EXPECT_LT(objects_test::angle_deg(a.R, b.R) * M_PI / 180.0, tol);
}

TEST(CeresObjectsCrossCheck, ChessboardSolveReachesCeres) {
    objects_test::BoardMap m;
    m.perturb();
    Config c = objects_test::objects_config();
    // The comparison is between end points, not between iterations, so our solver gets enough
    // steps to settle well below the 1e-6 tolerance.
    c.nb_lm_iteration_incremental = 50;
    const PoseGraph graph(m.map);

    Solution ours = copy_of(m.map);
    ConstraintObjects ours_objects = m.objects;
    std::atomic<bool> run{true};
    optimise_incremental_chessboard(ours, c, graph, ours_objects, run);

    Solution theirs = copy_of(m.map);
    ConstraintObjects theirs_objects = m.objects;
    VisionFactors vision;
    // The lists are built on the second copy and point into it, which is how write_back later
    // moves that copy. The observed points returned here choose the points the board builder may
    // optimise, so this call comes first.
    const auto [free_keyframes, observed, visited] = update_fc_vision(vision, theirs, graph, {}, c);
    ChessboardFactors boards;
    update_fc_chessboard(boards, theirs, theirs_objects.chessboards, observed, c);
    // With few or no board factors the two solves could agree without testing the board Jacobians.
    ASSERT_GT(boards.size(), 10u);
    objects_ref::ObjectsBundle bundle;
    bundle.add(vision);
    bundle.add(boards);
    const auto summary = bundle.solve(100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    bundle.write_back();

    const w::ChessBoard& a = ours_objects.chessboards.at("board").board;
    const w::ChessBoard& b = theirs_objects.chessboards.at("board").board;
    expect_same_pose(a.pose, b.pose, 1e-6);
    EXPECT_NEAR(a.square_size, b.square_size, 1e-6);
    // Just the keyframes that the vision builder reports as free are compared.
    for (const std::int32_t k : free_keyframes) {
        SCOPED_TRACE(k);
        expect_same_pose(ours.poses[std::size_t(k)], theirs.poses[std::size_t(k)], 1e-6);
    }
}

TEST(CeresObjectsCrossCheck, TagSolveReachesCeres) {
    objects_test::TagMap m(0.2);
    m.perturb();
    Config c = objects_test::objects_config();
    c.nb_lm_iteration_incremental = 50;
    const PoseGraph graph(m.map);

    Solution ours = copy_of(m.map);
    // Here m.objects itself is the Ceres side: the tag factors below point into it and write_back
    // changes it. Our solve therefore needs separate objects, taken while they still hold the
    // perturbed poses.
    ConstraintObjects ours_objects = objects_test::copy_with_detections(m.objects);
    std::atomic<bool> run{true};
    // Keeps what the solver prints to stderr out of the test output. The text is dropped, but the
    // second call is needed to end the capture.
    testing::internal::CaptureStderr();
    optimise_incremental_tag(ours, c, graph, ours_objects, run);
    testing::internal::GetCapturedStderr();

    Solution theirs = copy_of(m.map);
    VisionFactors vision;
    const auto [free_keyframes, observed, visited] = update_fc_vision(vision, theirs, graph, {}, c);
    TagFactors tags;
    // The tag builder takes the visited ids as a set of int, hence the conversion, and the free
    // keyframes to tell which poses may move.
    update_fc_tag(tags, theirs, m.objects.tags, free_keyframes, std::set<int>(visited.begin(), visited.end()), c);
    ASSERT_GT(tags.size(), 10u);
    objects_ref::ObjectsBundle bundle;
    bundle.add(vision);
    bundle.add(tags);
    const auto summary = bundle.solve(100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    bundle.write_back();

    // Index i means the same tag on both sides because one list was copied from the other.
    for (std::size_t i = 0; i < m.tags().size(); ++i) {
        SCOPED_TRACE(i);
        expect_same_pose(ours_objects.tags.at("tag36h11")[i].square.pose, m.tags()[i].square.pose, 1e-6);
    }
    for (const std::int32_t k : free_keyframes) {
        SCOPED_TRACE(k);
        expect_same_pose(ours.poses[std::size_t(k)], theirs.poses[std::size_t(k)], 1e-6);
    }
}

}  // namespace
