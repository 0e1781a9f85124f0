// A device for the SLAM session tests: an fq::SlamDevice whose calibrations, clock, uuid and end
// of data are set by the test (header only; needs wqslam).
#pragma once

#include "slam_api/include/fq/slam_device.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wq::test {

class TestSlamDevice : public fq::SlamDevice {
public:
    // The clock reads `now_s` (seconds) until a test sets another value.
    explicit TestSlamDevice(double now_s = 100.0) : now(now_s) {}

    bool empty() const override { return at_end; }
    std::shared_ptr<fq::CalibrationModels> fisheyesCalibration() override {
        std::lock_guard<std::mutex> lock(mutex);
        return fisheyes;
    }
    std::shared_ptr<std::vector<fq::CalibrationModels>> rgbCalibration() override {
        std::lock_guard<std::mutex> lock(mutex);
        return rgb;
    }
    std::shared_ptr<fq::CalibrationModels> tofCalibration() override {
        std::lock_guard<std::mutex> lock(mutex);
        return tof;
    }
    std::shared_ptr<fq::ImuCalibration> imuCalibration() override {
        std::lock_guard<std::mutex> lock(mutex);
        return imu;
    }
    fq::Timestamp getTimestamp() override { return fq::Timestamp{now.load()}; }
    std::string getUuid() override {
        std::lock_guard<std::mutex> lock(mutex);
        return uuid;
    }

    void set_fisheyes(std::shared_ptr<fq::CalibrationModels> c) {
        std::lock_guard<std::mutex> lock(mutex);
        fisheyes = std::move(c);
    }
    void set_imu(std::shared_ptr<fq::ImuCalibration> c) {
        std::lock_guard<std::mutex> lock(mutex);
        imu = std::move(c);
    }
    void set_uuid(std::string u) {
        std::lock_guard<std::mutex> lock(mutex);
        uuid = std::move(u);
    }

    std::atomic<double> now;
    std::atomic<bool> at_end{false};

private:
    mutable std::mutex mutex;
    std::shared_ptr<fq::CalibrationModels> fisheyes;
    std::shared_ptr<std::vector<fq::CalibrationModels>> rgb;
    std::shared_ptr<fq::CalibrationModels> tof;
    std::shared_ptr<fq::ImuCalibration> imu;
    std::string uuid;
};

}  // namespace wq::test
