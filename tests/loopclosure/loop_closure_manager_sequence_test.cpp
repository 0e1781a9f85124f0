// Online loop closure inside the live SLAM: the default front end and the host coordinator on the
// synthetic moving sequence that returns to its start and on the EuRoC excerpt, visual only, with
// and without the loop-closure manager (on its worker thread, or inside the submitting call as in a
// replay).
#include "slam/loopclosure/loop_closure_manager.h"

#include "slam/frontend/front_end.h"
#include "slam/coordinator/mapping_interface.h"

#include "tests/loopclosure/sequence_fixtures.h"
#include "tests/support/euroc_slam_run.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace wq::test;

Config online(Config config, bool asynchronous = true) {
    config.enable_online_loop_closure = true;
    config.asynchronous_online_loop_closure = asynchronous;
    return config;
}

// The last 2 s of keyframes of a map, against the ground truth.
double loop_point_error(const Solution& map, const EurocGroundTruth& truth) {
    if (map.poses.empty()) return -1.0;
    const double end = map.poses.back().time;
    return error_between(map, truth, end - 2.0, end);
}

std::filesystem::path synthetic_loop() {
    return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-60s-loop" / "mav0";
}

// Keyframe observations on whole-pixel corners leave the map the drift this test closes; aligned
// on their reference patches the map ends 5.8 mm from the truth at the loop point (19.8 mm
// unaligned) and the correction takes the loop point from 36 to 59 mm.
Config synthetic_loop_config() {
    Config off = sequence_config(synthetic_loop());
    off.align_observations = false;
    return off;
}

// The run without loop closure that both modes compare with: the same configuration and a
// synchronous mapping, so one run per program serves both.
const SlamRunReport& synthetic_loop_without() {
    static const SlamRunReport report = run_default_front_end(synthetic_loop(), synthetic_loop_config());
    return report;
}

// The worker thread of a live session, and the pass inside the submitting call that a replay
// runs (a replay maps synchronously).
class LoopClosureManagerSequence : public ::testing::TestWithParam<bool> {};

TEST_P(LoopClosureManagerSequence, SyntheticLoopPointErrorShrinks) {
    const std::filesystem::path mav0 = synthetic_loop();
    const Config off = synthetic_loop_config();
    const EurocGroundTruth truth = EurocGroundTruth::read(mav0);
    const SlamRunReport& without = synthetic_loop_without();

    // The run with loop closure keeps its manager's last correction: the map the pass started from
    // and the map it handed back.
    const Config on = online(off, GetParam());
    fq::Algo3 algo(on);
    fq::LoopClosureManager::Result closed;
    bool manager_found = false;
    const SlamRunReport with = run_front_end(mav0, on, algo, {}, [&] {
        algo.wait_for_mapping();
        auto* manager = dynamic_cast<fq::LoopClosureManager*>(algo.get_mapping()->get_loop_closure_manager());
        manager_found = manager != nullptr;
        if (manager) closed = manager->result();
    });  // returns once the worker, if any, stopped
    ASSERT_TRUE(manager_found);
    ASSERT_GT(without.map.poses.size(), 20u);
    ASSERT_GT(with.map.poses.size(), 20u);
    ASSERT_FALSE(closed.corrected.poses.empty()) << "no loop was closed";

    const double before = loop_point_error(without.map, truth);
    const double after = loop_point_error(with.map, truth);
    const double uncorrected = loop_point_error(closed.before_essential_graph, truth);
    const double corrected = loop_point_error(closed.corrected, truth);
    RecordProperty("loop_point_error_without_mm", std::to_string(before * 1e3));
    RecordProperty("loop_point_error_with_mm", std::to_string(after * 1e3));
    RecordProperty("loop_point_error_before_correction_mm", std::to_string(uncorrected * 1e3));
    RecordProperty("loop_point_error_after_correction_mm", std::to_string(corrected * 1e3));
    RecordProperty("keyframe_error_without_mm", std::to_string(keyframe_error(without, truth) * 1e3));
    RecordProperty("keyframe_error_with_mm", std::to_string(keyframe_error(with, truth) * 1e3));
    // The correction itself, on the keyframes the pass saw: 23.3 -> 6.6 mm measured (3.5x). A
    // worker may run a later pass too, depending on its timing against the mapping: on a busy
    // machine the last pass started from a map an earlier one had closed (4.3 -> 3.8 mm), and then
    // only has to keep it closed.
    EXPECT_GT(corrected, 0.0);
    const bool closed_before = GetParam() && uncorrected < 0.010;
    if (closed_before)
        EXPECT_LT(corrected, uncorrected + 0.001) << uncorrected << " -> " << corrected;
    else
        EXPECT_LT(corrected * 3.0, uncorrected) << uncorrected << " -> " << corrected;
    // Against a run without loop closure: that run draws random old keyframes into its local map
    // (the coordinator does so only with loop closure off), latches onto the middle of the loop at
    // 51 s and ends with 19.8 mm at the loop point instead of drifting to 62 mm. The map ends at
    // 5.1 to 5.4 mm (3.7 to 3.9x; with a worker the keyframe the hand-back lands on depends on
    // its timing; 5.1 mm without one), near its own accuracy: 5.6 mm over all keyframes, 2 to
    // 4 mm at the keyframes the loop end is tied to.
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after * 3.0, before) << before << " -> " << after;
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopClosureManagerSequence, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Asynchronous" : "Synchronous"; });

TEST(LoopClosureManagerSequenceEuroc, EurocExcerptKeepsItsAccuracy) {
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
