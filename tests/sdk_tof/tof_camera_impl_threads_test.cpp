// The ToF stream and its RGB-D pairing worker on a device from getDevices while colour, ToF and IMU
// payloads flow: the device object destroyed under them (memory pass), RGB-D callbacks registered
// and removed from two threads at once (thread pass), and the last callback removing itself.
#include "sdk/core/device_impl.h"
#include "sdk/streams/color_camera_impl.h"
#include "sdk/streams/tof_camera_impl.h"

#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/support/hang_guard.h"
#include "tests/support/thread_names.h"

#include <wq/imu_sensor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace wq::test {
namespace {

constexpr uint32_t kTofFeature = 1u << 4;

// A default-family device with colour camera, both calibrations set, the streams and the IMU
// started, and a feeder that sends one IMU sample, one colour and one float ToF frame per round.
class TofPairingDevice : public CameraStreamFixture {
protected:
    std::shared_ptr<Device> device;
    std::atomic<bool> feeding{true};
    std::atomic<bool> feedingImu{true};  // off once the device object let its IMU stream go
    std::atomic<int> rounds{0};
    std::thread feeder;

    void bringUpPairing() {
        device = bringUp("SN-RGBD", kTofFeature | feature::kRgb | feature::kMixed);
        ASSERT_TRUE(device);
        hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, 0x20, 0x00});
        const auto tof = std::dynamic_pointer_cast<TofCameraImpl>(device->tofCamera());
        const auto colour = std::dynamic_pointer_cast<ColorCameraImpl>(device->colorCamera());
        ASSERT_TRUE(tof && colour);
        CalibrationEx tofCalibration;
        PolynomialDistortionCameraModel m;
        m.w = 224, m.h = 172, m.fx = m.fy = 200, m.u0 = 112, m.v0 = 86;
        tofCalibration.pdcm = {m};
        tof->setCalibration({tofCalibration});
        CalibrationEx colourCalibration;
        colourCalibration.pose.translation = {0.0625, 0, 0};  // float-exact, as the flash keeps it
        m.w = 640, m.h = 480, m.fx = m.fy = 500, m.u0 = 320, m.v0 = 240;
        colourCalibration.pdcm = {m};
        colour->setCalibration({colourCalibration});
        ASSERT_TRUE(colour->start());
        ASSERT_TRUE(tof->start());
        ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
        const auto imu = device->imuSensor();
        ASSERT_GE(imu->registerCallback([](const Imu&) {}), 0);
        ASSERT_TRUE(imu->start());
    }

    void startFeeding() {
        feeder = std::thread([this] {
            const Bytes colourFrame(640 * 480 * 3 / 2, 120);
            std::vector<float> metres(224 * 172, 1.25f);
            Bytes depth(metres.size() * 4);
            std::memcpy(depth.data(), metres.data(), depth.size());
            uint64_t t = 300000;
            while (feeding) {
                if (feedingImu) {
                    reports::ImuDefault fields;
                    fields.t0 = static_cast<uint32_t>(t);
                    fields.accel = {0.0f, 0.0f, 1.0f};
                    fields.temperature = 300.0f;
                    hid.inject(id, reports::imuDefault(fields));
                    if (!hid.waitReportsConsumed(id)) return;
                    clock.advance(1000);
                    t += 1000;
                }
                bus.queuePayload(colourFramePayload(static_cast<uint32_t>(t - 300), colourFrame));
                if (!bus.waitCompletionsDelivered() || !clock.step(1ms)) return;
                bus.queuePayload(vsc::withShortHeader(3, static_cast<uint32_t>(t - 200), depth));
                if (!bus.waitCompletionsDelivered() || !clock.step(1ms)) return;
                ++rounds;
            }
        });
    }

    void stopFeeding() {
        feeding = false;
        if (feeder.joinable()) feeder.join();
    }

    void TearDown() override {
        stopFeeding();
        CameraStreamFixture::TearDown();
    }
};

using TofLifetime = TofPairingDevice;

