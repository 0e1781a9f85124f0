// Test access to fq::MixedModeSlam's job worker, and the exchange of one record that the session
// tests share (header only).
#pragma once

#include "slam_api/src/mixed_mode_slam.h"
#include "tests/support/test_mixed_mode_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace fq {
struct MixedModeSlamTestAccess {
    // True once the job worker runs no batch.
    static bool idle(MixedModeSlam& s) { return s.job_queue.work_done(); }
};
}  // namespace fq

namespace wq::test {

// Delivers a record, waits for its reply and for the rest of its job.
inline void exchange_record(TestMixedModeDevice& device, fq::MixedModeSlam& slam, const std::vector<std::uint8_t>& bytes,
                            double time_s) {
    const std::size_t before = device.reply_count();
    ASSERT_TRUE(device.deliver(bytes, time_s));
    ASSERT_TRUE(device.wait_replies(before + 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fq::MixedModeSlamTestAccess::idle(slam) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(fq::MixedModeSlamTestAccess::idle(slam));
}

}  // namespace wq::test
