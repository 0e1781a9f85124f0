// The synchronous loop closure on maps the default front end and the host coordinator build from
// recorded images, visual only and without online loop closure: the synthetic moving sequence that
// returns to its start, and the EuRoC excerpt.
#include "slam/loopclosure/synchronous_loop_closure.h"

#include "tests/loopclosure/sequence_fixtures.h"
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
