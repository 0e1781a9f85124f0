// Online loop closure inside the live SLAM: the default front end and the host coordinator on the
// synthetic moving sequence that returns to its start and on the EuRoC excerpt, visual only, with
// and without the loop-closure manager.
#include "slam/loopclosure/loop_closure_manager.h"

#include "tests/loopclosure/sequence_fixtures.h"
#include "tests/support/euroc_slam_run.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace wq::test;

Config online(Config config) {
    config.enable_online_loop_closure = true;
    config.asynchronous_online_loop_closure = true;
    return config;
}

TEST(LoopClosureManagerSequence, SyntheticLoopPointErrorShrinks) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-60s-loop" / "mav0";
    const Config off = sequence_config(mav0);
    const EurocGroundTruth truth = EurocGroundTruth::read(mav0);
    const SlamRunReport without = run_default_front_end(mav0, off);
    const SlamRunReport with = run_default_front_end(mav0, online(off));  // returns once the worker stopped
    ASSERT_GT(without.map.poses.size(), 20u);
    ASSERT_GT(with.map.poses.size(), 20u);
    const double end_without = without.map.poses.back().time, end_with = with.map.poses.back().time;
    const double before = error_between(without.map, truth, end_without - 2.0, end_without);
    const double after = error_between(with.map, truth, end_with - 2.0, end_with);
    RecordProperty("loop_point_error_without_mm", std::to_string(before * 1e3));
    RecordProperty("loop_point_error_with_mm", std::to_string(after * 1e3));
    RecordProperty("keyframe_error_without_mm", std::to_string(keyframe_error(without, truth) * 1e3));
    RecordProperty("keyframe_error_with_mm", std::to_string(keyframe_error(with, truth) * 1e3));
    // Measured 19.8 → 5.1 mm at the loop point (3.9×) and 11.7 → 5.6 mm over the keyframes; the
    // closure runs on the worker, so the keyframe it closes at depends on timing: at least 2.5×.
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after * 2.5, before) << before << " -> " << after;
}

TEST(LoopClosureManagerSequence, EurocExcerptKeepsItsAccuracy) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    const Config off = sequence_config(mav0);
    const EurocGroundTruth truth = EurocGroundTruth::read(mav0);
    const SlamRunReport without = run_default_front_end(mav0, off);
    const SlamRunReport with = run_default_front_end(mav0, online(off));
    const double ate_without = trajectory_error(without, truth), ate_with = trajectory_error(with, truth);
    RecordProperty("ate_without_mm", std::to_string(ate_without * 1e3));
    RecordProperty("ate_with_mm", std::to_string(ate_with * 1e3));
    // Measured 0.98 mm either way: the excerpt's still camera closes no loop.
    EXPECT_LE(ate_with, ate_without + 0.005) << ate_without << " -> " << ate_with;
}

}  // namespace
