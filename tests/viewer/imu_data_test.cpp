#include "viewer/src/camera_device.h"
#include "viewer/src/imu_axis_data.h"
#include "viewer/src/imu_data.h"

#include "tests/viewer/device_fakes.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVector3D>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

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
// publication announces every vector that changed once, with the latest sample, and nothing when
// no sample changed it. In the event loop the model publishes by itself only while the view is on.
TEST(ImuData, GaugesAreAnnouncedWithTheLatestSampleOnlyWhileTheViewIsOn) {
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

    EXPECT_TRUE(model.publish());
    ASSERT_EQ(accel.count(), 1);
    EXPECT_EQ(accel.first().first().value<QVector3D>(), QVector3D(0.999f, 0.0f, 9.81f));
    EXPECT_EQ(accelZ.count(), 1);
    EXPECT_EQ(gyro.count(), 1);
    EXPECT_FALSE(model.publish());
    imu->samples.send(sample(0.999, 0.0, 9.81));
    EXPECT_FALSE(model.publish());
    EXPECT_EQ(accel.count(), 1);
    EXPECT_EQ(gyro.count(), 1);

    // Switched off, nothing is announced however long the loop runs; switched on, the latest.
    imu->samples.send(sample(1.0, 2.0, 3.0));
    EXPECT_FALSE(accel.wait(200));
    model.control(true);
    ASSERT_TRUE(accel.wait(2000));
    EXPECT_EQ(accel.last().first().value<QVector3D>(), QVector3D(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(gyro.count(), 1);
    // With the view on, a sample that comes after a frame found nothing new is announced too.
    EXPECT_FALSE(accel.wait(100));
    imu->samples.send(sample(4.0, 5.0, 6.0));
    ASSERT_TRUE(accel.wait(2000));
    EXPECT_EQ(accel.last().first().value<QVector3D>(), QVector3D(4.0f, 5.0f, 6.0f));

    model.control(false);
    imu->samples.send(sample(7.0, 8.0, 9.0));
    EXPECT_FALSE(accel.wait(200));
    EXPECT_FLOAT_EQ(model.accel()->z(), 9.0f);
}

// A window whose every render takes 30 ms (injected on its render thread) while the IMU delivers
// 1000 samples at 1 kHz: a gauge bound to the accelerometer is announced at most once per frame
// the window syncs, never several times for one frame, and its last announcement carries the last
// sample.
TEST(ImuData, GaugesAreAnnouncedAtMostOncePerDisplayedFrame) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A window's first OpenGL context makes the uninstrumented software rasteriser keep a few small
    // allocations to the process exit, which the memory pass would read as leaks; and the scene
    // graph's render thread hands its nodes over inside uninstrumented Qt code, whose ordering the
    // thread pass cannot see (it reports the hand-over as a race).
    GTEST_SKIP() << "draws a window; run in the plain build";
#endif
    auto imu = std::make_shared<FakeImuSensor>();
    ImuData model(imu, nullptr);
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("imu", &model);
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.13\nRectangle { width: 10 + imu.accel.x; height: 10; color: \"red\" }",
                      QUrl());
    QQuickWindow window;
    window.resize(64, 16);
    std::unique_ptr<QQuickItem> gauge(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(gauge, nullptr) << component.errorString().toStdString();
    gauge->setParentItem(window.contentItem());
    std::atomic<int> syncs{0};
    QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [&] { ++syncs; }, Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::beforeRendering, &window,
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }, Qt::DirectConnection);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model.control(true);
    QSignalSpy accel(model.accel(), &ImuAxisData::vectorChanged);

    constexpr int kSamples = 1000;
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 1; k <= kSamples; ++k) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * k));
            imu->samples.send(sample(k * 0.01, 0.0, 9.81));
        }
        fed = true;
    });
    const QVector3D last(static_cast<float>(kSamples * 0.01), 0.0f, 9.81f);
    const bool shown = QTest::qWaitFor(
        [&] { return fed && !accel.isEmpty() && accel.last().first().value<QVector3D>() == last; }, 20000);
    feeder.join();
    ASSERT_TRUE(shown);
    // The frame that shows the last announcement.
    const int before = syncs;
    ASSERT_TRUE(QTest::qWaitFor([&] { return syncs > before; }, 5000));
    EXPECT_LE(accel.count(), syncs.load());
    EXPECT_GE(accel.count(), 3) << "the gauge moved while the samples came";
    EXPECT_DOUBLE_EQ(gauge->width(), 10 + last.x());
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
