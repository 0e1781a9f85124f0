#include "viewer/src/camera_device.h"
#include "viewer/src/imu_axis_data.h"
#include "viewer/src/imu_data.h"

#include "tests/viewer/device_fakes.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVector3D>

#include <memory>
#include <thread>
#include <stdexcept>

namespace {

using viewer_test::FakeDevice;
using viewer_test::FakeImuSensor;

wq::Imu sample(double ax, double ay, double az) {
    wq::Imu imu;
    imu.accel = {ax, ay, az};
    imu.gyro = {0.1, 0.2, 0.3};
    imu.magn = {10, 20, 30};
    return imu;
}

TEST(ImuData, EmptyStreamIsRefused) {
    try {
        ImuData model(nullptr, nullptr);
        FAIL() << "constructed without a stream";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid IMU sensor");
    }
}

TEST(ImuData, RegistersAndStartsAtConstructionAndUnregistersOnlyAtDestruction) {
    auto imu = std::make_shared<FakeImuSensor>();
    {
        ImuData model(imu, nullptr);
        EXPECT_EQ(imu->samples.size(), 1u);
        EXPECT_EQ(imu->starts, 1);
        model.control(false);
        EXPECT_EQ(imu->samples.size(), 1u);
        EXPECT_EQ(imu->stops, 0);

        imu->samples.send(sample(9.81, 0.0, -1.0));
        EXPECT_DOUBLE_EQ(model.accel()->x(), static_cast<float>(9.81));
        EXPECT_DOUBLE_EQ(model.accel()->z(), -1.0);
        EXPECT_DOUBLE_EQ(model.gyro()->y(), static_cast<float>(0.2));
        EXPECT_DOUBLE_EQ(model.magn()->z(), 30.0);
    }
    EXPECT_EQ(imu->samples.size(), 0u);
    EXPECT_EQ(imu->stops, 0);
}

// A burst of samples (a second at 1 kHz, from the delivery thread) queues no gauge signal: each
// display tick announces every vector that changed once, with the latest sample, and nothing when
// no sample changed it; the model's own display timer does the same in the event loop.
TEST(ImuData, GaugesAreAnnouncedAtTheDisplayRateWithTheLatestSample) {
    auto imu = std::make_shared<FakeImuSensor>();
    ImuData model(imu, nullptr);
    QSignalSpy accel(model.accel(), &ImuAxisData::vectorChanged);
    QSignalSpy accelZ(model.accel(), &ImuAxisData::zChanged);
    QSignalSpy gyro(model.gyro(), &ImuAxisData::vectorChanged);
    std::thread feeder([&] {
        for (int k = 0; k < 1000; ++k) imu->samples.send(sample(k * 0.001, 0.0, 9.81));
    });
    feeder.join();
    EXPECT_EQ(accel.count(), 0);
    EXPECT_FLOAT_EQ(model.accel()->x(), 0.999f);

    model.publish();
    ASSERT_EQ(accel.count(), 1);
    EXPECT_EQ(accel.first().first().value<QVector3D>(), QVector3D(0.999f, 0.0f, 9.81f));
    EXPECT_EQ(accelZ.count(), 1);
    EXPECT_EQ(gyro.count(), 1);
    model.publish();
    imu->samples.send(sample(0.999, 0.0, 9.81));
    model.publish();
    EXPECT_EQ(accel.count(), 1);
    EXPECT_EQ(gyro.count(), 1);

    imu->samples.send(sample(1.0, 2.0, 3.0));
    ASSERT_TRUE(accel.wait(2000));
    EXPECT_EQ(accel.last().first().value<QVector3D>(), QVector3D(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(gyro.count(), 1);
}

TEST(ImuData, ACallbackStillRunningAfterDestructionReachesNothing) {
    auto imu = std::make_shared<FakeImuSensor>();
    std::function<void(const wq::Imu&)> kept;
    {
        ImuData model(imu, nullptr);
        kept = imu->samples.first();
    }
    ASSERT_TRUE(kept);
    kept(sample(1.0, 2.0, 3.0));
}

TEST(ImuData, ModeIsSentEvenWhenUnchangedAndOffsetOnlyWhenChanged) {
    auto device = std::make_shared<FakeDevice>();
    device->imu = std::make_shared<FakeImuSensor>();
    CameraDevice camera(device, nullptr);
    ImuData* model = camera.imu();
    ASSERT_NE(model, nullptr);
    QSignalSpy modes(model, &ImuData::modeChanged);
    QSignalSpy offsets(model, &ImuData::offsetChanged);

    model->setMode(1);
    model->setMode(1);
    EXPECT_EQ(device->imuModes, std::vector<int>({1, 1}));
    EXPECT_EQ(modes.count(), 2);

    model->setOffset(0);
    EXPECT_TRUE(device->imuOffsets.empty());
    EXPECT_EQ(offsets.count(), 0);
    model->setOffset(-2500);
    model->setOffset(-2500);
    EXPECT_EQ(device->imuOffsets, std::vector<int>({-2500}));
    EXPECT_EQ(offsets.count(), 1);
    EXPECT_EQ(model->offset(), -2500);
}

TEST(ImuData, SettingsStayLocalWithoutADeviceObject) {
    auto imu = std::make_shared<FakeImuSensor>();
    ImuData model(imu, nullptr);
    model.setMode(4);
    model.setOffset(100);
    EXPECT_EQ(model.mode(), 4);
    EXPECT_EQ(model.offset(), 100);
}

}  // namespace
