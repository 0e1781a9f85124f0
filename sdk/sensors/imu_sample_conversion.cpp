// The IMU stream's conversions, its host-time order diagnostic and its switching rule.
#include "sdk/sensors/imu_sample_conversion.h"

#include "sdk/core/logger.h"
#include "transport/hid/include/hid_records.h"

#include <cmath>
#include <limits>

namespace wq::detail {
namespace {

constexpr std::int64_t kPeriod32 = 4294967295;
constexpr std::int64_t kPeriod40 = std::int64_t(1) << 40;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Expects g. Each path in the conversions below must reach it at most once, or the acceleration is
// scaled twice.
void toMetresPerSecondSquared(Imu& sample) {
    for (double& a : sample.accel) a *= kGravity;
}

}  // namespace

// Chosen from the size of the time itself: 5,000,000,000 µs does not fit in 32 bits and gets the
// 40-bit period, about 12.7 days, while the shorter period is about 71.6 minutes.
std::int64_t imuWrapPeriod(std::int64_t deviceTimeUs) { return deviceTimeUs <= kPeriod32 ? kPeriod32 : kPeriod40; }

// 2,500,000 µs gives 2.5 s. The missing time becomes +∞, which the order diagnostic can tell from
// a real one.
double hostSeconds(std::int64_t serverTimeUs) {
    return serverTimeUs == TimeServer::kNoTime ? kInfinity : static_cast<double>(serverTimeUs) * 1e-6;
}

void ImuTimeOrderDiagnostic::add(double hostTimestamp) {
    // Only a host time that fits the counter is compared and kept (no sample of +∞ is ordered).
    if (std::isfinite(hostTimestamp) && std::abs(hostTimestamp) < 9e18) {
        const std::int64_t last = m_lastHostTime.load(std::memory_order_relaxed);
        // −1 marks that no earlier time is kept, so the first sample has nothing to be compared
        // with.
        if (last != -1 && hostTimestamp - static_cast<double>(last) < 0) {
            m_wrongCount.fetch_add(1, std::memory_order_relaxed);
        }
        m_lastHostTime.store(static_cast<std::int64_t>(hostTimestamp), std::memory_order_relaxed);
    }
    // fetch_add returns the old value, so 1 is added to count this sample too. Samples without a
    // host time also count towards the window.
    const std::int32_t count = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count % kWindow == 0) {
        const std::int32_t wrong = m_wrongCount.load(std::memory_order_relaxed);
        if (wrong > 0) {
            // With 3 wrong in a window of 200, for example, this logs 1.5. A window with none
            // wrong stays silent, and both counters restart either way.
            const float percent = 100.0f * static_cast<float>(wrong) / static_cast<float>(count);
            log::getLogger()->error("Last imu host time stamp greater than this frame percent: {}", percent);
        }
        m_wrongCount.store(0, std::memory_order_relaxed);
        m_count.store(0, std::memory_order_relaxed);
    }
}

// One instance for the process, built on the first call, so streams that use it share their
// counts.
ImuTimeOrderDiagnostic& ImuTimeOrderDiagnostic::process() {
    static ImuTimeOrderDiagnostic diagnostic;
    return diagnostic;
}

// The host time is settled first, then one of three sources supplies the values: the given
// calibration, the device's own calibrated values, or the raw ones. Each ends with acceleration in
// m/s².
Imu convertImuPacket(const FqSlam::imu& packet, const ImuSensorCalibration* calibration, TimeServer& server,
                     const std::string& deviceId, ImuTimeOrderDiagnostic& diagnostic) {
    Imu sample;
    for (int i = 0; i < 3; ++i) {
        sample.gyro[i] = packet.gyro[i];
        sample.accel[i] = packet.accel[i];
        sample.accelSaturation[i] = packet.accelSaturated[i];
        sample.magn[i] = packet.magneto[i];
    }
    sample.temperature = packet.temperature;
    sample.edgeTimestampUs = packet.edgeTimestamp;
    // The server refuses times outside 0..2⁶² (kNoTime), so nothing out of range is converted.
    sample.hostTimestamp = hostSeconds(server.newSensorData(deviceId, "imu", packet.edgeTimestamp, packet.hostTimestamp,
                                                            imuWrapPeriod(packet.edgeTimestamp)));
    diagnostic.add(sample.hostTimestamp);

    if (calibration && calibration->defined()) {
        // The calibration works in g, so it has to run before the scaling.
        calibration->apply(sample);
        toMetresPerSecondSquared(sample);
    } else if (packet.calibrated) {
        for (int i = 0; i < 3; ++i) {
            sample.gyro[i] = packet.calibratedGyro[i];
            // The product is formed in single precision and then widened, so 1 g gives the float
            // nearest to 9.80665 rather than the double.
            sample.accel[i] = static_cast<double>(packet.calibratedAccel[i] * 9.80665f);
            sample.magn[i] = packet.calibratedMagneto[i];
        }
    } else {
        // Raw values, in g from the device: the stream carries m/s² whatever the calibration, as
        // the SLAM input and the orientation filter take it.
        toMetresPerSecondSquared(sample);
    }
    return sample;
}

Imu convertPushedImu(const Imu& sample, bool applyCalibration, bool convertTime,
                     const ImuSensorCalibration* calibration, TimeServer& server, const std::string& deviceId) {
    Imu out = sample;
    if (convertTime) {
        const double receivedUs = sample.hostTimestamp * 1000000.0;
        // Converting a NaN or an out-of-range double to an integer is undefined, so the range is
        // tested before the cast.
        if (std::isfinite(receivedUs) && receivedUs >= 0.0 &&
            receivedUs <= static_cast<double>(TimeServer::kMaxTimestamp)) {
            out.hostTimestamp =
                hostSeconds(server.newSensorData(deviceId, "imu", sample.edgeTimestampUs,
                                                 static_cast<std::int64_t>(receivedUs), imuWrapPeriod(sample.edgeTimestampUs)));
        } else {
            out.hostTimestamp = kInfinity;
        }
    }
    if (applyCalibration && calibration && calibration->defined()) {
        // Pushed samples arrive in m/s², so they go to g for the calibration and back: a reading
        // of twice kGravity is calibrated as 2.
        for (double& a : out.accel) a /= kGravity;
        calibration->apply(out);
        toMetresPerSecondSquared(out);
    }
    return out;
}

ImuSwitchDecision decideImuSwitch(ImuSwitchOperation operation, const ImuConsumers& c) {
    ImuSwitchDecision decision;
    // A virtual device has no reports to switch, so each operation succeeds without a command.
    if (c.isVirtual) {
        decision.result = true;
        return decision;
    }
    const bool othersKeepReportsOn = c.slamRunning || c.orientationRunning;
    switch (operation) {
        case ImuSwitchOperation::Start:
            // Reports are already on for another consumer, so the start is recorded and nothing is
            // sent.
            if (othersKeepReportsOn) {
                decision.result = true;
                decision.markStarted = true;
            } else {
                decision.send = ImuSwitchDecision::ReportsOn;
            }
            break;
        case ImuSwitchOperation::ChainStop:
            // Reports go off when no consumer is left; a single one, event reporting included,
            // keeps them on.
            if (c.started || othersKeepReportsOn || c.eventsRunning) {
                decision.result = true;
            } else {
                decision.send = ImuSwitchDecision::ReportsOff;
            }
            break;
        case ImuSwitchOperation::Running:
            decision.result = c.started || othersKeepReportsOn;
            break;
    }
    return decision;
}

}  // namespace wq::detail
