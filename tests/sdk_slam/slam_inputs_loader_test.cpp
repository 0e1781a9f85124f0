// The input loader on the virtual device (pushed IMU samples, images and keypoints) and on
// emulated devices: inputs dropped while the library binds none, keypoint bounds and descriptors,
// the process-wide identifiers, ToF depth against OpenCV, colour frames, the calibration getters.
#include "sdk/slam/slam_inputs_loader.h"

#include "sdk/slam/conversions.h"
#include "tests/sdk/fisheye_fixture.h"
#include "tests/sdk_slam/loader_fixture.h"
#include "tests/support/hid_reports.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace wq::test {
namespace {

// What the library would receive, kept per input.
struct Received {
    // Guards the four lists, since a handler runs on whatever thread delivers the item. The
    // virtual-device tests read the lists without it right after a push, which relies on the push
    // delivering before it returns; the USB test waits for delivery and then takes the lock.
    std::mutex mutex;
    std::vector<std::shared_ptr<fq::Imu>> imu;
    std::vector<std::shared_ptr<fq::GrayscaleImages>> fisheyes;
    std::vector<std::shared_ptr<fq::ToF>> tof;
    std::vector<std::shared_ptr<fq::RGB>> rgb;

    // Binds all four inputs whatever the loader was built to feed, so an input that gets nothing
    // simply leaves its list empty. The handlers capture a bare pointer to this object, so no item
    // may come through a bound input once the object is gone.
    void bind(fq::SlamDevice& device) {
        device.imuInput = [this](std::shared_ptr<fq::Imu> s) {
            std::lock_guard lock(mutex);
            imu.push_back(std::move(s));
        };
        device.fisheyesInput = [this](std::shared_ptr<fq::GrayscaleImages> s) {
            std::lock_guard lock(mutex);
            fisheyes.push_back(std::move(s));
        };
        device.tofInput = [this](std::shared_ptr<fq::ToF> s) {
            std::lock_guard lock(mutex);
            tof.push_back(std::move(s));
        };
        device.rgbInput = [this](std::shared_ptr<fq::RGB> s) {
            std::lock_guard lock(mutex);
            rgb.push_back(std::move(s));
        };
    }
};

// Both clocks show the same instant in different units: t = 2.0 s gives an edge time of 2000000
// us. The default az is standard gravity in m/s2, which makes the converted value easy to predict.
Imu sample(double t, double az = 9.80665) {
    Imu imu;
    imu.accel = {0, 0, az};
    imu.gyro = {0.01, 0.02, 0.03};
    imu.hostTimestamp = t;
    imu.edgeTimestampUs = static_cast<std::int64_t>(t * 1e6);
    return imu;
}

class LoaderOnVirtualDevice : public VirtualDeviceFixture {};

TEST_F(LoaderOnVirtualDevice, ItemsAreDroppedUntilTheLibraryBindsItsInputsAndAfterItClearsThem) {
    // With the second and third flags set the loader takes IMU samples and whole images from the
    // device, as the pushes below show.
    SlamInputsLoader loader(device, false, true, true, false, false);
    Received received;
    // These two items meet unbound inputs. They must be dropped and not queued: the first sample
    // received after the binding is the one stamped 2.0, not this one stamped 1.0.
    device->pushImu(sample(1.0), false, false);
    device->pushStereo(imageSet(2, 640, 400));
    EXPECT_TRUE(received.imu.empty());
    received.bind(loader);
    device->pushImu(sample(2.0), false, false);
    device->pushStereo(imageSet(2, 640, 400, 2.0, 7));
    ASSERT_EQ(received.imu.size(), 1u);
    // The sample's 9.80665 m/s2 along z arrives as 1.0, so acceleration is handed over in units of
    // g. The tolerance leaves room for rounding in the conversion.
    EXPECT_NEAR(received.imu[0]->accel[2], 1.0, 2e-8);
    EXPECT_EQ(received.imu[0]->timestamp, 2.0);
    ASSERT_EQ(received.fisheyes.size(), 1u);
    EXPECT_EQ(received.fisheyes[0]->timestamp, 2.0);
    EXPECT_EQ(received.fisheyes[0]->id, 7);
    EXPECT_TRUE(received.fisheyes[0]->images[0].points.empty());
    // Clearing the inputs leaves the loader alive and subscribed to the device. The handlers must
    // therefore check the input for each item, or the next push would call an empty function.
    loader.imuInput.reset();
    loader.fisheyesInput.reset();
    device->pushImu(sample(3.0), false, false);
    device->pushStereo(imageSet(2, 640, 400));
    EXPECT_EQ(received.imu.size(), 1u);
    EXPECT_EQ(received.fisheyes.size(), 1u);
}

// Each push reaches both loaders, and each of them takes one identifier for it. If the first
// loader gets n, the second gets n + 1 and the first then gets n + 2 for the next sample, so the
// step within one loader is above 1. Separate counters would give steps of exactly 1 and fail the
// last check.
TEST_F(LoaderOnVirtualDevice, TwoLoadersDrawFromTheSameIdentifierCounters) {
    SlamInputsLoader first(device, false, true, true, false, false);
    SlamInputsLoader second(device, false, true, true, false, false);
    Received a, b;
    a.bind(first);
    b.bind(second);
    for (int i = 0; i < 4; ++i) device->pushImu(sample(1.0 + i), false, false);
    ASSERT_EQ(a.imu.size(), 4u);
    ASSERT_EQ(b.imu.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_GT(a.imu[i]->id, a.imu[i - 1]->id);
        EXPECT_GT(b.imu[i]->id, b.imu[i - 1]->id);
        EXPECT_GT(a.imu[i]->id - a.imu[i - 1]->id, 1) << "one counter for both loaders";
    }
}

TEST_F(LoaderOnVirtualDevice, ImagesModeChecksTheCameraCountAndTheCalibratedSize) {
    SlamInputsLoader loader(device, false, false, true, false, false);
    Received received;
    received.bind(loader);
    // Before the library asked for the calibration no size is expected.
    device->pushStereo(imageSet(2, 320, 200));
    // With no expected size known yet, a 320x200 pair is passed on although the device is
    // calibrated for 640x400.
    EXPECT_EQ(received.fisheyes.size(), 1u);
    // This call matters for its side effect as well as its result: from here on the loader knows
    // the calibrated size, 640x400, and the 320x200 pair accepted above is refused below.
    ASSERT_TRUE(loader.fisheyesCalibration());
    logs->clear();
    // Three images are refused for their number although each has the right size. Sets of two and
    // of four are accepted in this test.
    device->pushStereo(imageSet(3, 640, 400));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "No stereo data for the SLAM."));
    device->pushStereo(imageSet(2, 320, 200));
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Recieved fisheye 320x200 but SLAM expect 640x400, frame is ignored."));
    const FisheyeImages four = imageSet(4, 640, 400, 4.0, 9);
    device->pushStereo(four);
    // The two frames are the early 320x200 pair and the set of four; the two refused sets added
    // nothing.
    ASSERT_EQ(received.fisheyes.size(), 2u);
    ASSERT_EQ(received.fisheyes[1]->images.size(), 4u);
    // The pointers are equal because the loader shares the pixel buffer of the device's image and
    // makes no copy.
    EXPECT_EQ(received.fisheyes[1]->images[3].data.get(), four.images[3].data.get());
}

