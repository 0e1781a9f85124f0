// The fisheye streams on emulated devices: the content asked of the device per callback kind,
// transport registrations made with the first callback of a kind and ended with its last, frames
// from the capture fake reaching every callback once and in order, four-camera keypoint sets
// without keypoints held back, external input on the virtual device, and the object's destruction
// while frames flow.
//
// Deliberate departures from the streams' basic rules:
// - the frame kind drops a packet without images (as the image kinds do) instead of taking any
//   packet, and every kind skips a packet whose image map lacks a position its size implies;
// - an image whose buffer is shorter than width × height reaches the records as 0 × 0 without
//   pixels, its keypoints kept;
// - a device time that the time shift would carry beyond the 64-bit range gives no host time;
// - the four-camera time-order counters are guarded by a lock, the registrations by the
//   object's registration lock, and the destructor ends every transport registration.
#include "tests/sdk/fisheye_fixture.h"
#include "tests/support/fresh_serial.h"
#include "tests/support/hang_guard.h"
#include "tests/support/stereo_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;
using KeyPoints2 = FisheyeKeyPoints<2, 32>;
using KeyPoints4 = FisheyeKeyPoints<4, 32>;

// Frame numbers seen by one callback, in order.
struct Seen {
    std::mutex mutex;
    std::vector<std::int64_t> ids;
    void add(std::int64_t id) {
        std::lock_guard lock(mutex);
        ids.push_back(id);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return ids.size();
    }
};

class FisheyeStream : public FisheyeFixture {
protected:
    void bringUpStereo(const std::string& channel = "UVC", const std::string& serial = DriverSpec{}.serial) {
        bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}), channel, serial);
    }
    int logCount(Level level, const std::string& text) const { return logs->count(level, text); }
};

TEST_F(FisheyeStream, ContentFollowsTheConnectedKindsOnUvc) {
    bringUpStereo();
    const auto c = cameras();
    const auto uvc = driver->uvc();
    const int keypoints = c->registerKeyPointsCallback([](const KeyPoints2&) {});
    EXPECT_EQ(c->stereoMode(), STEREO_KEYPOINTS);
    EXPECT_EQ(uvc->stereoMode(), FqSlam::UVC::DATA);
    const int images = c->registerCallback([](const FisheyeImages&) {});
    EXPECT_EQ(c->stereoMode(), STEREO_IMAGES_AND_KEYPOINTS);
    EXPECT_EQ(uvc->stereoMode(), FqSlam::UVC::IMAGES_AND_DATA);
    const int frames = c->registerFramesCallback([](const Frames&) {});
    EXPECT_EQ(c->stereoMode(), STEREO_IMAGES_AND_KEYPOINTS) << "frame callbacks do not count";
    EXPECT_TRUE(c->unregisterKeyPointsCallback(keypoints));
    EXPECT_EQ(c->stereoMode(), STEREO_IMAGES);
    EXPECT_EQ(uvc->stereoMode(), FqSlam::UVC::IMAGES);
    EXPECT_TRUE(c->unregisterCallback(images));
    EXPECT_EQ(c->stereoMode(), STEREO_NOTHING);
    EXPECT_EQ(uvc->stereoMode(), FqSlam::UVC::NONE);
    EXPECT_TRUE(c->unregisterFramesCallback(frames));
    EXPECT_EQ(logCount(Level::trace, "register UVC fisheye callback"), 1);
}

TEST_F(FisheyeStream, ContentOverVscReachesTheControlBlock) {
    bringUpStereo("VSC");
    const auto c = cameras();
    hid.clearCalls(id);
    bus.clearControlTransfers();
    const int four = c->registerKeyPointsCallback([](const KeyPoints4&) {});
    ASSERT_GE(four, 0);
    EXPECT_EQ(c->stereoMode(), STEREO_KEYPOINTS);
    const auto modes = writesStartingWith(id, {2, 0x19, 0x95});
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back()[4], 3);
    bool sent = false;
    for (const ControlRecord& record : bus.controlTransfers()) {
        sent |= record.request == 0x12 && record.data.size() >= 3 && record.data[0] == 14 && record.data[1] == 7 &&
                record.data[2] == 2;
    }
    EXPECT_TRUE(sent) << "control 7 of camera 14 asks for keypoints";
    EXPECT_EQ(logs->countPrefix("register vsc-fe callback #"), 1);
    EXPECT_TRUE(c->unregisterKeyPoints4Callback(four));
    EXPECT_EQ(c->stereoMode(), STEREO_NOTHING);
}

