// The fisheye streams through the public API: a device from getDevices whose IMU stream aligns
// the clock, four-camera frames from the capture fake reaching the image and keypoint callbacks.
#include "tests/sdk/fisheye_blocks.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/stereo_frames.h"
#include "transport/common/include/stereo_block.h"

#include <wq/fisheye_cameras.h>
#include <wq/imu_sensor.h>
#include <wq/sdk.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace wq::test {
namespace {

// A four-camera frame of 1,536,000 bytes: four 640 × 400 images, then the device-data block
// with frame number n, device time t and one keypoint per camera.
std::vector<uint8_t> fourCameraFrame(uint32_t n, uint64_t t) {
    frames::BlockSpec block;
    block.frameNumber = n;
    block.size = FqSlam::block::kBlockSize4;
    block.deviceTime4 = t;
    block.ranges = {0, 1, 1, 2};
    block.ranges2 = {0, 1, 1, 2};
    block.keypoints = {{0, 11, 12}, {1, 13, 14}};
    block.keypoints2 = {{0, 21, 22}, {1, 23, 24}};
    frames::FrameSpec spec;
    spec.bytes = 1536000;
    spec.slotBytes = 256000;
    spec.block = frames::stereoBlock(block);
    spec.blockOffset = 1024000;
    return frames::stereoFrame(spec);
}

struct Delivered {
    std::mutex mutex;
    std::vector<FisheyeImages> images;
    std::vector<FisheyeKeyPoints<4, 32>> keypoints;
    std::vector<std::int64_t> hostClockUs;  // the host clock at each image delivery
};

class FisheyeEndToEnd : public RegistryFixture {};

TEST_F(FisheyeEndToEnd, FourCameraFramesWithAlignedHostTimes) {
    const int video = capture.addDevice("Nembra vSLAM");
    startDiscovery();
    const auto id = plug("SN-FE-E2E", (1u << 2) | (1u << 1));
    hid.setFlash(id, 0x13, fourFisheyeBlock(1, 4, 0, {ucmFlash(), ucmFlash(0.06f), ucmFlash(0.1f), ucmFlash(0.2f)}));
    pass();
    const auto devices = getDevices(5.0);
    ASSERT_EQ(devices.count("SN-FE-E2E"), 1u);
    const auto device = devices.at("SN-FE-E2E");
    const auto cameras = std::dynamic_pointer_cast<FisheyeCamerasEx>(device->fisheyeCameras());
    ASSERT_TRUE(cameras);

    const FisheyeImages before = cameras->lastImages();
    EXPECT_TRUE(std::isinf(before.hostTimestamp));
    EXPECT_TRUE(before.images.empty());

    Delivered got;
    ASSERT_GE(cameras->registerCallback([&](const FisheyeImages& set) {
        std::lock_guard lock(got.mutex);
        got.images.push_back(set);
        got.hostClockUs.push_back(clock.now_us());
    }), 0);
    ASSERT_GE(cameras->registerKeyPointsCallback([&](const FisheyeKeyPoints<4, 32>& set) {
        std::lock_guard lock(got.mutex);
        got.keypoints.push_back(set);
    }), 0);
    const auto imu = device->imuSensor();
    ASSERT_GE(imu->registerCallback([](const Imu&) {}), 0);
    ASSERT_TRUE(imu->start());

    // One frame after every fourth IMU sample (1 ms apart): the first frames come before ten
    // samples have aligned the device clock.
    constexpr uint32_t kFrames = 8;
    std::vector<uint64_t> frameTimes;
    uint64_t t = 100000;
    for (uint32_t n = 1; n <= kFrames; ++n) {
        ASSERT_NO_FATAL_FAILURE(feedImuSamples(id, t, 4));
        frameTimes.push_back(t - 500);
        capture.pushFrame(video, fourCameraFrame(n, t - 500), 640, 1600);
        ASSERT_TRUE(capture.waitFramesConsumed(video));
    }

    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.images.size(), kFrames);
    ASSERT_EQ(got.keypoints.size(), kFrames);
    double lastHost = -1;
    for (uint32_t i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const FisheyeImages& set = got.images[i];
        EXPECT_EQ(set.id, i + 1);
        EXPECT_EQ(set.edgeTimestampUs, static_cast<std::int64_t>(frameTimes[i]));
        ASSERT_EQ(set.images.size(), 4u);
        // Images in frame order: slots 0, 1, 2, 3 of the frame are positions 0, 1, 3, 2.
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(set.images[c].data.get()[0], frames::patternByte(c * 256000, 256000)) << c;
        }
        const auto& kp = got.keypoints[i];
        EXPECT_EQ(kp.id, i + 1);
        ASSERT_EQ(kp.descriptors[0].size, 1);
        EXPECT_EQ(kp.descriptors[0].keypoints.get()[0], 11.0f);
        EXPECT_EQ(kp.descriptors[2].keypoints.get()[0], 21.0f);
        EXPECT_EQ(kp.descriptors[3].keypoints.get()[0], 23.0f);
        if (i < 2) {
            EXPECT_TRUE(std::isinf(set.hostTimestamp)) << "before ten aligned IMU samples";
        } else {
            ASSERT_TRUE(std::isfinite(set.hostTimestamp));
            EXPECT_GT(set.hostTimestamp, lastHost);
            EXPECT_LE(set.hostTimestamp, got.hostClockUs[i] * 1e-6);
            lastHost = set.hostTimestamp;
        }
    }
    const FisheyeImages last = cameras->lastImages();
    EXPECT_EQ(last.id, kFrames);
    ASSERT_EQ(last.images.size(), 4u);
    EXPECT_EQ(last.images[2].data.get(), got.images.back().images[2].data.get()) << "the packet's pixels, shared";
    imu->stop();
}

}  // namespace
}  // namespace wq::test
