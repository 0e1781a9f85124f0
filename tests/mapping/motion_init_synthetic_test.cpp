// Inertial map initialisation on the synthetic stereo-inertial sequence with the real tracker and
// the real visual-inertial initialisation: every frame with the IMU buffered up to it.
#include "slam/coordinator/vezuzovizaze.h"

#include "tests/support/euroc_mapping.h"
#include "tests/support/euroc_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace {

using namespace wq::test;

// Replays the sequence frame by frame until motion_init returns true or the time allowed since the
// map's first keyframe runs out.
TEST(MotionInitSynthetic, InitialisesWithinThreeSeconds) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "synthetic sequence missing: " << mav0;
    MappingFeed data = load_mapping_feed(mav0, 2);
    const std::vector<ImuData> imu = read_euroc_imu(mav0);
    ASSERT_FALSE(imu.empty());
    Config config = data.config;
    config.enable_motion_init = true;
    config.imu_initialization = 100.0;
    Vezuzovizaze mapping(config);
    ASSERT_FALSE(mapping.map_is_initialized());

    // Negative means "not yet": the loop condition, the time limit and the final assertions all
    // test the sign.
    double first_keyframe = -1.0, initialised_at = -1.0;
    std::size_t calls = 0, resets = 0, next_sample = 0;
    // Once full, each push drops the oldest sample, so a frame carries at most kImuHistory
    // samples, the newest last.
    boost::circular_buffer<ImuData> buffer(ResultLoc::kImuHistory);
    for (std::size_t i = 1; i < data.frames.size() && initialised_at < 0.0; ++i) {
        ResultLoc r = data.frames[i];
        while (next_sample < imu.size() && imu[next_sample].time <= r.pose.time) buffer.push_back(imu[next_sample++]);
        r.imu_buffer = buffer;
        r.config = config;
        // Read again for each frame, so the result names the map as the previous call left it.
        r.map_id = mapping.get_solution().map_version.uuid;
        // Taken before the call: going from some poses to none counts as a reset, from none to
        // some as a new first keyframe.
        const std::size_t before = mapping.get_solution().poses.size();
        ++calls;
        if (mapping.motion_init(r)) initialised_at = r.pose.time;
        if (before > 0 && mapping.get_solution().poses.empty()) ++resets;
        // A map begun again after a reset restarts the clock: first keyframes at 1.0 s and then
        // 2.5 s move the limit from 4.0 s to 5.5 s.
        if (before == 0 && !mapping.get_solution().poses.empty()) first_keyframe = mapping.get_solution().poses[0].time;
        if (first_keyframe >= 0.0 && r.pose.time > first_keyframe + 3.0) break;
    }
    // Printed ahead of the assertions, so the figures also appear when initialisation fails.
    std::cout << "Synthetic motion initialisation: " << calls << " frames, " << resets
              << " resets, initialised " << initialised_at - first_keyframe << " s after the first keyframe with "
              << mapping.get_solution().poses.size() << " keyframes" << std::endl;
    ASSERT_GE(first_keyframe, 0.0);
    ASSERT_GE(initialised_at, 0.0) << "not initialised within 3 s of the first keyframe";
    EXPECT_LE(initialised_at - first_keyframe, 3.0);
    EXPECT_TRUE(mapping.map_is_initialized());
    EXPECT_GE(mapping.get_solution().poses.size(), 2u);
}

}  // namespace