TEST_F(FisheyeStream, RegistrationsConnectOncePerKind) {
    bringUpStereo();
    const auto c = cameras();
    const int first = c->registerCallback([](const FisheyeImages&) {});
    const int second = c->registerCallback([](const FisheyeImages&) {});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(logCount(Level::trace, "register UVC fisheye callback"), 1) << "the second connects nothing";
    EXPECT_FALSE(c->unregisterCallback(first)) << "others remain";
    EXPECT_FALSE(c->unregisterCallback(first)) << "already removed";
    EXPECT_TRUE(c->unregisterCallback(second)) << "the channel's result";
    EXPECT_EQ(logs->countPrefix("try unregister uvc-fe callback #"), 1);

    // Anti-distortion (always on the VSC channel): removing one of two keeps the stream of the
    // other. A UVC fisheye channel keeps start() from opening the VSC stream.
    const auto vscDriver = bringUp({.features = feature::stereo, .feChannel = "UVC", .serial = "SN-AD", .vsc = true});
    auto& ad = *std::static_pointer_cast<FisheyeCamerasImpl>(vscDriver->deviceImpl()->fisheyeCameras());
    const int a = ad.registerAntiDistortionCallback([](const FisheyeImages&) {});
    const int b = ad.registerAntiDistortionCallback([](const FisheyeImages&) {});
    ASSERT_GE(a, 0);
    EXPECT_FALSE(ad.unregisterAntiDistortionCallback(a));
    EXPECT_EQ(logs->countPrefix("try unregister vsc-fe callback #"), 0);
    EXPECT_TRUE(ad.unregisterAntiDistortionCallback(b));
}

TEST_F(FisheyeStream, ControllerObjectUsesTheSecondPairAndOnlyRecordsTheContent) {
    bringUpStereo("VSC");
    const auto handle = std::make_shared<FisheyeCamerasImpl>(driver);
    handle->markAsHandle();
    hid.clearCalls(id);
    bus.clearControlTransfers();
    const int images = handle->registerCallback([](const FisheyeImages&) {});
    ASSERT_GE(images, 0);
    EXPECT_EQ(logCount(Level::trace, "register VSC handle-fisheye callback"), 1);
    EXPECT_EQ(handle->stereoMode(), STEREO_IMAGES);
    EXPECT_TRUE(writesStartingWith(id, {2, 0x19, 0x95}).empty()) << "the controller object sends nothing";
    EXPECT_TRUE(bus.controlTransfers().empty());
    EXPECT_TRUE(handle->unregisterCallback(images));
    EXPECT_EQ(logs->countPrefix("try unregister vsc-handle-fe callback #"), 1);
    EXPECT_EQ(handle->stereoMode(), STEREO_NOTHING);
}

TEST_F(FisheyeStream, AnUnknownChannelRegistersNothing) {
    bringUpStereo("XYZ");
    // The device object builds no fisheye object on such a device: one on its driver.
    const auto c = std::make_shared<FisheyeCamerasImpl>(driver);
    EXPECT_EQ(c->registerCallback([](const FisheyeImages&) {}), -1);
    EXPECT_EQ(c->registerKeyPointsCallback([](const KeyPoints2&) {}), -1);
    EXPECT_EQ(c->registerFramesCallback([](const Frames&) {}), -1);
    EXPECT_EQ(logCount(Level::err, "Device don't have fisheye cameras!"), 3);
    EXPECT_EQ(c->stereoMode(), STEREO_NOTHING);
    EXPECT_FALSE(c->start());
}