// The device object releases the ToF stream while frames flow and the worker pairs: once it is gone
// no RGB-D callback runs again.
TEST_F(TofLifetime, StreamReleasedWhileTheWorkerPairsRunsNothingAfterwards) {
    ASSERT_NO_FATAL_FAILURE(bringUpPairing());
    std::atomic<int> paired{0};
    std::atomic<bool> gone{false};
    std::atomic<int> afterDestruction{0};
    std::weak_ptr<TofCamera> tofWeak;
    {
        const auto tof = device->tofCamera();
        tofWeak = tof;
        ASSERT_GE(tof->registerColorDepthImageCallback([&](const DepthColorImage& image) {
            if (gone) ++afterDestruction;
            if (image.width == 224) ++paired;
        }),
                  0);
    }
    startFeeding();
    ASSERT_TRUE(eventually([&] { return paired.load() >= 3; }));
    feedingImu = false;
    const int cleared = rounds.load();
    ASSERT_TRUE(eventually([&] { return rounds.load() >= cleared + 2; }));
    std::dynamic_pointer_cast<DeviceImpl>(device)->clear();
    EXPECT_TRUE(eventually([&] { return tofWeak.expired(); }));
    gone = true;
    const int after = rounds.load();
    EXPECT_TRUE(eventually([&] { return rounds.load() >= after + 5; }));
    stopFeeding();
    EXPECT_EQ(afterDestruction.load(), 0);
}

using TofThreads = TofPairingDevice;

// Two threads register and remove RGB-D callbacks while frames flow; a callback held throughout
// keeps receiving, and removing it at the end ends the worker.
TEST_F(TofThreads, CallbacksComeAndGoFromTwoThreadsWhileFramesFlow) {
    ASSERT_NO_FATAL_FAILURE(bringUpPairing());
    const auto tof = device->tofCamera();
    std::atomic<int> kept{0};
    const int keeper = tof->registerColorDepthImageCallback([&](const DepthColorImage&) { ++kept; });
    ASSERT_GE(keeper, 0);
    startFeeding();
    std::atomic<int> failures{0};
    const auto churn = [&] {
        for (int k = 0; k < 40; ++k) {
            const int id = tof->registerColorDepthImageCallback([](const DepthColorImage&) {});
            if (id < 0 || !tof->unregisterColorDepthImageCallback(id)) ++failures;
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const int before = kept.load();
    EXPECT_TRUE(eventually([&] { return kept.load() > before + 2; })) << "the kept callback still receives";
    EXPECT_TRUE(tof->unregisterColorDepthImageCallback(keeper));
    EXPECT_FALSE(tof->unregisterColorDepthImageCallback(keeper)) << "unknown id";
    stopFeeding();
}

// The last RGB-D callback removes itself from inside its own call: the removal returns (the worker
// cannot end itself from its own thread, so it stays idle), a new callback is served by it, and
// removing that one from outside ends the worker.
TEST_F(TofThreads, LastCallbackRemovingItselfLeavesTheWorkerForTheNext) {
    ASSERT_NO_FATAL_FAILURE(bringUpPairing());
    const auto tof = device->tofCamera();
    std::atomic<int> selfId{-1};
    std::atomic<int> calls{0};
    std::atomic<int> removed{0};  // 1: removed, 2: refused
    selfId = tof->registerColorDepthImageCallback([&](const DepthColorImage&) {
        if (calls++ > 0) return;
        removed = tof->unregisterColorDepthImageCallback(selfId) ? 1 : 2;
    });
    ASSERT_GE(selfId.load(), 0);
    startFeeding();
    ASSERT_TRUE(eventually([&] { return removed.load() != 0; })) << "the removal returned";
    EXPECT_EQ(removed.load(), 1);
    const int after = rounds.load();
    ASSERT_TRUE(eventually([&] { return rounds.load() >= after + 3; }));
    EXPECT_EQ(calls.load(), 1) << "no call after the removal";
    std::atomic<int> next{0};
    const int nextId = tof->registerColorDepthImageCallback([&](const DepthColorImage&) { ++next; });
    ASSERT_GE(nextId, 0);
    EXPECT_TRUE(eventually([&] { return next.load() >= 2; })) << "the idle worker serves the next callback";
    EXPECT_TRUE(tof->unregisterColorDepthImageCallback(nextId));
    EXPECT_TRUE(threadEnded("wq_tof_color")) << "removed from outside, the worker ended";
    stopFeeding();
}

}  // namespace
}  // namespace wq::test