TEST_F(LoaderOnVirtualDevice, KeypointsOutsideTheCalibratedImageAreDroppedOneByOne) {
    // With the third flag off the loader feeds keypoints in place of images. The bounds are those
    // of the calibration, 640x400, and are half open: 639.5 is inside and 640 is outside. NaN
    // needs care, because x < 0 and x >= 640 are both false for it, so a check made of these two
    // comparisons alone would let it through.
    SlamInputsLoader loader(device, false, false, false, false, false);
    Received received;
    received.bind(loader);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Camera 0: accepted (0, 0), (639.5, 399.5); rejected x = 640, y = 400, x < 0, NaN.
    const auto set = keypointSet<2>({{{{0.0f, 0.0f}, {640.0f, 10.0f}, {639.5f, 399.5f}, {10.0f, 400.0f},
                                        {-0.01f, 5.0f}, {nan, 5.0f}},
                                       {{320.0f, 200.0f}}}},
                                     5, 2.5);
    device->pushStereo(set);
    ASSERT_EQ(received.fisheyes.size(), 1u);
    const fq::GrayscaleImages& out = *received.fisheyes[0];
    EXPECT_EQ(out.id, 5);
    EXPECT_EQ(out.timestamp, 2.5);
    ASSERT_EQ(out.images.size(), 2u);
    EXPECT_EQ(out.images[0].width, 640);
    EXPECT_EQ(out.images[0].height, 400);
    // Keypoint mode has no pixels to give; the width and height above come from the calibration.
    EXPECT_FALSE(out.images[0].data);
    ASSERT_EQ(out.images[0].points.size(), 2u);
    // Input keypoint 2 has moved to place 1. The accepted points are packed together in their
    // original order.
    EXPECT_EQ(out.images[0].points[1][0], 639.5f);
    ASSERT_EQ(out.images[0].descriptors.size(), 2u);
    // Byte for byte: the accepted keypoints' descriptors (keypoints 0 and 2 of camera 0).
    const std::size_t kept[] = {0, 2};
    // The descriptors must be packed in step with the points. If they were copied by output index,
    // place 1 would hold the descriptor of the rejected keypoint 1 and not that of keypoint 2.
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint8_t bytes[32];
        std::memcpy(bytes, out.images[0].descriptors[i].data(), 32);
        for (std::size_t j = 0; j < 32; ++j) ASSERT_EQ(bytes[j], descriptorByte(0, kept[i], j)) << i << " " << j;
    }
    EXPECT_EQ(out.images[1].points.size(), 1u);
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Total bad features in camera 0 is 4/6"));
    // One line is logged for each rejected point, next to the total for the camera. Camera 1 adds
    // none, as its single point is inside.
    EXPECT_EQ(logs->countPrefix("Feature coordinate outside of the image"), 4);
}

