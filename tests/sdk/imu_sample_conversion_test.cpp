// The IMU stream's pure parts: packet and pushed-sample conversion (against Eigen and the SLAM
// library's own correction), the host-time order diagnostic and the report switching rule.
#include "sdk/sensors/imu_sample_conversion.h"

#include "sdk/core/logger.h"
#include "tests/sdk/imu_calibration_fixtures.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "transport/hid/include/hid_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wq::test {
namespace {

using detail::ImuConsumers;
using detail::ImuSwitchDecision;
using detail::ImuSwitchOperation;
using Level = spdlog::level::level_enum;

// Drives the conversion functions, the order diagnostic and the switching rule directly, with no
// device or HID channel behind them. packet() builds a reading that goes through convertImuPacket,
// samples in the public form go through convertPushedImu, and both results are compared with
// values worked out separately. The time server and the diagnostic remember earlier calls, so the
// order of calls within a test matters; the fixture builds both anew for each test. The switching
// rule depends on its arguments alone and is checked as a table.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both times are in microseconds, the device's first. The calibrated fields differ from the raw
// ones on purpose (half the acceleration, twice the rate, magnetometer plus 1), so a result shows
// which set was read: magn[0] is 30.5 from the raw field and 31.5 from the calibrated one.
FqSlam::imu packet(std::int64_t deviceTime, std::int64_t hostTime) {
    FqSlam::imu p;
    p.hostTimestamp = hostTime;
    p.edgeTimestamp = deviceTime;
    const float accel[3] = {0.12f, -0.25f, 1.01f};
    const float gyro[3] = {0.011f, 0.022f, -0.033f};
    const float magneto[3] = {30.5f, -12.25f, 4.0f};
    for (int i = 0; i < 3; ++i) {
        p.accel[i] = accel[i];
        p.gyro[i] = gyro[i];
        p.magneto[i] = magneto[i];
        p.calibratedAccel[i] = accel[i] * 0.5f;
        p.calibratedGyro[i] = gyro[i] * 2.0f;
        p.calibratedMagneto[i] = magneto[i] + 1.0f;
    }
    // 305.25 has an exact float form, so the tests can compare the widened value with EXPECT_EQ.
    p.temperature = 305.25f;
    p.accelSaturated[0] = true;
    p.accelSaturated[2] = true;
    return p;
}

Eigen::Vector3d vec(const float* v) { return {v[0], v[1], v[2]}; }
Eigen::Vector3d vec(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

// Members are built in the order written: the clock, the scope that refers to it, then the time
// server, which therefore starts with the fake clock in place. Destruction runs the other way
// round, so the scope ends before its clock does.
class ImuSampleConversion : public testing::Test {
protected:
    FakeClock clock;
    ScopedClock scope{clock};
    TimeServer server{TimeServer::HostClock, 5000000};
    detail::ImuTimeOrderDiagnostic diagnostic;
};

// Cases of the calibration step, each against a reference that does not use the stream's code.
TEST_F(ImuSampleConversion, CalibrationCases) {
    const OffsetValues offset;
    const ImuSensorCalibration extended = extendedCalibration();
    const ImuSensorCalibration undefined;
    // Device time 5 s, reception 10 s: far enough apart that a host time taken from the wrong
    // clock would show at once.
    const FqSlam::imu raw = packet(5000000, 10000000);

    struct Case {
        // A null calibration means that the caller has none. deviceCalibrated is copied into the
        // packet's own flag, so the table covers how the two inputs combine.
        const char* name;
        const ImuSensorCalibration* calibration;
        bool deviceCalibrated;
        Eigen::Vector3d accel, gyro, magn;  // expected
    };
    // The library's model gets the raw readings in g, as the packet carries them; the factor to
    // m/s² is applied to its result in the table below.
    fq::Imu slamSample;
    for (int i = 0; i < 3; ++i) {
        slamSample.accel[i] = raw.accel[i];
        slamSample.gyro[i] = raw.gyro[i];
    }
    const fq::Imu slamCorrected = extended.model->apply_calibration(slamSample);
    // Kept in a named variable because the table stores its address; a temporary would be gone
    // before the loop reads it.
    const ImuSensorCalibration offsetCalibration = offset.calibration();
    // The product is formed in float and widened afterwards. Multiplying in double would skip the
    // rounding to float and give a result that misses the 1e-12 tolerance below.
    const Eigen::Vector3d deviceAccel(double(raw.calibratedAccel[0] * 9.80665f), double(raw.calibratedAccel[1] * 9.80665f),
                                      double(raw.calibratedAccel[2] * 9.80665f));
    // A defined host calibration wins over the device's own: the first row sets the device flag,
    // yet expects the raw fields corrected by the offset model and the raw magnetometer. Its accel
    // x is 1.02·(0.12 − 0.01) + 0.01·(−0.25 + 0.02) − 0.02·(1.01 − 0.03) = 0.0903 g, about 0.886
    // m/s². Without a usable calibration the flag chooses between the calibrated and the raw
    // fields.
    const Case cases[] = {
        {"offset form", &offsetCalibration, true, offset.accel(vec(raw.accel)) * kG, offset.gyro(vec(raw.gyro)),
         vec(raw.magneto)},
        {"extended form", &extended, false,
         Eigen::Vector3d(slamCorrected.accel[0], slamCorrected.accel[1], slamCorrected.accel[2]) * kG,
         Eigen::Vector3d(slamCorrected.gyro[0], slamCorrected.gyro[1], slamCorrected.gyro[2]), vec(raw.magneto)},
        {"device-calibrated", nullptr, true, deviceAccel, vec(raw.calibratedGyro), vec(raw.calibratedMagneto)},
        {"undefined counts as absent", &undefined, true, deviceAccel, vec(raw.calibratedGyro), vec(raw.calibratedMagneto)},
        {"raw, accel from g to m/s²", nullptr, false, vec(raw.accel) * kG, vec(raw.gyro), vec(raw.magneto)},
    };
    for (const Case& c : cases) {
        // A new server for each case makes each packet the first one of its device, which the host
        // time expected below relies on.
        TimeServer fresh(TimeServer::HostClock, 5000000);
        FqSlam::imu p = raw;
        p.calibrated = c.deviceCalibrated;
        const Imu s = detail::convertImuPacket(p, c.calibration, fresh, "sn", diagnostic);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s.accel[i], c.accel[i], 1e-12) << c.name << " accel " << i;
            EXPECT_NEAR(s.gyro[i], c.gyro[i], 1e-12) << c.name << " gyro " << i;
            // Compared exactly: the magnetometer is only widened from float to double, in
            // whichever form it was taken.
            EXPECT_EQ(s.magn[i], c.magn[i]) << c.name << " magn " << i;
        }
        EXPECT_EQ(s.accelSaturation, (std::array<bool, 3>{true, false, true})) << c.name;
        EXPECT_EQ(s.temperature, 305.25) << c.name;
        EXPECT_EQ(s.edgeTimestampUs, 5000000) << c.name;
        // The first sample of a device re-bases the offset on its reception.
        EXPECT_EQ(s.hostTimestamp, 10.0) << c.name;
    }
}

