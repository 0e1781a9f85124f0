// The detector (with its 3-D box holders on both cameras) and the pixel lookup destroyed while CNN
// results, ToF and colour frames flow on the publisher thread: nothing of theirs runs once they
// are gone (for the memory pass: a delivery into a destroyed object is a use after free).
#include "sdk/core/device_impl.h"

#include "tests/sdk_lifting/lifting_device_fixture.h"

#include <wq/object_detector.h>
#include <wq/rgb_pixel_pose_with_tof.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace wq::test {
namespace {

using namespace lifting;

using LiftingStreamsLifetime = LiftingDeviceFixture;

TEST_F(LiftingStreamsLifetime, DetectorAndLookupReleasedWhileResultsAndFramesFlowRunNothingAfterwards) {
    ASSERT_NO_FATAL_FAILURE(bringUpDevice(feature::kRgb | kCnn));
    std::atomic<bool> detectorGone{false};
    std::atomic<int> results{0};
    std::atomic<int> cornersSeen{0};
    std::atomic<int> afterDestruction{0};
    std::weak_ptr<ObjectDetector> detectorWeak;
    {
        const auto detector = device->objectDetector();
        ASSERT_TRUE(detector);
        detectorWeak = detector;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool set = detector->setDescriptor(folder.write("d.json", R"({"version": 1, "type": "tensorflow",
            "classes": ["box"], "source": "left", "flip_stereo": false, "enable_3dbbox": true, "3dbbox_z": [0.3]})"));
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(set);
        ASSERT_GE(detector->registerCallback([&](const std::vector<Object>& objects) {
            if (detectorGone) ++afterDestruction;
            ++results;
            if (!objects.empty() && objects[0].keypoints.size() == 8) ++cornersSeen;
        }),
                  0);
        ASSERT_GE(detector->registerCnnRawCallback([&](const std::shared_ptr<CnnRawWrapper>&) {
            if (detectorGone) ++afterDestruction;
        }),
                  0);
        ASSERT_TRUE(detector->start());
    }
    auto lookup = std::make_unique<RgbPixelPoseWithTof>(device);
    ASSERT_NO_FATAL_FAILURE(alignClock());

    // The feeder sends a ToF frame, a colour frame and a CNN result in turn, one publisher pass
    // each, until told to stop.
    std::atomic<bool> feeding{true};
    std::atomic<int> delivered{0};
    std::thread feeder([&] {
        std::vector<float> wall(std::size_t(kTofWidth) * kTofHeight, 1.0f);
        Bytes tofData(wall.size() * 4);
        std::memcpy(tofData.data(), wall.data(), tofData.size());
        vsc::Header header;
        header.kind = 1;
        header.wordA = 2;
        header.wordC = kColourWidth;
        header.wordD = kColourHeight;
        std::vector<float> values = cnn::boxList({{0, 0, 0.75f, 0.375f, 0.375f, 0.5625f, 0.59375f}});
        values.resize(700, 0.0f);
        const Bytes payloads[] = {vsc::withShortHeader(3, 1000, tofData),
                                  vsc::withHeader(header, Bytes(std::size_t(kColourWidth) * kColourHeight * 3 / 2, 9)),
                                  cnn::cnnPayload(values, 1400, 1000)};
        while (feeding) {
            bus.queuePayload(payloads[delivered % 3]);
            if (!bus.waitCompletionsDelivered() || !clock.step(1ms)) break;
            ++delivered;
        }
    });
    const auto waitDelivered = [&](int count) { return eventually([&] { return delivered.load() >= count; }); };
    ASSERT_TRUE(waitDelivered(12));
    EXPECT_GE(cornersSeen.load(), 1) << "the holders were set up and boxes lifted";
    std::array<double, 3> position{};
    EXPECT_TRUE(lookup->getRgbPixel3dPoseAt(position, -1, {320, 240}, 3.0));

    lookup.reset();
    ASSERT_TRUE(waitDelivered(delivered.load() + 6));
    std::dynamic_pointer_cast<DeviceImpl>(device)->clear();
    EXPECT_FALSE(device->objectDetector());
    EXPECT_TRUE(eventually([&] { return detectorWeak.expired(); }));
    detectorGone = true;
    const int after = delivered.load();
    EXPECT_TRUE(waitDelivered(after + 12));
    feeding = false;
    feeder.join();
    EXPECT_EQ(afterDestruction.load(), 0);
    EXPECT_GE(results.load(), 3);
}

}  // namespace
}  // namespace wq::test