TEST_F(LoaderOnVirtualDevice, KeypointSetsWithoutFeaturesOrWithANegativeCount) {
    SlamInputsLoader loader(device, false, false, false, false, false);
    Received received;
    received.bind(loader);
    auto set = keypointSet<2>({{{{1.0f, 1.0f}}, {{2.0f, 2.0f}}}});
    // Two ways of having no features: camera 0 has a negative count with its descriptors present,
    // camera 1 has a count but a null descriptor pointer. The loader must check both before it
    // reads, since a negative count used as an unsigned size would become huge.
    set.descriptors[0].size = -3;
    set.descriptors[1].descriptors.reset();
    // The handler is called directly here, so the set does not pass through the device.
    loader.onKeyPoints(set);
    // The frame is still delivered, with an empty point list for each camera, so the library does
    // not lose the frame itself.
    ASSERT_EQ(received.fisheyes.size(), 1u);
    EXPECT_TRUE(received.fisheyes[0]->images[0].points.empty());
    EXPECT_TRUE(received.fisheyes[0]->images[1].points.empty());
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "warning: no descriptors in image 0"));
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "warning: no descriptors in image 1"));
}

TEST_F(LoaderOnVirtualDevice, FramesPairOnlyTheImagesTheKeypointSetHasCamerasFor) {
    // The last flag selects frames that carry images and keypoints together.
    SlamInputsLoader loader(device, false, false, true, false, true);
    Received received;
    received.bind(loader);
    Frames frames;
    frames.images = imageSet(4, 640, 400, 3.0, 11);
    // Two cameras of keypoints go with four images. The point at x = 700 lies outside the 640
    // pixel width, so camera 1 keeps one of its two points.
    frames.keypoints = keypointSet<2>({{{{1.0f, 2.0f}}, {{3.0f, 4.0f}, {700.0f, 4.0f}}}});
    loader.onFrames(frames);
    ASSERT_EQ(received.fisheyes.size(), 1u);
    const auto& out = *received.fisheyes[0];
    // The identifier is that of the image set, 11.
    EXPECT_EQ(out.id, 11);
    ASSERT_EQ(out.images.size(), 4u);
    EXPECT_EQ(out.images[0].points.size(), 1u);
    EXPECT_EQ(out.images[1].points.size(), 1u);
    // Images 2 and 3 have no camera in the keypoint set. They are passed on with their pixels and
    // no points, and indexing the keypoint set by image number would read past its end.
    EXPECT_TRUE(out.images[2].points.empty());
    EXPECT_EQ(out.images[3].data.get(), frames.images.images[3].data.get());
    // The keypoints stay valid and just the images change size, so the whole frame is refused for
    // its images. Unlike plain image mode, the size is checked here without the test having asked
    // for the calibration.
    Frames wrong = frames;
    wrong.images = imageSet(2, 320, 200);
    loader.onFrames(wrong);
    EXPECT_EQ(received.fisheyes.size(), 1u);
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Recieved fisheye 320x200 but SLAM expect 640x400, frame is ignored."));
}