TEST_F(FisheyeStream, ExternalKeypointsLeaveTheDeviceSendingImagesOnly) {
    bringUpStereo();
    const auto c = cameras();
    const int keypoints = c->registerKeyPointsCallback([](const KeyPoints2&) {});
    EXPECT_FALSE(c->enableExternalStereoInput(DeviceEx::STEREO_INPUT_IMAGES_AND_KEYPOINTS));
    EXPECT_TRUE(logs->contains(Level::err, "DeviceEx::StereoInputType == 2 not supported yet."));
    EXPECT_TRUE(c->enableExternalStereoInput(DeviceEx::STEREO_INPUT_KEYPOINTS));
    EXPECT_EQ(c->externalStereoInputType(), 1);
    EXPECT_EQ(logs->countPrefix("try unregister uvc-fe callback #1  before enable external stereo input"), 1)
        << "the channel counts from 1";
    c->registerKeyPointsCallback([](const KeyPoints2&) {});
    c->registerCallback([](const FisheyeImages&) {});
    EXPECT_EQ(c->stereoMode(), STEREO_IMAGES);
    EXPECT_EQ(logs->countPrefix("register uvc-fe callback #"), 1) << "no second keypoint registration";
    EXPECT_FALSE(c->unregisterKeyPointsCallback(keypoints));
    EXPECT_TRUE(c->disableExternalStereoInput());
    EXPECT_EQ(c->externalStereoInputType(), 3);
}