TEST_F(ImuSampleConversion, WrapPeriodFollowsTheDeviceTime) {
    // The limit is inclusive: 2³² − 1 still gives the 32-bit period, and one more microsecond
    // moves to the longer one.
    EXPECT_EQ(detail::imuWrapPeriod(0), 4294967295);
    EXPECT_EQ(detail::imuWrapPeriod(4294967295), 4294967295);
    EXPECT_EQ(detail::imuWrapPeriod(4294967296), std::int64_t(1) << 40);
    // A 64-bit device time beyond 32 bits is converted with the 2⁴⁰ period.
    const Imu s = detail::convertImuPacket(packet(4294967296, 20000000), nullptr, server, "sn", diagnostic);
    EXPECT_EQ(s.hostTimestamp, 20.0);
}

// Times that cannot be converted give +∞, never a cast of an out-of-range value.
TEST_F(ImuSampleConversion, UnconvertibleTimesGiveInfinity) {
    // One negative value, one just past 2⁶² and the lowest 64-bit value, each with a valid
    // reception time, so the device time alone causes the infinity.
    for (const std::int64_t deviceTime : {std::int64_t(-1), (std::int64_t(1) << 62) + 1, std::numeric_limits<std::int64_t>::min()}) {
        const Imu s = detail::convertImuPacket(packet(deviceTime, 10000000), nullptr, server, "sn", diagnostic);
        EXPECT_EQ(s.hostTimestamp, kInf) << deviceTime;
        // The device time is handed on unchanged even when no host time could be derived from it.
        EXPECT_EQ(s.edgeTimestampUs, deviceTime);
    }
    // The reverse case: the device time is fine and the negative reception time is at fault.
    const Imu s = detail::convertImuPacket(packet(1000, -5), nullptr, server, "sn", diagnostic);
    EXPECT_EQ(s.hostTimestamp, kInf);
    EXPECT_EQ(detail::hostSeconds(TimeServer::kNoTime), kInf);

    // 4.7e12 s is 4.7e18 µs, above 2⁶² (about 4.61e18) but still within 64 bits, so a check
    // against overflow alone would let it pass. NaN compares false with everything and needs a
    // check that does not accept it by default. The last row has a good host time and a negative
    // device time.
    const struct {
        double hostTimestamp;
        std::int64_t edgeTimestampUs;
    } pushed[] = {{std::nan(""), 1000}, {kInf, 1000}, {-kInf, 1000}, {-1.0, 1000},
                  {4.7e12, 1000} /* beyond 2⁶² µs */, {1e300, 1000}, {12.0, -1}};
    for (const auto& p : pushed) {
        Imu in;
        in.hostTimestamp = p.hostTimestamp;
        in.edgeTimestampUs = p.edgeTimestampUs;
        // The first flag turns calibration on, the second the time conversion; here only the time
        // is converted.
        const Imu out = detail::convertPushedImu(in, false, true, nullptr, server, "virtual-sn");
        EXPECT_EQ(out.hostTimestamp, kInf) << p.hostTimestamp << " " << p.edgeTimestampUs;
    }
}

