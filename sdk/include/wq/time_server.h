// Host/device clock alignment: turns the free-running, wrapping microsecond counters of the
// devices into host time, one offset per device, refined from its IMU and edge pose samples.
//
// All times are int64 microseconds. Host time is the host's monotonic clock (read through the same
// replaceable clock as the transport libraries, so tests control it); server time is host time
// minus the server origin and is what the streams publish.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wq {

class TimeServer {
public:
    enum Origin : int {
        HostClock = 0,   // server time equals host time
        HostBoot = 1,    // host time at host boot
        KernelBoot = 2,  // same source as HostBoot, taken a second time
        ServerBoot = 3,  // host time when the server was built
        Custom = 4,      // the value given to setServerOrigin (0 at construction)
    };

    // "No time can be given yet."
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
    // Device timestamps and host timestamps are accepted in 0..2⁶², periods in 0..2⁴⁸; anything
    // else gives kNoTime and leaves the state untouched, so no sum of the model can overflow.
    static constexpr std::int64_t kMaxTimestamp = std::int64_t(1) << 62;
    static constexpr std::int64_t kMaxPeriod = std::int64_t(1) << 48;

    // Switches the IMU timestamp log on (files in the working directory): "imu_timestamps.csv"
    // with a header when a server is built, and "imu_timestamp.csv" (no header) opened by the
    // first "imu" sample of a server built while the flag was off.
    static std::atomic<bool> s_saveCsvLogsImu;

    // Host time is read from the clock installed at the time of each reading (the system's clocks
    // unless a test installed another), so a process-wide server never outlives a test's clock.
    TimeServer(Origin origin, std::int64_t toleranceUs);
    ~TimeServer();
    TimeServer(const TimeServer&) = delete;
    TimeServer& operator=(const TimeServer&) = delete;

    // Registers one sample of (deviceId, sensor) received at hostTimestamp and returns its server
    // time, or kNoTime. period is what the device counter loses at each wrap (4294967295 for a
    // 32-bit counter). "imu" and "edge" fit the device offset; other sensors get times once the
    // device has 10 consistent "imu"/"edge" samples. A repeated device timestamp returns the same
    // time again and changes nothing. Sensors other than "external_…" share the device clock:
    // a sample's wrap count puts its device time within half a period of the device's latest.
    std::int64_t newSensorData(const std::string& deviceId, const std::string& sensor,
                               std::int64_t deviceTimestamp, std::int64_t hostTimestamp, std::int64_t period);
    // newSensorData with the sensor "external_" + name.
    std::int64_t newExternalSensorData(const std::string& deviceId, const std::string& name,
                                       std::int64_t deviceTimestamp, std::int64_t hostTimestamp,
                                       std::int64_t period);

    // Server time of a device timestamp with the sensor's current wrap count, without the
    // latency bound. Creates the entries when absent.
    std::int64_t getServerTime(const std::string& deviceId, const std::string& sensor, std::int64_t deviceTimestamp);
    // The inverse of getServerTime. Creates the entries when absent.
    std::int64_t getDeviceTime(const std::string& deviceId, const std::string& sensor, std::int64_t serverTime);
    // Host time at which the device's unwrapped clock read 0; −1 (and a warning) for an unknown
    // device, for which nothing is created.
    std::int64_t getHostTimeAtDeviceBoot(const std::string& deviceId);
    // Clears the wrap state of one sensor (its period stays); creates nothing.
    void reset(const std::string& deviceId, const std::string& sensor);

    // value is used for Custom only.
    void setServerOrigin(Origin origin, std::int64_t value);
    void setSensorTimeTolerance(std::int64_t toleranceUs);

    std::int64_t getHostTimeAtHostBoot() const { return hostTimeAtHostBoot.load(); }
    std::int64_t getHostTimeAtKernelBoot() const { return hostTimeAtKernelBoot.load(); }
    std::int64_t getHostTimeAtServerBoot() const { return hostTimeAtServerBoot.load(); }
    std::int64_t getHostTimeAtServerOrigin() const { return hostTimeAtServerOrigin.load(); }
    std::int64_t getHostTimeNow() const;
    std::int64_t getServerTimeNow() const;
    std::int64_t getServerTimeFromHostTime(std::int64_t hostTime) const;

protected:
    struct SensorState {
        std::int64_t period = 0;     // lost at each wrap; stored anew from every sample
        std::int64_t numLoops = 0;   // wraps counted; −1 only while recomputeNumLoops runs
        std::int64_t lastDeviceTimestamp = 0;
        std::int64_t lastHostTimestamp = 0;
    };

    struct DeviceState {
        double hostTimeAtDeviceBoot = 0.0;  // the offset: host time at unwrapped device time 0
        // 64-bit counters: a 1 kHz IMU would overflow 32 bits after 25 days.
        std::int64_t latencySampleCount = 0;     // samples of the current latency window
        std::int64_t consistentSampleCount = 0;  // never reset
        double residualSum = 0.0;                // since the last offset update
        double fitStartHostTime = -1.0;          // negative: no fit started
        std::int64_t usbLatencyLowerBound = 0;
        std::int64_t windowMaxResidual = 0;
        // Unwrapped device time of the latest sample on the device clock; the wrap count of a new
        // sample is the one that puts it nearest to this (so it never depends on which stream
        // wrapped first).
        std::int64_t latestDeviceTime = 0;
        bool hasLatestDeviceTime = false;
        std::mutex mutex;  // guards every field above and sensors
        std::map<std::string, SensorState, std::less<>> sensors;
    };

    // Host time now minus the milliseconds since boot.
    std::int64_t getHostTimeAtHostBoot_() const;
    std::int64_t getHostTimeAtKernelBoot_() const;

    // Finds wrap counts under which every recently active sensor of the device agrees on one
    // offset (within the tolerance); restores all counts and returns false when none of the
    // reference sensor's 50 candidates fits. The caller holds device.mutex.
    bool recomputeNumLoops(DeviceState& device, std::int64_t hostTimestamp);

    DeviceState& deviceState(const std::string& deviceId);  // created when absent
    DeviceState* findDevice(const std::string& deviceId);

    std::atomic<std::int64_t> hostTimeAtHostBoot;
    std::atomic<std::int64_t> hostTimeAtKernelBoot;
    std::atomic<std::int64_t> hostTimeAtServerBoot;
    std::atomic<std::int64_t> sensorTimeTolerance;
    std::atomic<std::int64_t> hostTimeAtServerOrigin;
    std::mutex m_devicesMutex;  // guards the devices table; never held with a device mutex
    std::map<std::string, DeviceState, std::less<>> devices;  // entries are never removed
    std::mutex m_csvMutex;
    std::ofstream csv;

private:
    void writeImuCsvLine(std::int64_t deviceTimestamp, std::int64_t hostTimestamp);
};

// The process-wide server (origin HostClock, tolerance 5 s), built on the first call and kept
// until the process ends.
std::shared_ptr<TimeServer> getTimeServer();

}  // namespace wq
