// The synchronous loop closure on maps the default front end and the host coordinator build from
// recorded images, visual only and without online loop closure: the synthetic moving sequence that
// returns to its start, and the EuRoC excerpt.
#include "slam/loopclosure/synchronous_loop_closure.h"

#include "tests/support/euroc_slam_run.h"
#include "tests/support/test_paths.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace wq::test;

Config sequence_config(const std::filesystem::path& mav0) {
    Config config = euroc_session_config(read_euroc_rig(mav0), false);
    config.parallel_mapping = false;
    config.enable_online_loop_closure = false;
    config.enable_loop_detection = false;
    return config;
}

// The rigid motion that puts the map's first keyframe on the ground truth at its time: the start
// of the trajectory, where no drift has built up yet, fixes the frame of the comparison (a
// position fit over the first seconds leaves the rotation undetermined on a short straight start).
fq::Transform_<double> alignment_on_start(const Solution& map, const EurocGroundTruth& truth) {
    const w::PoseT& first = map.poses.front();
    return truth.pose_at(first.time) * first.inverse();
}

// RMS position error of the keyframes in [from, to] seconds, once aligned on the start.
double error_between(const Solution& map, const EurocGroundTruth& truth, double from, double to) {
    const fq::Transform_<double> A = alignment_on_start(map, truth);
    double sum = 0.0;
    int n = 0;
    for (const w::PoseT& p : map.poses) {
        if (p.time < from || p.time > to || p.time < truth.begin_time() || p.time > truth.end_time()) continue;
        sum += (A * p.t - truth.pose_at(p.time).t).squaredNorm();
        ++n;
    }
    return n ? std::sqrt(sum / n) : -1.0;
}

std::vector<w::PoseT> poses_of(const Solution& map) { return {map.poses.begin(), map.poses.end()}; }

double whole_error(const Solution& map, const EurocGroundTruth& truth) {
    SlamRunReport r;
    r.keyframe_poses = poses_of(map);
    return keyframe_error(r, truth);
}

TEST(SynchronousLoopClosureSequence, SyntheticReturnToTheStartIsClosed) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-60s-loop" / "mav0";
    const Config config = sequence_config(mav0);
    const SlamRunReport report = run_default_front_end(mav0, config);
    const EurocGroundTruth truth = EurocGroundTruth::read(mav0);
    ASSERT_GT(report.map.poses.size(), 20u);
    const double end = report.map.poses.back().time;
    const double before = error_between(report.map, truth, end - 2.0, end);
    const double whole_before = whole_error(report.map, truth);

    Solution corrected = report.map;
    loop(corrected, config, LoopProgress());
    const double after = error_between(corrected, truth, end - 2.0, end);
    const double whole_after = whole_error(corrected, truth);
    RecordProperty("loop_point_error_before_mm", std::to_string(before * 1e3));
    RecordProperty("loop_point_error_after_mm", std::to_string(after * 1e3));
    RecordProperty("trajectory_error_before_mm", std::to_string(whole_before * 1e3));
    RecordProperty("trajectory_error_after_mm", std::to_string(whole_after * 1e3));
    RecordProperty("keyframes", std::to_string(report.map.poses.size()) + " -> " + std::to_string(corrected.poses.size()));
    // The front end leaves only about 2 cm at the loop point, close to the map's own accuracy (about
    // 1 cm over the trajectory): the closure takes a third off (19.8 → 12.8 mm measured) and must at
    // least take a fifth off.
    EXPECT_LT(after, 0.8 * before) << before << " -> " << after;
    EXPECT_LE(whole_after, whole_before) << whole_before << " -> " << whole_after;
}

// The excerpt's nearly still camera gives the visual run a single keyframe: the loop closure keeps
// it where it is and scores the map.
TEST(SynchronousLoopClosureSequence, EurocExcerptKeepsItsAccuracy) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    const Config config = sequence_config(mav0);
    const SlamRunReport report = run_default_front_end(mav0, config);
    ASSERT_GE(report.map.poses.size(), 1u);
    Solution corrected = report.map;
    corrected.map_version.quality = 0;
    loop(corrected, config, LoopProgress());
    ASSERT_GE(corrected.poses.size() * 5, report.map.poses.size() * 4);
    double largest = 0.0;
    for (const w::PoseT& p : corrected.poses)
        for (const w::PoseT& q : report.map.poses)
            if (p.time == q.time) largest = std::max(largest, (p.t - q.t).norm());
    RecordProperty("keyframes", std::to_string(report.map.poses.size()) + " -> " + std::to_string(corrected.poses.size()));
    RecordProperty("largest_move_mm", std::to_string(largest * 1e3));
    EXPECT_LE(largest, 0.005);
    EXPECT_GT(corrected.map_version.quality, 0u);
}

}  // namespace