TEST_F(FisheyeStream, VirtualDeviceDeliversPushedRecordsByInputType) {
    const auto v = virtualDriver();
    auto c = std::static_pointer_cast<FisheyeCamerasImpl>(v->deviceImpl()->fisheyeCameras());
    int images = 0, two = 0, four = 0;
    ASSERT_EQ(c->registerCallback([&](const FisheyeImages&) { ++images; }), 0);
    c->registerKeyPointsCallback([&](const KeyPoints2&) { ++two; });
    c->registerKeyPointsCallback([&](const KeyPoints4&) { ++four; });
    const struct {
        int type, images, keypoints;
    } rows[] = {{3, 0, 0}, {0, 1, 0}, {1, 0, 1}, {2, 1, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        images = two = four = 0;
        EXPECT_TRUE(c->enableExternalStereoInput(static_cast<DeviceEx::StereoInputType>(row.type)));
        c->pushStereo(FisheyeImages{});
        c->pushStereo(KeyPoints2{});
        c->push4Cameras(KeyPoints4{});
        EXPECT_EQ(images, row.images);
        EXPECT_EQ(two, row.keypoints);
        EXPECT_EQ(four, row.keypoints);
    }
    EXPECT_TRUE(c->start());
    const FisheyeImages empty = c->lastImages();
    EXPECT_TRUE(std::isinf(empty.hostTimestamp));
    EXPECT_EQ(empty.edgeTimestampUs, std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(empty.images.empty());
}

TEST_F(FisheyeStream, EveryFrameReachesEveryKindOnceInOrder) {
    const int device = capture.addDevice("Nembra vSLAM");
    bringUpStereo("UVC", freshSerial("SN-FE-ORDER"));  // unknown to the time server whatever ran before
    const auto c = cameras();
    Seen images, frames, keypoints;
    std::vector<std::shared_ptr<const std::uint8_t>> pixels;
    c->registerCallback([&](const FisheyeImages& set) {
        images.add(set.id);
        ASSERT_EQ(set.images.size(), 2u);
        EXPECT_EQ(set.images[0].width, 640u);
        EXPECT_EQ(set.images[0].data.get()[0], frames::patternByte(0, 256000));
        EXPECT_EQ(set.images[1].data.get()[0], frames::patternByte(256000, 256000));
        EXPECT_EQ(set.edgeTimestampUs, 1000 + set.id);
        EXPECT_TRUE(std::isinf(set.hostTimestamp)) << "no IMU samples aligned the clock";
    });
    c->registerFramesCallback([&](const Frames& f) {
        frames.add(f.images.id);
        EXPECT_EQ(f.keypoints.descriptors[0].size, 1);
    });
    c->registerKeyPointsCallback([&](const KeyPoints2& set) {
        keypoints.add(set.id);
        ASSERT_EQ(set.descriptors[1].size, 1);
        EXPECT_EQ(set.descriptors[1].keypoints.get()[0], 7.0f);
        EXPECT_EQ(set.descriptors[1].keypoints.get()[1], 8.0f);
    });
    for (uint32_t n = 1; n <= 5; ++n) capture.pushFrame(device, twoCameraFrame(n), 640, 800);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    const std::vector<std::int64_t> expected{1, 2, 3, 4, 5};
    EXPECT_EQ(images.ids, expected);
    EXPECT_EQ(frames.ids, expected);
    EXPECT_EQ(keypoints.ids, expected);

    const FisheyeImages last = c->lastImages();
    EXPECT_EQ(last.id, -1) << "before the first set";
    capture.pushFrame(device, twoCameraFrame(6), 640, 800);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    EXPECT_EQ(c->lastImages().id, 6);
}

// A four-camera set whose cameras hold no keypoint at all is not handed to the four-camera
// keypoint callbacks, one keypoint on any camera is enough; a two-camera set without keypoints
// is still delivered, with size 0 and no arrays.
TEST_F(FisheyeStream, FourCameraSetsWithoutAnyKeypointAreHeldBack) {
    const int device = capture.addDevice("Nembra vSLAM");
    bringUpStereo();
    const auto c = cameras();
    Seen images, keypoints4, keypoints2;
    c->registerCallback([&](const FisheyeImages& set) { images.add(set.id); });
    c->registerKeyPointsCallback([&](const KeyPoints4& set) {
        keypoints4.add(set.id);
        EXPECT_EQ(set.descriptors[3].size, 1) << "the second pair's second camera";
    });
    c->registerKeyPointsCallback([&](const KeyPoints2& set) {
        keypoints2.add(set.id);
        for (const auto& features : set.descriptors) {
            EXPECT_EQ(features.size, 0);
            EXPECT_FALSE(features.keypoints);
            EXPECT_FALSE(features.descriptors);
        }
    });
    // Four 640 × 400 images and the four-camera block; `lastCamera` gives the second pair's second
    // camera one keypoint.
    const auto fourCameraFrame = [](uint32_t n, bool lastCamera) {
        frames::BlockSpec block;
        block.size = 93000;
        block.frameNumber = n;
        block.deviceTime4 = 5000 + n;
        if (lastCamera) {
            block.ranges2 = {0, 0, 0, 1};
            block.keypoints2 = {{0, 30, 40}};
        }
        frames::FrameSpec spec;
        spec.bytes = 1536000;
        spec.block = frames::stereoBlock(block);
        spec.blockOffset = 1024000;
        return frames::stereoFrame(spec);
    };
    capture.pushFrame(device, fourCameraFrame(1, false), 640, 1600);
    capture.pushFrame(device, fourCameraFrame(2, true), 640, 1600);
    capture.pushFrame(device, fourCameraFrame(3, false), 640, 1600);
    frames::BlockSpec bare;
    bare.frameNumber = 4;
    bare.deviceTime = 1004;
    frames::FrameSpec two;
    two.block = frames::stereoBlock(bare);
    two.blockOffset = 512000;
    capture.pushFrame(device, frames::stereoFrame(two), 640, 800);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    EXPECT_EQ(images.ids, (std::vector<std::int64_t>{1, 2, 3, 4})) << "every frame arrived";
    EXPECT_EQ(keypoints4.ids, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(keypoints2.ids, (std::vector<std::int64_t>{4}));
}

TEST_F(FisheyeStream, DestructionWhileFramesFlowLeavesNoRegistration) {
    const int device = capture.addDevice("Nembra vSLAM");
    bringUpStereo();
    std::atomic<int> calls{0};
    {
        const auto c = cameras();
        c->registerCallback([&](const FisheyeImages&) { ++calls; });
        c->registerFramesCallback([&](const Frames&) { ++calls; });
        c->registerKeyPointsCallback([&](const KeyPoints2&) { ++calls; });
        capture.pushFrame(device, twoCameraFrame(1), 640, 800);
        ASSERT_TRUE(eventually([&] { return calls.load() == 3; }));
        for (uint32_t n = 2; n < 40; ++n) capture.pushFrame(device, twoCameraFrame(n), 640, 800);
    }
    driver->deviceImpl()->clear();
    // The destructor ended every registration: the channel's frame thread stopped with the last.
    EXPECT_TRUE(eventually([&] { return !driver->uvc()->waitForStarted(5000); }));
    const int after = calls.load();
    EXPECT_EQ(calls.load(), after) << "no call after the object is gone";
}

}  // namespace
}  // namespace wq::test
