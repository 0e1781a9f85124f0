// A EuRoC-layout recording fed through the device interface into a SLAM session as a recording is
// replayed: IMU samples up to each frame set, then the set, the next one once the session has
// processed it (header only; needs GoogleTest, OpenCV's image codecs and wq_euroc_rig).
#pragma once

#include "slam_api/include/fq/slam.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace wq::test {

inline std::shared_ptr<fq::GrayscaleImages> read_frame_set(
    const std::pair<std::filesystem::path, std::filesystem::path>& files, double t, std::int64_t id) {
    auto set = std::make_shared<fq::GrayscaleImages>();
    set->timestamp = t;
    set->id = id;
    for (const auto& file : {files.first, files.second}) {
        const cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
        if (grey.empty()) throw std::runtime_error("cannot read " + file.string());
        const std::size_t n = grey.total();
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[n], std::default_delete<std::uint8_t[]>());
        std::memcpy(pixels.get(), grey.data, n);
        set->images.emplace_back(grey.cols, grey.rows, pixels);
    }
    return set;
}

// Returns the frame times. after_set (when set) runs after each processed set with its index.
// The session's fisheye receiver is taken for the replay and cleared at its end.
inline std::vector<double> replay_in_lock_step(fq::Slam& slam, TestSlamDevice& device, const std::filesystem::path& mav0,
                                               const std::function<void(std::size_t)>& after_set = {}) {
    const auto pairs = euroc_pairs(mav0);
    const std::vector<ImuData> imus = read_euroc_imu(mav0);
    std::mutex mutex;
    std::condition_variable processed_changed;
    std::size_t processed = 0;
    slam.onFisheyes([&](std::shared_ptr<fq::GrayscaleImages>) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++processed;
        }
        processed_changed.notify_all();
    });
    std::vector<double> times;
    std::size_t next_imu = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double t = std::stod(pairs[i].first.stem().string()) * 1e-9;
        times.push_back(t);
        for (; next_imu < imus.size() && imus[next_imu].time <= t; ++next_imu) {
            auto imu = std::make_shared<fq::Imu>();
            const ImuData& s = imus[next_imu];
            for (int k = 0; k < 3; ++k) {
                imu->accel[k] = s.accel[k];
                imu->gyro[k] = s.gyro[k];
            }
            imu->timestamp = s.time;
            imu->id = static_cast<std::int64_t>(next_imu);
            device.imuInput(imu);
        }
        device.now = t;
        device.fisheyesInput(read_frame_set(pairs[i], t, static_cast<std::int64_t>(i)));
        std::unique_lock<std::mutex> lock(mutex);
        if (!processed_changed.wait_for(lock, std::chrono::minutes(2), [&] { return processed > i; })) {
            ADD_FAILURE() << "frame set " << i << " was not processed";
            break;
        }
        lock.unlock();
        if (after_set) after_set(i);
    }
    slam.onFisheyes(nullptr);
    return times;
}

}  // namespace wq::test
