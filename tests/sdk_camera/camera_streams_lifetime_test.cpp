// Colour and eye-tracking stream objects destroyed while their frames flow on the publisher
// thread: nothing of theirs runs once they are gone (for the memory pass: a delivery into a
// destroyed object is a use after free).
#include "sdk/core/device_impl.h"
#include "sdk/streams/color_camera_impl.h"
#include "sdk/streams/eyetracking_impl.h"

#include "tests/support/hang_guard.h"
#include "tests/sdk_camera/camera_stream_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wq::test {
namespace {

// Calls of one stream's callback, and those that came after the stream object was gone.
struct Calls {
    std::atomic<bool> gone{false};
    std::atomic<int> afterDestruction{0};
    std::atomic<int> count{0};
    void add() {
        if (gone) ++afterDestruction;
        ++count;
    }
};

using CameraStreamsLifetime = CameraStreamFixture;

// The device object releases its colour and eye-tracking streams while frames flow; once each is
// destroyed (its last reference may be held by the publisher thread for one delivery) no callback
// of it runs again.
TEST_F(CameraStreamsLifetime, StreamsReleasedWhileFramesFlowRunNothingAfterwards) {
    const auto device = bringUp("SN-LIFE", feature::kRgb | feature::kEyetracking | feature::kMixed);
    ASSERT_TRUE(device);
    Calls colourCalls;
    Calls eyeCalls;
    std::weak_ptr<ColorCamera> colourWeak;
    std::weak_ptr<EyetrackingCamera> eyesWeak;
    {
        const auto colour = device->colorCamera();
        const auto eyes = device->eyetracking();
        ASSERT_TRUE(colour && eyes);
        colourWeak = colour;
        eyesWeak = eyes;
        ASSERT_GE(colour->registerCallback([&](const ColorImage&) { colourCalls.add(); }), 0);
        ASSERT_GE(eyes->registerCallback([&](const EyetrackingImage&) { eyeCalls.add(); }), 0);
        ASSERT_TRUE(colour->start());
        ASSERT_TRUE(eyes->start());
    }
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());

    // The feeder alternates colour and eye frames, one publisher pass each, until told to stop.
    std::atomic<bool> feeding{true};
    std::atomic<int> delivered{0};
    std::thread feeder([&] {
        vsc::Header header;
        header.kind = 1;
        header.wordA = 2;
        header.wordC = 64;
        header.wordD = 48;
        const Bytes colourFrame = vsc::withHeader(header, Bytes(64 * 48 * 3 / 2, 9));
        const Bytes eyeFrame = vsc::withShortHeader(7, 5, Bytes(320000, 4));
        while (feeding) {
            bus.queuePayload(delivered % 2 == 0 ? colourFrame : eyeFrame);
            if (!bus.waitCompletionsDelivered() || !clock.step(1ms)) break;
            ++delivered;
        }
    });
    const auto waitDelivered = [&](int count) { return eventually([&] { return delivered.load() >= count; }); };
    ASSERT_TRUE(waitDelivered(6));
    EXPECT_GE(colourCalls.count.load(), 1);
    EXPECT_GE(eyeCalls.count.load(), 1);

    std::dynamic_pointer_cast<DeviceImpl>(device)->clear();
    EXPECT_FALSE(device->colorCamera());
    EXPECT_TRUE(eventually([&] { return colourWeak.expired() && eyesWeak.expired(); }));
    colourCalls.gone = true;
    eyeCalls.gone = true;
    const int after = delivered.load();
    EXPECT_TRUE(waitDelivered(after + 10));
    feeding = false;
    feeder.join();
    EXPECT_EQ(colourCalls.afterDestruction.load(), 0);
    EXPECT_EQ(eyeCalls.afterDestruction.load(), 0);
}

}  // namespace
}  // namespace wq::test
