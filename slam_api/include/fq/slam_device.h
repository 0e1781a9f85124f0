// The SLAM library's device input interface: fq::SlamDevice (calibrations, clock, identifier and
// five mutex-guarded input functions), fq::SlamMixedModeDevice, and fq::MutexFunction.
#pragma once

#include "slam_types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fq {

class ImuCalibration;

template <typename F>
class MutexFunction;

// A function slot that one side binds and clears while the other side calls it from its own
// thread. Every operation takes the slot's mutex, and a call holds it while the function runs:
// a reset waits for a running call, and no call starts after the reset returns. The bound
// function must therefore not bind or reset the same slot.
template <typename R, typename... Args>
class MutexFunction<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    MutexFunction() = default;
    MutexFunction(const MutexFunction&) = delete;
    MutexFunction& operator=(const MutexFunction&) = delete;

    MutexFunction& operator=(Function f) {
        std::lock_guard<std::mutex> lock(mutex);
        function = std::move(f);
        return *this;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        function = nullptr;
    }

    // True when a function was bound and has been called with the arguments (taken by value, so
    // a shared pointer is held for the whole call).
    bool operator()(Args... args) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!function) return false;
        function(std::forward<Args>(args)...);
        return true;
    }

    explicit operator bool() const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<bool>(function);
    }

private:
    mutable std::mutex mutex;
    Function function;
};

// Implemented by the SDK for each device a host-mode session runs on; it must outlive every
// session created on it. The session's input loader binds the five inputs when it is created and
// clears them when it is destroyed; the SDK calls them from its delivery threads.
class SlamDevice {
public:
    SlamDevice() = default;
    SlamDevice(const SlamDevice&) = delete;
    SlamDevice& operator=(const SlamDevice&) = delete;

    // The device has no more data to deliver (end of a recording).
    virtual bool empty() const { return false; }
    virtual std::shared_ptr<CalibrationModels> fisheyesCalibration() = 0;
    // One set per colour camera; empty when the device has none.
    virtual std::shared_ptr<std::vector<CalibrationModels>> rgbCalibration() { return {}; }
    virtual std::shared_ptr<CalibrationModels> tofCalibration() { return {}; }
    // Empty when the device has no IMU calibration.
    virtual std::shared_ptr<ImuCalibration> imuCalibration() = 0;
    // Host time: the monotonic clock truncated to whole microseconds, in seconds.
    virtual Timestamp getTimestamp();
    virtual std::string getUuid() { return ""; }
    virtual ~SlamDevice();

    MutexFunction<void(std::shared_ptr<Imu>)> imuInput;
    MutexFunction<void(std::shared_ptr<GrayscaleImages>)> fisheyesInput;
    MutexFunction<void(const Timestamp&, const Landmarks&)> landmarksInput;
    MutexFunction<void(std::shared_ptr<RGB>)> rgbInput;
    MutexFunction<void(std::shared_ptr<ToF>)> tofInput;
};

// The device of a mixed-mode session: it also hands over the buffers of its edge localisation
// channel with a function through which the library answers (bytes and their number).
class SlamMixedModeDevice : public virtual SlamDevice {
public:
    using Reply = std::function<void(std::pair<std::shared_ptr<const std::int8_t>, std::uint64_t>)>;

    MutexFunction<void(EdgeHostBuffer, Reply)> edgeBufferInput;
};

}  // namespace fq
