// The eye-tracking streams: kind-7 frames split into two half images end to end (one subscription
// per registration), the exposure and LED blocks, frames the converter refuses, and the gaze, iris
// and gaze-calibration placeholders.
#include "sdk/streams/eyetracking_impl.h"

#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/vsc/collector.h"
#include "transport/common/include/stream_records.h"

#include <wq/eyetracking.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wq::test {
namespace {

constexpr uint32_t kEyeDevice = feature::kEyetracking | feature::kRgb | feature::kMixed;

class EyetrackingDevice : public CameraStreamFixture {
protected:
    std::shared_ptr<Device> device;
    std::shared_ptr<EyetrackingCamera> eyes;

    void bringUpEyes(uint32_t features = kEyeDevice) {
        device = bringUp("SN-ET", features);
        ASSERT_TRUE(device);
        eyes = device->eyetracking();
    }
};

// Payloads of 320,000 (400 × 800) and 614,400 (640 × 960) bytes arrive as two images holding the
// payload's halves; a payload of a length the channel does not know, between them, is dropped with
// its line. Two registrations of one function are two subscriptions: two deliveries per frame.
TEST_F(EyetrackingDevice, FramesArriveAsTwoHalvesOncePerRegistration) {
    ASSERT_NO_FATAL_FAILURE(bringUpEyes());
    ASSERT_TRUE(eyes);
    Collector<EyetrackingImage> frames;
    const auto slot = frames.slot();
    const int first = eyes->registerCallback(slot);
    const int second = eyes->registerCallback(slot);
    EXPECT_GE(first, 0);
    EXPECT_NE(first, second);
    bus.clearControlTransfers();
    ASSERT_TRUE(eyes->start());
    EXPECT_EQ(requests(), (std::vector<Request>{{0x43, 0x01, 0x0200, 12, vsc::probe(1, 1, 333333)}}));
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());

    const Bytes small = vsc::pattern(320000, 3);
    const Bytes large = vsc::pattern(614400, 9);
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(7, 1111, small)));
    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(7, 1112, Bytes(1000, 1))));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Invalid ET_DATA length: 1000"), std::string::npos) << errors;
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(7, 1113, large)));

    const auto got = frames.values();
    ASSERT_EQ(got.size(), 4u);
    const struct {
        const Bytes* payload;
        std::size_t width, height;
        int64_t time;
    } expected[] = {{&small, 400, 800, 1111}, {&large, 640, 960, 1113}};
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& e = expected[k / 2];
        const EyetrackingImage& image = got[k];
        EXPECT_EQ(image.edgeTimestampUs, e.time);
        EXPECT_TRUE(std::isinf(image.hostTimestamp)) << "no IMU alignment";
        ASSERT_EQ(image.images.size(), 2u);
        const std::size_t half = e.width * e.height / 2;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(image.images[i].width, e.width);
            EXPECT_EQ(image.images[i].height, e.height / 2);
            ASSERT_TRUE(image.images[i].data);
            EXPECT_EQ(std::memcmp(image.images[i].data.get(), e.payload->data() + i * half, half), 0);
        }
    }
    EXPECT_NE(got[0].images[0].data.get(), got[1].images[0].data.get()) << "each subscription its own copy";
    EXPECT_TRUE(eyes->unregisterCallback(first));
    EXPECT_FALSE(eyes->unregisterCallback(first));
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(7, 1114, small)));
    EXPECT_EQ(frames.size(), 5u) << "the other registration still delivers";
    releaseChannelPauses();
    EXPECT_TRUE(eyes->stop());
}

// Exposure times × 10 in the two int32 slots; the LED blocks of both eyes 10 ms apart; refusals send
// nothing.
TEST_F(EyetrackingDevice, ExposureAndLedBlocks) {
    ASSERT_NO_FATAL_FAILURE(bringUpEyes());
    bus.clearControlTransfers();
    EXPECT_TRUE(eyes->setExposure(1, 2.55f, 1, 3.0f));
    EXPECT_EQ(requests(), std::vector<Request>{cameraControl(12, {12, 1, 1, 1, 25, 0, 0, 0, 1, 30, 0, 0, 0})});

    bus.clearControlTransfers();
    const std::size_t sleepsBefore = clock.sleeps().size();
    EXPECT_TRUE(eyes->setLedBrighness(2, 10, 20));
    const auto sleeps = clock.sleeps();
    EXPECT_EQ(std::count(sleeps.begin() + static_cast<std::ptrdiff_t>(sleepsBefore), sleeps.end(), 10ms), 1)
        << "10 ms between the two blocks";
    EXPECT_EQ(requests(),
              (std::vector<Request>{cameraControl(12, {12, 3, 0, 10, 20}), cameraControl(12, {12, 3, 1, 10, 20})}));
    bus.clearControlTransfers();
    EXPECT_TRUE(eyes->setLedBrighness(1, 5, 6));
    EXPECT_EQ(requests(), std::vector<Request>{cameraControl(12, {12, 3, 1, 5, 6})});

    bus.clearControlTransfers();
    EXPECT_FALSE(eyes->setLedBrighness(3, 10, 20));
    EXPECT_FALSE(eyes->setExposure(1, std::nanf(""), 1, 3.0f));
    EXPECT_FALSE(eyes->setExposure(1, 2.0f, 1, 3.0e8f)) << "× 10 leaves int32";
    EXPECT_FALSE(eyes->setExposure(1, -std::numeric_limits<float>::infinity(), 1, 1.0f));
    EXPECT_TRUE(requests().empty());
}

