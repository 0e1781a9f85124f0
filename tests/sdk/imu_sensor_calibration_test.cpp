// The IMU calibration handle and its plain offset form.
#include "sdk/core/logger.h"
#include "tests/sdk/imu_calibration_fixtures.h"
#include "tests/support/log_capture.h"

#include <wq/imu_sensor.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;

// Checks the calibration handle from the outside, with the fixtures' offset values and extended
// model as input. A buffer that yields no model does not throw: it logs an error and leaves the
// handle undefined, and only using such a handle throws, so callers have to ask defined() first.
// The remaining tests follow a sample through apply() and the offset values through the plain
// record and back.
TEST(ImuSensorCalibration, ModelsByBufferLength) {
    log::getLogger()->set_level(spdlog::level::info);
    // The capture has to exist before the handles are built, since the constructor itself writes
    // the messages checked below.
    LogCapture logs(log::getLogger());
    EXPECT_TRUE(OffsetValues{}.calibration().defined());
    // 28 floats make 112 bytes, and they come back bit for bit, gains and both copies of the
    // temperature included.
    EXPECT_EQ(OffsetValues{}.calibration().buffer(), OffsetValues{}.buffer());
    const ImuSensorCalibration extended = extendedCalibration();
    EXPECT_TRUE(ImuSensorCalibration(extended.buffer()).defined());

    // 100 bytes fit neither the offset form (112) nor the extended one (132), so the length alone
    // rules the buffer out.
    const ImuSensorCalibration shortOne(std::vector<std::int8_t>(100, 1));
    EXPECT_FALSE(shortOne.defined());
    EXPECT_TRUE(logs.contains(Level::err, "ImuSensorCalibration created from buffer[100] failed!"));
    // A zero block: the offset model refuses its zero matrices.
    EXPECT_FALSE(ImuSensorCalibration(std::vector<std::int8_t>(112, 0)).defined());
    EXPECT_TRUE(logs.contains(Level::err, "ImuSensorCalibration created from buffer[112] failed!"));
}

TEST(ImuSensorCalibration, UndefinedCalibrationThrows) {
    const ImuSensorCalibration undefined;
    Imu sample;
    std::ostringstream text;
    // Returns the exception's text, or a fixed string when nothing was thrown, so a missing
    // exception shows up as a readable mismatch.
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { undefined.apply(sample); }), "ImuCalibration model not defined, cannot apply calibration");
    EXPECT_EQ(message([&] { undefined.buffer(); }), "ImuCalibration model not defined, cannot return buffer");
    EXPECT_EQ(message([&] { undefined.disp(text); }), "ImuCalibration model not defined, cannot disp calibration");
    // The braces matter: with parentheses this statement would declare a new local variable named
    // undefined, and nothing would throw.
    EXPECT_EQ(message([&] { DeprecatedImuSensorCalibration{undefined}; }),
              "Cannot initialize DeprecatedImuSensorCalibration from undefined ImuSensorCalibration");
}

TEST(ImuSensorCalibration, ApplyKeepsEverythingButAccelAndGyro) {
    const OffsetValues values;
    Imu sample;
    // In g, the unit the model works in; apply() does no conversion to or from m/s².
    sample.accel = {0.1, 0.2, 0.98};
    sample.gyro = {0.01, -0.02, 0.03};
    sample.magn = {4, 5, 6};
    sample.temperature = 299;
    sample.hostTimestamp = 12.5;
    sample.edgeTimestampUs = 77;
    sample.accelSaturation = {true, false, false};
    // apply() changes the sample in place, so the copy has to be taken first.
    const Imu before = sample;
    values.calibration().apply(sample);
    // The x axis gives 1.02·(0.1 − 0.01) + 0.01·(0.2 + 0.02) − 0.02·(0.98 − 0.03) = 0.075 g. The
    // gains, 0.5 and 0.25 here, play no part in the correction.
    const Eigen::Vector3d accel = values.accel({0.1, 0.2, 0.98});
    const Eigen::Vector3d gyro = values.gyro({0.01, -0.02, 0.03});
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(sample.accel[i], accel[i], 1e-15);
        EXPECT_NEAR(sample.gyro[i], gyro[i], 1e-15);
    }
    EXPECT_EQ(sample.magn, before.magn);
    EXPECT_EQ(sample.temperature, before.temperature);
    EXPECT_EQ(sample.hostTimestamp, before.hostTimestamp);
    EXPECT_EQ(sample.edgeTimestampUs, before.edgeTimestampUs);
    EXPECT_EQ(sample.accelSaturation, before.accelSaturation);
}

// Offset form → doubles → offset form: matrices, biases and temperature survive, both gains
// become 0.
TEST(ImuSensorCalibration, DeprecatedFormRoundTrip) {
    const OffsetValues values;
    const DeprecatedImuSensorCalibration plain(values.calibration());
    for (int i = 0; i < 9; ++i) {
        // Exact comparison holds because every float has an exact double form.
        EXPECT_EQ(plain.accelScaleInv[i], values.accelMatrix[i]);
        EXPECT_EQ(plain.gyroScaleInv[i], values.gyroMatrix[i]);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plain.accelBias[i], values.accelBias[i]);
        EXPECT_EQ(plain.gyroBias[i], values.gyroBias[i]);
    }
    EXPECT_EQ(plain.temperature, values.temperature);

    OffsetValues gainless = values;
    gainless.accelGain = 0;
    gainless.gyroGain = 0;
    // Comparing whole buffers also shows that the record's single temperature is written to both
    // halves.
    EXPECT_EQ(plain.toImuSensorCalibration().buffer(), gainless.buffer());

    DeprecatedImuSensorCalibration degenerate = plain;
    // Assigning empty braces zeroes the matrix and does not restore the record's defaults. One
    // degenerate matrix is enough for a refusal; the gyroscope's is still good.
    degenerate.accelScaleInv = {};
    EXPECT_FALSE(degenerate.toImuSensorCalibration().defined());
    // An extended model has no offset fields: the record keeps its defaults.
    const DeprecatedImuSensorCalibration fromExtended(extendedCalibration());
    // Unlike an undefined handle, an extended one does not make the constructor throw.
    EXPECT_EQ(fromExtended.accelScaleInv, DeprecatedImuSensorCalibration{}.accelScaleInv);
    EXPECT_EQ(fromExtended.gyroBias, DeprecatedImuSensorCalibration{}.gyroBias);
}

}  // namespace
}  // namespace wq::test