TEST_F(ImuSampleConversion, PushedSamples) {
    const OffsetValues offset;
    const ImuSensorCalibration calibration = offset.calibration();
    Imu in;
    in.accel = {1.0, -2.0, 9.5};  // m/s²
    in.gyro = {0.1, 0.2, -0.3};
    in.magn = {1, 2, 3};
    in.accelSaturation = {false, true, false};
    in.hostTimestamp = 33.0000015;  // µs truncated: 33000001
    in.edgeTimestampUs = 7000000;

    // Time only: the server's answer for the truncated receive time, all else unchanged.
    Imu out = detail::convertPushedImu(in, true, true, nullptr, server, "virtual-sn");
    // This is the server's first sample, so its answer is the receive time itself: 33000001.5 µs
    // loses its half and comes back as 33.000001 s.
    EXPECT_EQ(out.hostTimestamp, 33.000001);
    EXPECT_EQ(out.accel, in.accel);
    EXPECT_EQ(out.gyro, in.gyro);

    // Calibration only: back to g, corrected, to m/s² again.
    out = detail::convertPushedImu(in, true, false, &calibration, server, "virtual-sn");
    // The bias is in g, so the division has to come before the correction: 9.5 m/s² is about 0.969
    // g, from which 0.03 g is taken. Without it, 0.03 m/s² would be subtracted instead.
    const Eigen::Vector3d accel = offset.accel(vec(in.accel) / kG) * kG;
    const Eigen::Vector3d gyro = offset.gyro(vec(in.gyro));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out.accel[i], accel[i], 1e-12);
        EXPECT_NEAR(out.gyro[i], gyro[i], 1e-12);
    }
    // With the time flag off, even the half microsecond stays.
    EXPECT_EQ(out.hostTimestamp, in.hostTimestamp);
    EXPECT_EQ(out.magn, in.magn);
    EXPECT_EQ(out.accelSaturation, in.accelSaturation);

    // A calibration that is passed in has no effect while its flag is off.
    out = detail::convertPushedImu(in, false, false, &calibration, server, "virtual-sn");
    EXPECT_EQ(out.accel, in.accel);
}

// Only a host time before the whole second of the previous sample counts; every 1500 samples the
// share is logged (single precision) when there was any.
TEST_F(ImuSampleConversion, TimeOrderDiagnostic) {
    // The logger is shared, so the level is set here rather than taken from whatever ran before.
    log::getLogger()->set_level(spdlog::level::info);
    LogCapture logs(log::getLogger());
    const auto windowLines = [&] { return logs.countPrefix("Last imu host time stamp greater than this frame percent: "); };

    diagnostic.add(10.7);
    diagnostic.add(10.2);  // the previous one is kept as 10: not counted
    // Together with the two calls above this makes 1500 samples, from 10.302 up to 11.799, none of
    // them counted: a full window without a log line.
    for (int i = 2; i < 1500; ++i) diagnostic.add(10.3 + i * 1e-3);
    EXPECT_EQ(windowLines(), 0);

    // The previous sample, 11.799, is kept as 11, so 11.2 is not counted, while 10.9 is.
    diagnostic.add(11.2);
    diagnostic.add(10.9);  // counted
    for (int i = 2; i < 1499; ++i) diagnostic.add(12.0 + i * 1e-3);
    EXPECT_EQ(windowLines(), 0);
    diagnostic.add(20.0);  // the 1500th of the window
    // Must be an ASSERT: the lines below read the last captured entry, which has to exist.
    ASSERT_EQ(windowLines(), 1);
    const std::string line = logs.lines().back().text;
    EXPECT_EQ(logs.lines().back().level, Level::err);
    // Takes the number after the last space, so the count of printed decimals does not matter. One
    // sample in 1500 is 0.0667 percent.
    const double percent = std::stod(line.substr(line.rfind(' ') + 1));
    EXPECT_NEAR(percent, 100.0 / 1500.0, 1e-6) << line;

    // The window started over: 1500 ordered samples log nothing; +∞ is never ordered.
    diagnostic.add(kInf);
    // If +∞ were kept as the previous time and counted as a sample, 30.001 would lie before it and
    // the last call here would log a second line.
    for (int i = 1; i < 1500; ++i) diagnostic.add(30.0 + i * 1e-3);
    EXPECT_EQ(windowLines(), 1);
}

