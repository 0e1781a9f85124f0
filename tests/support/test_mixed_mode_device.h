// A device for the mixed-mode session tests: an fq::SlamMixedModeDevice whose calibration and
// clock the test sets, which hands records to the session's edge buffer input and keeps the
// replies it gets (header only; needs wqslam).
#pragma once

#include "slam_api/include/fq/slam_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {

class TestMixedModeDevice : public fq::SlamMixedModeDevice {
public:
    explicit TestMixedModeDevice(std::shared_ptr<fq::CalibrationModels> fisheyes_ = {}, double now_s = 100.0)
        : now(now_s), fisheyes(std::move(fisheyes_)) {}

    std::shared_ptr<fq::CalibrationModels> fisheyesCalibration() override { return fisheyes; }
    std::shared_ptr<fq::ImuCalibration> imuCalibration() override { return {}; }
    fq::Timestamp getTimestamp() override { return fq::Timestamp{now.load()}; }

    // Hands the bytes to the edge buffer input with a reply function that keeps the answer (after
    // reply_delay_s); false when no session holds the input.
    bool deliver(const std::vector<std::uint8_t>& bytes, double time_s) {
        std::shared_ptr<std::int8_t> data(new std::int8_t[bytes.size() + 1], std::default_delete<std::int8_t[]>());
        std::memcpy(data.get(), bytes.data(), bytes.size());
        fq::EdgeHostBuffer buffer{std::shared_ptr<const std::int8_t>(data), bytes.size(), time_s};
        return edgeBufferInput(buffer, [this](std::pair<std::shared_ptr<const std::int8_t>, std::uint64_t> reply) {
            if (reply_delay_s > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(reply_delay_s.load()));
            std::lock_guard<std::mutex> lock(mutex);
            replies.push_back(std::move(reply));
            arrived.notify_all();
        });
    }

    // Waits up to 20 s for n replies in all; true when they came.
    bool wait_replies(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return replies.size() >= n; });
    }
    std::size_t reply_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return replies.size();
    }
    std::pair<std::shared_ptr<const std::int8_t>, std::uint64_t> reply(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return replies.at(i);
    }

    std::atomic<double> now;
    std::atomic<double> reply_delay_s{0.0};

private:
    std::shared_ptr<fq::CalibrationModels> fisheyes;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::shared_ptr<const std::int8_t>, std::uint64_t>> replies;
};

}  // namespace wq::test