// Frames the converter refuses: no bytes, width or height 0, an odd height, fewer bytes than
// width × height.
TEST(EyetrackingPackets, MalformedFramesAreDroppedWithTheirLine) {
    const auto packet = [](uint32_t width, uint32_t height, uint32_t bytes) {
        FqSlam::eyetracking p;
        p.width = width;
        p.height = height;
        p.dataSize = bytes;
        if (bytes > 0) p.data = FqSlam::ByteBuffer(new uint8_t[bytes](), std::default_delete<uint8_t[]>());
        return p;
    };
    const struct {
        const char* name;
        FqSlam::eyetracking p;
        bool delivered;
    } cases[] = {{"good", packet(4, 6, 24), true},     {"empty", packet(4, 6, 0), false},
                 {"noWidth", packet(0, 6, 24), false}, {"oddHeight", packet(4, 5, 20), false},
                 {"short", packet(4, 6, 23), false},   {"wideOverflow", packet(0xFFFFFFFF, 2, 24), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs(log::getLogger());
        detail::RateLimitedLog errors;
        const auto image = detail::eyetrackingImageFromPacket(c.p, nullptr, "SN", errors);
        EXPECT_EQ(image.has_value(), c.delivered);
        EXPECT_EQ(logs.count(spdlog::level::err, "Cannot get eyetracking images"), c.delivered ? 0 : 1);
    }
}

// The gaze stream starts the device's eye cameras once; its stop leaves them running and answers
// false; without eye tracking its start fails.
TEST_F(EyetrackingDevice, GazeStreamStartsTheEyeCamerasOnce) {
    ASSERT_NO_FATAL_FAILURE(bringUpEyes());
    const auto gaze = device->gaze();
    ASSERT_TRUE(gaze);
    releaseChannelPauses();
    bus.clearControlTransfers();
    logs->clear();
    EXPECT_TRUE(gaze->start());
    EXPECT_TRUE(gaze->start());
    EXPECT_TRUE(logs->contains(spdlog::level::info, "start already called"));
    EXPECT_EQ(requests().size(), 1u) << "one eye-tracking start";
    EXPECT_FALSE(gaze->stop());
    const int id = gaze->registerCallback([](const WQ_ET_EYE_DATA_EX&) {});
    EXPECT_GE(id, 0);
    EXPECT_FALSE(gaze->unregisterCallback(id)) << "nothing is removed";
    m_gazeCallback.clear();
}

TEST_F(EyetrackingDevice, GazeStartWithoutEyeTrackingFails) {
    ASSERT_NO_FATAL_FAILURE(bringUpEyes(feature::kRgb | feature::kMixed));
    EXPECT_FALSE(eyes);
    logs->clear();
    EXPECT_FALSE(device->gaze()->start());
    EXPECT_TRUE(logs->contains(spdlog::level::err, "no eyetracking support"));
}

TEST(GazeAndIris, PlaceholdersGiveTheirFixedResults) {
    GazeDataImpl gaze(nullptr);
    EXPECT_EQ(gaze.configPath(), "/sdcard");
    gaze.setConfigPath("/data/eyes");
    EXPECT_EQ(gaze.configPath(), "/data/eyes/");
    gaze.setConfigPath("/data/");
    EXPECT_EQ(gaze.configPath(), "/data/");
    gaze.setConfigPath("");
    EXPECT_EQ(gaze.configPath(), "/");

    IrisDataImpl iris(nullptr);
    EXPECT_EQ(iris.configPath(), "/sdcard/");
    iris.setConfigPath("/iris");
    EXPECT_EQ(iris.configPath(), "/iris/");
    EXPECT_EQ(iris.registerEnrollCallback([](const WQ_IRIS_DATA&) {}), -1);
    EXPECT_EQ(iris.registerIdentifyCallback([](const WQ_IRIS_DATA&) {}), -1);
    EXPECT_EQ(iris.registerCallback([](const WQ_IRIS_DATA&) {}), -1);
    EXPECT_FALSE(iris.UnregisterEnrollCallback(0));
    EXPECT_FALSE(iris.UnregisterIdentifyCallback(0));
    EXPECT_TRUE(iris.loadIrisInfo(nullptr, 0));
    EXPECT_FALSE(iris.start());
    EXPECT_FALSE(iris.stop());
    EXPECT_FALSE(iris.unregisterCallback(0));

    GazeCalibration calibration;
    EXPECT_EQ(calibration.CalibrationSetup(), 1);
    EXPECT_EQ(calibration.CalibrationQueryStatus(nullptr), 1);
    WQ_ET_COEFFICIENT coefficient;
    std::memset(coefficient.bytes, 0xAB, sizeof(coefficient.bytes));
    EXPECT_EQ(calibration.ComputeCalibration(0, &coefficient), -1);
    EXPECT_EQ(std::count(std::begin(coefficient.bytes), std::end(coefficient.bytes), 0), 1024);
    int calls = 0;
    const auto count = [](int, int, void* context) { ++*static_cast<int*>(context); };
    EXPECT_EQ(calibration.StartCalibrationPoints(0, 0, nullptr, count, &calls, count, &calls), -1);
    EXPECT_EQ(calls, 0);
}

// Copies of a gaze record own their pixels.
TEST(GazeVendorRecords, ImageDescriptorsCopyTheirPixels) {
    GanzinGazeData a;
    a.images[0].width = 2;
    a.images[0].height = 2;
    a.images[0].pixels.reset(new uint8_t[4]{1, 2, 3, 4});
    GanzinGazeData b;
    b = a;
    ASSERT_TRUE(b.images[0].pixels);
    EXPECT_NE(b.images[0].pixels.get(), a.images[0].pixels.get());
    EXPECT_EQ(b.images[0].pixels[3], 4);
    EXPECT_FALSE(b.images[1].pixels);
}

}  // namespace
}  // namespace wq::test
