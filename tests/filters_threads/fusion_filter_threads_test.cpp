// The public fusion filter from four threads, as the SDK and an application use it: device poses,
// IMU samples with getPose, getPoseAt, and resets.
#include "fq/fusion_filter.h"

#include "slam/impl/time/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(FusionFilterThreads, FourThreads) {
    fq::FusionFilter filter;
    std::atomic<bool> stop{false};
    std::atomic<int> valid{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // IMU at 1 kHz, getPose after each sample
        while (!stop) {
            auto imu = std::make_shared<fq::Imu>();
            imu->accel[2] = -1;
            imu->timestamp = w::now();
            filter.addImu(imu);
            if (filter.getPose(0.01)->tracking_state != 2) ++valid;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {  // device poses at 30 Hz
        while (!stop) {
            auto pose = std::make_shared<fq::Pose>();
            pose->timestamp = w::now() - 0.005;
            pose->confidence = 90;
            filter.addPose(pose);
            std::this_thread::sleep_for(std::chrono::microseconds(33333));
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            filter.getPoseAt(w::now() - 0.02);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    threads.emplace_back([&] {
        for (int k = 0; k < 3 && !stop; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            filter.reset();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(valid, 0);
}

}  // namespace