TEST_F(LoaderOnVirtualDevice, SixteenBitDepthInMetresAsOpenCvScalesIt) {
    SlamInputsLoader loader(device, false, false, true, false, false);
    Received received;
    received.bind(loader);
    // 35 pixels: two blocks of 16 and a tail of 3.
    const int w = 7, h = 5;
    std::int16_t values[w * h];
    // The ends of the 16-bit range and both signs, so that a conversion that took the values as
    // unsigned would show.
    const std::int16_t extremes[] = {0, 1, -1000, 1000, 32767, -32768, 1234};
    // The remaining values run from 977 * 7 - 15000 = -8161 to 977 * 34 - 15000 = 18218, so the
    // cast to 16 bits loses nothing.
    for (int i = 0; i < w * h; ++i) values[i] = i < 7 ? extremes[i] : static_cast<std::int16_t>(977 * i - 15000);
    // Index 34 lies in the tail after the blocks 0-15 and 16-31. A negative value there checks the
    // sign handling of the tail as index 2 does for a block.
    values[w * h - 1] = -1000;
    cv::Mat_<std::int16_t> depth(h, w);
    // One copy is enough because a freshly allocated matrix has its rows back to back.
    std::memcpy(depth.data, values, sizeof values);
    cv::Mat metres;
    depth.convertTo(metres, CV_32F, 0.001);
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[sizeof values]);
    std::memcpy(bytes.get(), values, sizeof values);
    DepthImage image;
    image.type = DepthImage::Type::Depth_16;
    image.width = w;
    image.height = h;
    // This shared pointer points to const bytes but shares ownership with the array, so the buffer
    // is still released as an array when the last owner goes.
    image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    image.dataSize = sizeof values;
    image.hostTimestamp = 8.5;
    loader.onTof(image);
    ASSERT_EQ(received.tof.size(), 1u);
    const auto& tof = *received.tof[0];
    EXPECT_EQ(tof.width, w);
    EXPECT_EQ(tof.height, h);
    EXPECT_EQ(tof.timestamp, 8.5);
    const float* out = reinterpret_cast<const float*>(tof.data.get());
    for (int i = 0; i < w * h; ++i) EXPECT_NEAR(out[i], metres.at<float>(i / w, i % w), 1e-6f) << i;
    // Signed reading gives -1000 * 0.001 = -1.0. Read as unsigned the same bits would be 64536 and
    // give 64.536.
    EXPECT_FLOAT_EQ(out[2], -1.0f);
    EXPECT_FLOAT_EQ(out[w * h - 1], -1.0f);

    // Float depth is shared as it is; the two kinds count their frames apart.
    DepthImage floats = image;
    floats.type = DepthImage::Type::Depth_32;
    floats.width = 5;
    floats.height = 3;
    // 5 * 3 pixels of 4 bytes are 60 bytes, which fit in the 70 byte buffer taken over from the
    // first image. The values mean nothing as floats, and the test compares the pointer alone.
    floats.dataSize = 60;
    loader.onTof(floats);
    ASSERT_EQ(received.tof.size(), 2u);
    EXPECT_EQ(received.tof[1]->data.get(), bytes.get());
}

