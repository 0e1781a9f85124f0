// The IMU stream's pure parts: a decoded HID IMU packet or a pushed sample to the public record
// (host time, calibration, m/s²), the host-time order diagnostic, and the rule that decides when
// the device's IMU reports are switched on and off.
#pragma once

#include <wq/imu_sensor.h>
#include <wq/time_server.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace FqSlam {
struct imu;
}

namespace wq::detail {

// 9.80665 m/s² per g, taken as a single-precision constant.
inline constexpr double kGravity = static_cast<double>(9.80665f);

// The wrap period of the device's IMU clock, µs: 2³² − 1 for a 32-bit counter value, 2⁴⁰ beyond.
std::int64_t imuWrapPeriod(std::int64_t deviceTimeUs);

// A time-server result in seconds; +∞ for kNoTime.
double hostSeconds(std::int64_t serverTimeUs);

// Counts samples whose host time lies before the whole second of the previous one; every 1500
// samples logs the share of such samples when there were any, then starts a new window. The
// stream uses one instance for the whole process (shared by every device's reader thread).
class ImuTimeOrderDiagnostic {
public:
    static constexpr std::int32_t kWindow = 1500;
    void add(double hostTimestamp);
    static ImuTimeOrderDiagnostic& process();

private:
    std::atomic<std::int64_t> m_lastHostTime{-1};  // whole seconds, truncated; -1 none yet
    std::atomic<std::int32_t> m_wrongCount{0};
    std::atomic<std::int32_t> m_count{0};
};

// One HID packet to the public record: gyro, accel (g), saturation, magnetometer, temperature and
// device time from the packet; host time from the server (+∞ when it has none); then the host
// calibration (accel to m/s²) when `calibration` is defined, else the device-calibrated values
// when the packet carries them (accel to m/s²), else the raw values (accel stays in g).
Imu convertImuPacket(const FqSlam::imu& packet, const ImuSensorCalibration* calibration, TimeServer& server,
                     const std::string& deviceId, ImuTimeOrderDiagnostic& diagnostic);

// A sample pushed by the application (accel in m/s²): with `convertTime` its host time becomes the
// server's time of its device time received at its own host time (+∞ when either cannot be
// converted); with `applyCalibration` and a defined calibration the calibration is applied.
Imu convertPushedImu(const Imu& sample, bool applyCalibration, bool convertTime,
                     const ImuSensorCalibration* calibration, TimeServer& server, const std::string& deviceId);

// Who keeps the device's IMU reports flowing. `isVirtual` also stands for a stream without driver.
struct ImuConsumers {
    bool isVirtual = false;
    bool started = false;  // the IMU stream itself
    bool slamRunning = false;
    bool orientationRunning = false;
    bool eventsRunning = false;
};

enum class ImuSwitchOperation { Start, ChainStop, Running };

struct ImuSwitchDecision {
    enum Send { Nothing, ReportsOn, ReportsOff };
    Send send = Nothing;
    bool result = false;        // the operation's result when nothing is sent
    bool markStarted = false;   // Start: the stream counts as started without a command
};

// Start: nothing to send on the virtual device; marked started when SLAM or orientation already
// keep the reports on; otherwise the mode command. ChainStop: the IMU-off report only when no
// consumer (the stream, SLAM, orientation, events) runs. Running: the stream, SLAM or orientation.
ImuSwitchDecision decideImuSwitch(ImuSwitchOperation operation, const ImuConsumers& consumers);

}  // namespace wq::detail