TEST(ImuSwitching, DecisionTable) {
    using Send = ImuSwitchDecision::Send;
    // Builds the consumers of a real device: the leading false is the virtual flag, which the
    // first three rows set themselves.
    const auto consumers = [](bool started, bool slam, bool orientation, bool events) {
        return ImuConsumers{false, started, slam, orientation, events};
    };
    // Event consumers are treated unevenly: they keep chainStop from switching the reports off,
    // but they neither spare start its command nor count as running. SLAM and orientation do all
    // three.
    const struct {
        const char* name;
        ImuSwitchOperation operation;
        ImuConsumers consumers;
        Send send;
        // markStarted is true only where start succeeds without a command because the reports are
        // already on. In rows that send something, result is a filler.
        bool result, markStarted;
    } rows[] = {
        {"virtual start", ImuSwitchOperation::Start, {true, false, false, false, false}, Send::Nothing, true, false},
        {"virtual chainStop", ImuSwitchOperation::ChainStop, {true, false, false, false, false}, Send::Nothing, true, false},
        {"virtual running", ImuSwitchOperation::Running, {true, false, false, false, false}, Send::Nothing, true, false},
        {"start alone", ImuSwitchOperation::Start, consumers(false, false, false, false), Send::ReportsOn, false, false},
        {"start again", ImuSwitchOperation::Start, consumers(true, false, false, false), Send::ReportsOn, false, false},
        {"start beside SLAM", ImuSwitchOperation::Start, consumers(false, true, false, false), Send::Nothing, true, true},
        {"start beside orientation", ImuSwitchOperation::Start, consumers(false, false, true, false), Send::Nothing, true, true},
        {"start beside events", ImuSwitchOperation::Start, consumers(false, false, false, true), Send::ReportsOn, false, false},
        {"chainStop alone", ImuSwitchOperation::ChainStop, consumers(false, false, false, false), Send::ReportsOff, false, false},
        {"chainStop while started", ImuSwitchOperation::ChainStop, consumers(true, false, false, false), Send::Nothing, true, false},
        {"chainStop beside SLAM", ImuSwitchOperation::ChainStop, consumers(false, true, false, false), Send::Nothing, true, false},
        {"chainStop beside orientation", ImuSwitchOperation::ChainStop, consumers(false, false, true, false), Send::Nothing, true, false},
        {"chainStop beside events", ImuSwitchOperation::ChainStop, consumers(false, false, false, true), Send::Nothing, true, false},
        {"running alone", ImuSwitchOperation::Running, consumers(false, false, false, false), Send::Nothing, false, false},
        {"running started", ImuSwitchOperation::Running, consumers(true, false, false, false), Send::Nothing, true, false},
        {"running for SLAM", ImuSwitchOperation::Running, consumers(false, true, false, false), Send::Nothing, true, false},
        {"running for orientation", ImuSwitchOperation::Running, consumers(false, false, true, false), Send::Nothing, true, false},
        {"events do not count as running", ImuSwitchOperation::Running, consumers(false, false, false, true), Send::Nothing, false, false},
    };
    for (const auto& row : rows) {
        const ImuSwitchDecision d = detail::decideImuSwitch(row.operation, row.consumers);
        EXPECT_EQ(d.send, row.send) << row.name;
        // When a command is sent, success depends on the transfer, so the decision's own result is
        // not compared.
        if (row.send == Send::Nothing) {
            EXPECT_EQ(d.result, row.result) << row.name;
        }
        EXPECT_EQ(d.markStarted, row.markStarted) << row.name;
    }
}

}  // namespace
}  // namespace wq::test