TEST_F(LoaderOnVirtualDevice, DepthFramesOfTheWrongSizeOrKindAreDropped) {
    SlamInputsLoader loader(device, false, false, true, false, false);
    Received received;
    received.bind(loader);
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[64]());
    // The size must equal width * height * bytes per pixel exactly: 4x4 at 16 bits needs 32 bytes,
    // so 31 is refused, and 4x4 floats need 64, so 32 is refused. A null line marks the kinds that
    // are dropped without a size message.
    const struct {
        DepthImage::Type type;
        std::uint64_t w, h;
        std::uint32_t size;
        const char* line;
    } cases[] = {
        {DepthImage::Type::Depth_16, 4, 4, 31, "Wrong size ToF image depth 16 : 4x4x2 != 31"},
        {DepthImage::Type::Depth_32, 4, 4, 32, "Wrong size ToF image depth 32: 4x4x4 != 32"},
        // w · h · 4 wraps to 0 in 64 bits: still a wrong size.
        {DepthImage::Type::Depth_32, std::uint64_t(1) << 62, 4, 0, "Wrong size ToF image depth 32: 4611686018427387904x4x4 != 0"},
        {DepthImage::Type::IR, 4, 4, 32, nullptr},
        {DepthImage::Type::Cloud, 1, 1, 12, nullptr},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that a line logged by an earlier case cannot satisfy or spoil
        // this one.
        logs->clear();
        DepthImage image;
        image.type = c.type;
        image.width = c.w;
        image.height = c.h;
        image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
        image.dataSize = c.size;
        loader.onTof(image);
        if (c.line) {
            EXPECT_TRUE(logs->contains(spdlog::level::err, c.line)) << c.line;
        } else {
            EXPECT_EQ(logs->countPrefix("Wrong size"), 0);
        }
    }
    EXPECT_TRUE(received.tof.empty());
}

TEST_F(LoaderOnVirtualDevice, ColourFramesShareTheirBytes) {
    SlamInputsLoader loader(device, false, false, true, true, false);
    Received received;
    received.bind(loader);
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[8 * 4 * 2]());
    ColorImage image;
    image.codec = ColorImage::JPEG;
    image.width = 8;
    image.height = 4;
    image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    // The loader passes on the stated byte count. It cannot be checked against width and height,
    // since compressed data has no fixed number of bytes per pixel.
    image.dataSize = 64;
    image.hostTimestamp = 2.25;
    loader.onColor(image);
    image.data.reset();
    loader.onColor(image);  // no data: dropped
    ASSERT_EQ(received.rgb.size(), 1u);
    const fq::RGB& rgb = *received.rgb[0];
    EXPECT_EQ(rgb.width, 8);
    EXPECT_EQ(rgb.height, 4);
    EXPECT_EQ(rgb.data_size, 64);
    EXPECT_EQ(rgb.timestamp, 2.25);
    // The library numbers its codecs itself; JPEG arrives as 2.
    EXPECT_EQ(rgb.codec, 2);
    EXPECT_EQ(rgb.data.get(), bytes.get());
}

TEST_F(LoaderOnVirtualDevice, FisheyeCalibrationTakesTheFirstNonEmptyModelList) {
    std::vector<CalibrationEx> cameras = ucmCameras(640, 400);
    // Camera 0 now has two models, and camera 1 below has its unified model replaced by a
    // polynomial one, so the two cameras take different branches of the choice.
    cameras[0].seucm.push_back({640, 400, 1, 2, 3, 4, 5, 6, 7, 8});  // also a special unified model
    cameras[1].ucm.clear();
    cameras[1].pdcm.push_back({640, 400, 300, 300, 320, 200, {0.1, 0.2, 0.3, 0.4, 0.5}});
    ASSERT_TRUE(device->setFisheyeCalibration(cameras, 0.0));
    SlamInputsLoader loader(device, false, false, true, false, false);
    const auto calibration = loader.fisheyesCalibration();
    ASSERT_TRUE(calibration);
    ASSERT_EQ(calibration->calibrations.size(), 2u);
    EXPECT_EQ(calibration->calibrations[0].type, 1);  // the loader: unified first
    EXPECT_EQ(convert_(cameras).calibrations[0].type, 8);  // the list conversion: the last list wins
    EXPECT_EQ(calibration->calibrations[1].type, 4);
    // The model has 6 intrinsic values and 5 distortion values, 11 in all, and the output is
    // filled with zeros up to 13.
    EXPECT_EQ(calibration->calibrations[1].values,
              (std::vector<double>{640, 400, 300, 300, 320, 200, 0.1, 0.2, 0.3, 0.4, 0.5, 0, 0}));
    EXPECT_EQ(calibration->calibrations[1].translation, (fq::Array<double, 3>{{0.1, 0, 0}}));
    // Cached: a later calibration change is not seen.
    ASSERT_TRUE(device->setFisheyeCalibration(ucmCameras(320, 200), 0.0));
    // Compares the pointers: the second call returns the very object built by the first, although
    // the device now has a 320x200 calibration. A loader has to be built anew to see a changed
    // calibration.
    EXPECT_EQ(loader.fisheyesCalibration(), calibration);
    EXPECT_EQ(loader.getUuid(), "virtual-sn");
    EXPECT_FALSE(loader.imuCalibration());
    EXPECT_FALSE(loader.empty());
}

