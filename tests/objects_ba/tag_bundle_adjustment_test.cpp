/*
 * Runs optimise_incremental_tag on synthetic maps with two tags and six keyframes, of which 0 and
 * 1 are held. Most tests disturb the tag poses, solve, and then read both the tags, which are
 * updated in place, and the solver report printed to stderr, whose block and factor counts show
 * what entered the problem. The remaining tests cover the run flag, inertial data, a non-finite
 * observation, concurrent readers and a map without poses.
 */
#include "slam/optimization/tag_bundle_adjustment.h"

#include "slam/map/pose_graph.h"
#include "tests/objects_ba/objects_fixture.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>

namespace {

using objects_test::Vec3;

// The pose graph is built from the map at this point, so a test must finish changing the map
// before calling. The flag starts as `enabled` and nothing here changes it during the solve.
std::string solve(objects_test::TagMap& m, const Config& config, bool enabled) {
    const PoseGraph graph(m.map);
    std::atomic<bool> run{enabled};
    testing::internal::CaptureStderr();
    optimise_incremental_tag(m.map, config, graph, m.objects, run);
    return testing::internal::GetCapturedStderr();
}

TEST(TagSolve, RecoversPerturbedTags) {
    const double noise = 0.2;
    objects_test::TagMap m(noise);
    m.perturb();
    const double before = objects_test::corner_rms(m);
    const std::string report = solve(m, objects_test::objects_config(), true);
    for (std::size_t i = 0; i < m.truth.size(); ++i) {
        SCOPED_TRACE(i);
        const fq::Transform_<double>& pose = m.tags()[i].square.pose;
        EXPECT_LT((pose.t - m.truth[i].t).norm(), 0.005);
        EXPECT_LT(objects_test::angle_deg(pose.R, m.truth[i].R), 0.3);
    }
    const double after = objects_test::corner_rms(m);
    EXPECT_GT(before, 10 * noise);
    // The fitted poses leave the observation noise, a little less for the fitted parameters.
    EXPECT_LT(after, 1.2 * noise);
    // The lower bound catches a residual that is too small for the noise, for example when
    // observations drop out of the sum.
    EXPECT_GT(after, 0.7 * noise);
    // Six pose blocks: the four free keyframes 2 to 5 and the two tags.
    EXPECT_NE(report.find("Pose (6dof)* (6)"), std::string::npos) << report;
    EXPECT_NE(report.find("Velocity (3dof)* (0)"), std::string::npos);
    EXPECT_NE(report.find("MinimiseTagKF"), std::string::npos);
    // These are the terms of the held keyframes, where only the tag can move: 2 tags * 2 keyframes
    // * 2 cameras * 4 corners = 32.
    EXPECT_NE(report.find("MinimiseTag (32)"), std::string::npos);
}

TEST(TagSolve, ClearedFlagRunsOneIteration) {
    objects_test::TagMap m;
    m.perturb(22);
    // Two rows are the initial state and a single iteration, so a cleared flag shortens the solve
    // but does not skip it.
    EXPECT_EQ(objects_test::report_rows(solve(m, objects_test::objects_config(), false)), 2);
}

TEST(TagSolve, TagsSeenByNoFreeKeyframeDoNotMove) {
    objects_test::TagMap m;
    for (Tag& tag : m.tags())
        for (int k = 2; k < 6; ++k) tag.detections.erase(k);
    m.perturb(23);
    const fq::Transform_<double> before = m.tags()[0].square.pose;
    const std::string report = solve(m, objects_test::objects_config(), true);
    EXPECT_EQ(m.tags()[0].square.pose.t, before.t);
    EXPECT_EQ(m.tags()[0].square.pose.R, before.R);
    // Keyframes 0 and 1 still see both tags, yet no term is made: a tag takes part only if a free
    // keyframe observes it.
    EXPECT_NE(report.find("MinimiseTag (0)"), std::string::npos) << report;
}

// With an inertial state, the IMU factors and the velocity blocks join unless cslam is set.
TEST(TagSolve, InertialFactorsJoinUnlessCslam) {
    for (const bool cslam : {true, false}) {
        SCOPED_TRACE(cslam);
        objects_test::TagMap m;
        m.map.velocities.assign(m.map.poses.size(), Velocity());
        // One increment joins each pair of neighbouring keyframes, so six poses need five.
        m.map.imu_preintegrations.resize(m.map.poses.size() - 1);
        for (PreIntegratedIMU& increment : m.map.imu_preintegrations) {
            increment.time = 0.1;
            increment.Omega.setIdentity();
        }
        Config config = objects_test::objects_config();
        config.cslam = cslam;
        const std::string report = solve(m, config, true);
        // Free keyframes 2 to 5 (their velocities): a pair factor per free predecessor, one from
        // held keyframe 1.
        EXPECT_NE(report.find(cslam ? "Velocity (3dof)* (0)" : "Velocity (3dof)* (4)"), std::string::npos) << report;
        // Of the five increments, 2-3, 3-4 and 4-5 join two free keyframes and 1-2 starts from a
        // held one. The increment 0-1 lies between held keyframes and gives no factor.
        EXPECT_NE(report.find(cslam ? "PreintegratedImuPoses (0)" : "PreintegratedImuPoses (3)"), std::string::npos);
        EXPECT_NE(report.find(cslam ? "PreintegratedImuPosej (0)" : "PreintegratedImuPosej (1)"), std::string::npos);
    }
}

// A corner observation that is not a number makes the cost non-finite: the warning, and the
// call returns with the tags where they were.
TEST(TagSolve, NonFiniteCostEndsWithTheWarning) {
    objects_test::TagMap m;
    m.perturb();
    // Keyframe 3 is free, so its observation is certain to enter the solve; one coordinate of one
    // corner is enough to spoil the total cost.
    m.tags()[0].detections.at(3).corners[0][1].x() = std::numeric_limits<double>::quiet_NaN();
    const fq::Transform_<double> before = m.tags()[0].square.pose;
    const PoseGraph graph(m.map);
    std::atomic<bool> run{true};
    wq::test::SlamConsoleCapture log(fq::log::WARNING);
    optimise_incremental_tag(m.map, objects_test::objects_config(), graph, m.objects, run);
    const std::string text = log.text();
    EXPECT_NE(text.find("WARNING: Optimization incremental failed..."), std::string::npos) << text;
    EXPECT_EQ(m.tags()[0].square.pose.t, before.t);
}

// TSan: the flag cleared from another thread ends the solve; a reader copying under map_mutex
// sees the poses before or after it.
TEST(TagSolve, FlagAndReadersFromOtherThreads) {
    objects_test::TagMap m;
    m.perturb();
    Config config = objects_test::objects_config();
    // A higher iteration limit gives the reader and the stopping thread more chance to overlap
    // with the solve.
    config.nb_lm_iteration_incremental = 50;
    const PoseGraph graph(m.map);
    std::atomic<bool> run{true};
    testing::internal::CaptureStderr();
    // The moment the flag is cleared varies from run to run, so only the consistency of the copied
    // poses is checked, not the accuracy of the tags.
    objects_test::expect_solve_seen_whole(m.map, run,
                                          [&] { optimise_incremental_tag(m.map, config, graph, m.objects, run); });
    testing::internal::GetCapturedStderr();
}

TEST(TagSolve, MapWithoutPosesPrintsNothing) {
    objects_test::TagMap m;
    Solution empty;
    std::atomic<bool> run{true};
    testing::internal::CaptureStderr();
    // The objects still hold tags with detections; it is the empty solution and graph that must
    // end the call without a report.
    optimise_incremental_tag(empty, objects_test::objects_config(), PoseGraph(), m.objects, run);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