TEST_F(LoaderOnVirtualDevice, ThreeCamerasGiveNoCalibrationAndKeypointModeFeedsNoFisheyes) {
    ASSERT_TRUE(device->setFisheyeCalibration(ucmCameras(640, 400, 3), 0.0));
    // Both errors are checked before anything is bound or pushed, so keypoint mode asks for the
    // calibration while the loader is being constructed.
    SlamInputsLoader loader(device, false, true, false, false, false);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Fisheyes calibration not available for SLAM: 3"));
    EXPECT_TRUE(logs->contains(spdlog::level::err,
                               "Cannot use FE keypoints for SLAM because there is no FE calibration."));
    Received received;
    received.bind(loader);
    device->pushStereo(keypointSet<2>({{{{1.0f, 1.0f}}, {{1.0f, 1.0f}}}}));
    device->pushImu(sample(1.0), false, false);
    // The lack of a calibration turns off the fisheye feed alone, and the IMU sample still gets
    // through.
    EXPECT_TRUE(received.fisheyes.empty());
    EXPECT_EQ(received.imu.size(), 1u);
}

TEST_F(LoaderOnVirtualDevice, UseImuAddsTheInputOnceAndThrowsWithoutImuStream) {
    // The second flag is off, so the loader starts without an IMU subscription and the sample at
    // 1.0 is lost even though the input is bound.
    SlamInputsLoader loader(device, false, false, true, false, false);
    Received received;
    received.bind(loader);
    device->pushImu(sample(1.0), false, false);
    loader.useImu();
    // Repeating the call must not subscribe again, or the sample at 2.0 would arrive twice and the
    // count below would be 2.
    loader.useImu();
    device->pushImu(sample(2.0), false, false);
    EXPECT_EQ(received.imu.size(), 1u);

    device->clear();  // the streams are gone
    // Construction succeeds without streams; the exception comes from asking for the IMU.
    SlamInputsLoader bare(device, false, false, true, false, false);
    // A try block is used so that the message can be compared as well as the type.
    try {
        bare.useImu();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "IMU not available in SLAM");
    }
    bare.useTof();  // no ToF camera: nothing
}

// Keypoint mode on USB devices: the stream is started for the loader; without a calibration in
// the device's flash no fisheye data is fed, while the IMU still is.
class LoaderOnUsbDevice : public FisheyeFixture {};

TEST_F(LoaderOnUsbDevice, KeypointModeWithoutCalibrationFeedsTheImuOnly) {
    bringUpWith(Bytes(4 * 48 * 9, 0));
    SlamInputsLoader loader(driver->deviceImpl().get(), false, true, false, false, false);
    EXPECT_TRUE(logs->contains(spdlog::level::err,
                               "Cannot use FE keypoints for SLAM because there is no FE calibration."));
    Received received;
    received.bind(loader);
    reports::ImuDefault imu;
    imu.accel = {0.0f, 0.0f, 9.80665f};
    hid.inject(id, reports::imuDefault(imu));
    // The report is handled on another thread, so the test must wait for it before it reads the
    // list.
    ASSERT_TRUE(hid.waitReportsConsumed(id));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.imu.size(), 1u);
    EXPECT_TRUE(received.fisheyes.empty());
}

TEST_F(LoaderOnUsbDevice, KeypointModeWithoutFisheyeStreamSaysSo) {
    DriverSpec spec;
    // The device lacks the stream itself, which gives another message than a stream without
    // calibration does.
    spec.features = feature::mixed;  // no stereo cameras
    driver = bringUp(spec, &id);
    SlamInputsLoader loader(driver->deviceImpl().get(), false, true, false, false, false);
    EXPECT_TRUE(logs->contains(spdlog::level::err,
                               "Cannot use FE keypoints for SLAM because the device has no fisheye stream."));
}

}  // namespace
}  // namespace wq::test
