/*
 * Drives StereoData, and the CameraDevice that creates one, against fake streams and devices that
 * record what they are asked to do. Frames and keypoints enter through the fake's callback lists,
 * pass through the callbacks the model registered, and are read back from the model's counters and
 * from its per-camera FisheyeData images. Control goes the other way: a setter is called on the
 * model and the test checks what the fake recorded. The frame callback is shared by the view's run
 * switch and the SLAM registration, so several tests depend on the order of those calls.
 */
#include "viewer/src/calibration_json.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/fisheye_data.h"
#include "viewer/src/image_data.h"
#include "viewer/src/stereo_data.h"

#include "tests/viewer/device_fakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using viewer_test::ExposureCall;
using viewer_test::FakeDevice;
using viewer_test::FakeFisheyeCameras;

// Builds a ramp buffer of n bytes in which byte i holds first + i, wrapping modulo 256. The array
// deleter is needed because the memory comes from new[]; a plain shared_ptr to the element type
// would release it with the wrong form of delete.
std::shared_ptr<const std::uint8_t> pixels(std::size_t n, std::uint8_t first) {
    std::shared_ptr<std::uint8_t> data(new std::uint8_t[n], std::default_delete<std::uint8_t[]>());
    for (std::size_t i = 0; i < n; ++i)
        data.get()[i] = static_cast<std::uint8_t>(first + i);
    return data;
}

// Camera i gets a ramp starting at 10 * i, so the pixel at (x, y) has the value 10 * i + y * w + x
// as long as that stays below 256. Tests use this to tell cameras and rows apart: camera 2 at (1,
// 0) reads 21. Each image owns a buffer of its own.
wq::FisheyeImages frameSet(std::size_t cameras, std::size_t w = 8, std::size_t h = 4) {
    wq::FisheyeImages set;
    for (std::size_t i = 0; i < cameras; ++i)
        set.images.push_back({w, h, pixels(w * h, static_cast<std::uint8_t>(10 * i))});
    return set;
}

// Gives null when the model has no image at that index, so callers that may pass an outside index
// must check the result before using it.
FisheyeData* imageModel(StereoData& stereo, int index) {
    return qobject_cast<FisheyeData*>(stereo.image(static_cast<StereoData::Image>(index)));
}

// Each test gets a new fake stream, so callback lists and call counters start empty. The fixture
// holds its own reference, which keeps the fake readable after a model under test has been
// destroyed.
struct StereoFixture : ::testing::Test {
    std::shared_ptr<FakeFisheyeCameras> fisheye = std::make_shared<FakeFisheyeCameras>();
};

TEST(StereoData, EmptyStreamIsRefused) {
    try {
        // The typed empty pointer selects the constructor that takes a stream. Having no stream is
        // an error only there; the default constructor accepts it, as the next test shows.
        StereoData model(std::shared_ptr<wq::FisheyeCameras>{}, nullptr);
        FAIL() << "constructed without a stream";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid FisheyeCameras");
    }
}

// Without a stream there are no image models, running stays false after control(true), and the
// calls that report success return false. Mode and gain still keep the values they were given.
TEST(StereoData, AModelWithoutAStreamOnlyStoresValues) {
    StereoData model;
    EXPECT_EQ(model.image(StereoData::Left), nullptr);
    model.control(true);
    model.registerFisheyeCameras(true);
    model.setViewSize(10, 10);
    EXPECT_FALSE(model.running());
    model.setMode(0);
    model.setGain(3);
    EXPECT_EQ(model.mode(), 0);
    EXPECT_EQ(model.gain(), 3);
    EXPECT_FALSE(model.setResolution(2));
    EXPECT_FALSE(model.saveImage(0, "x.png"));
    EXPECT_TRUE(model.calibrationJson().isEmpty());
}

TEST_F(StereoFixture, ConstructionRegistersEverythingStopsTheStreamAndAsksForKeypointsMode) {
    auto device = std::make_shared<FakeDevice>();
    device->fisheye = fisheye;
    CameraDevice camera(device, nullptr);
    StereoData* stereo = camera.stereo();
    ASSERT_NE(stereo, nullptr);
    // The size of a callback list is the number of callbacks registered at that moment. One in
    // each list shows that construction registers frames and both keypoint layouts exactly once.
    EXPECT_EQ(fisheye->images.size(), 1u);
    EXPECT_EQ(fisheye->keyPoints2.size(), 1u);
    EXPECT_EQ(fisheye->keyPoints4.size(), 1u);
    EXPECT_EQ(fisheye->starts, 0);
    // Only a lower bound is checked, so construction may stop the stream more than once; it must
    // not start it.
    EXPECT_GE(fisheye->stops, 1);
    EXPECT_EQ(device->feModes, std::vector<wq::StereoMode>({wq::STEREO_KEYPOINTS}));
    EXPECT_EQ(stereo->mode(), 4);

    // An equal mode sends nothing; a new one reaches the device.
    stereo->setMode(4);
    // Mode numbers are translated on the way to the device: 4, the initial value, was sent as
    // STEREO_KEYPOINTS, and 1 goes out as STEREO_IMAGES_AND_KEYPOINTS.
    stereo->setMode(1);
    EXPECT_EQ(device->feModes, std::vector<wq::StereoMode>({wq::STEREO_KEYPOINTS, wq::STEREO_IMAGES_AND_KEYPOINTS}));
}

// The rule checked here is that control(false) removes the frame callback whoever registered it,
// while registerFisheyeCameras(false) removes it only when the view is not running. The keypoint
// callbacks follow control alone.
TEST_F(StereoFixture, ControlAndTheSlamRegistrationShareTheFrameCallback) {
    StereoData stereo(fisheye, nullptr);
    stereo.control(false);
    EXPECT_EQ(fisheye->images.size(), 0u);
    EXPECT_EQ(fisheye->keyPoints2.size(), 0u);
    EXPECT_EQ(fisheye->keyPoints4.size(), 0u);

    // The SLAM switch registers the frame callback; stopping the view removes it as well.
    stereo.registerFisheyeCameras(true);
    EXPECT_EQ(fisheye->images.size(), 1u);
    stereo.control(false);
    EXPECT_EQ(fisheye->images.size(), 0u);

    // While the view runs, the SLAM switch cannot take the callback away; it is not doubled.
    stereo.control(true);
    EXPECT_EQ(fisheye->starts, 1);
    EXPECT_TRUE(stereo.running());
    stereo.registerFisheyeCameras(true);
    EXPECT_EQ(fisheye->images.size(), 1u);
    stereo.registerFisheyeCameras(false);
    EXPECT_EQ(fisheye->images.size(), 1u);
    EXPECT_EQ(fisheye->keyPoints2.size(), 1u);
    EXPECT_EQ(fisheye->keyPoints4.size(), 1u);

    stereo.control(false);
    stereo.registerFisheyeCameras(true);
    stereo.registerFisheyeCameras(false);
    EXPECT_EQ(fisheye->images.size(), 0u);
}

TEST_F(StereoFixture, DestructionUnregistersEveryCallback) {
    {
        StereoData stereo(fisheye, nullptr);
        stereo.control(true);
    }
    EXPECT_EQ(fisheye->images.size(), 0u);
    EXPECT_EQ(fisheye->keyPoints2.size(), 0u);
    EXPECT_EQ(fisheye->keyPoints4.size(), 0u);
}

// Copies of the callbacks are taken while the model lives and called after it is gone, as happens
// when a stream is still delivering during destruction. The callbacks therefore must not rely on
// the model being alive.
TEST_F(StereoFixture, CallbacksStillRunningAfterDestructionReachNothing) {
    std::function<void(const wq::FisheyeImages&)> images;
    std::function<void(const wq::FisheyeKeyPoints<2, 32>&)> keypoints;
    {
        StereoData stereo(fisheye, nullptr);
        images = fisheye->images.first();
        keypoints = fisheye->keyPoints2.first();
    }
    ASSERT_TRUE(images && keypoints);
    images(frameSet(2));
    keypoints(wq::FisheyeKeyPoints<2, 32>{});
}

// Each change sends the whole triple of control mode, gain and brightness, with mode 1 for manual
// and 0 for automatic. The starting values are gain 20 and brightness 5, so setting gain 20 sends
// nothing, and each later call changes one element of the previous triple.
TEST_F(StereoFixture, ExposureIsSentWithTheControlModeOfAutomaticExposure) {
    StereoData stereo(fisheye, nullptr);
    stereo.setGain(20);  // unchanged
    EXPECT_TRUE(fisheye->exposures.empty());
    stereo.setAutoExposure(false);
    stereo.setGain(12);
    stereo.setBrightness(30);
    stereo.setAutoExposure(true);
    EXPECT_EQ(fisheye->exposures, std::vector<ExposureCall>({{1, 20, 5.f}, {1, 12, 5.f}, {1, 12, 30.f}, {0, 12, 30.f}}));
}

TEST_F(StereoFixture, FrameSetsFeedTheFirstFourImageModelsAndCountEveryImage) {
    StereoData stereo(fisheye, nullptr);
    stereo.control(true);
    QSignalSpy counts(&stereo, &StereoData::countChanged);
    QSignalSpy widths(&stereo, &StereoData::widthChanged);

    // Five images are sent although there are only four image models: count must report all five,
    // while the fifth has no model to go to.
    fisheye->images.send(frameSet(5, 8, 4));
    EXPECT_EQ(stereo.count(), 5);
    EXPECT_EQ(counts.count(), 1);
    EXPECT_EQ(stereo.width(), 8);
    EXPECT_EQ(stereo.height(), 4);
    EXPECT_EQ(widths.count(), 1);
    for (int i = 0; i < 4; ++i) {
        FisheyeData* model = imageModel(stereo, i);
        ASSERT_NE(model, nullptr);
        const QImage image = model->toQImage();
        ASSERT_EQ(image.size(), QSize(8, 4)) << "camera " << i;
        EXPECT_EQ(qGray(image.pixel(1, 0)), 10 * i + 1);
        EXPECT_EQ(model->sourceWidth(), 8);
    }
    for (int outside : {-1, 4, 5})
        EXPECT_EQ(stereo.image(static_cast<StereoData::Image>(outside)), nullptr) << outside;

    // A set without images is counted for the rate but changes nothing else.
    fisheye->images.send(wq::FisheyeImages{});
    EXPECT_EQ(stereo.count(), 5);
    fisheye->images.send(frameSet(2, 8, 4));
    EXPECT_EQ(stereo.count(), 2);
    // The per-second update: three sets were delivered; then none, announced again.
    QSignalSpy rates(&stereo, &StereoData::dataFrameRateChanged);
    // The wait runs the event loop until the next rate update, with 1.5 seconds leaving slack over
    // the one-second period. The sets sent above held 5, 0 and 2 images, and the rate counts sets,
    // hence 3 and not 7.
    ASSERT_TRUE(rates.wait(1500));
    EXPECT_EQ(rates.at(0).at(0).toInt(), 3);
    ASSERT_TRUE(rates.wait(1500));
    EXPECT_EQ(rates.at(1).at(0).toInt(), 0);
    EXPECT_EQ(stereo.dataFrameRate(), 0);
}

// Coordinates are x, y pairs. (12.9, 7.2) becomes (12, 7), and (-0.7, 3.99) becomes (0, 3) because
// truncation goes toward zero, where rounding down would give -1. A pair is dropped as a whole if
// either value cannot be an int, as with NaN or 1e20.
TEST_F(StereoFixture, KeypointsAreTruncatedTowardZeroAndUnrepresentableOnesDropped) {
    StereoData stereo(fisheye, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::shared_ptr<float> left(new float[8]{12.9f, 7.2f, -0.7f, 3.99f, nan, 1.f, 1e20f, 2.f},
                                std::default_delete<float[]>());
    std::shared_ptr<float> right(new float[2]{640.5f, 399.5f}, std::default_delete<float[]>());
    wq::FisheyeKeyPoints<2, 32> keypoints;
    keypoints.descriptors[0] = {4, left, nullptr};
    keypoints.descriptors[1] = {1, right, nullptr};
    fisheye->keyPoints2.send(keypoints);
    EXPECT_EQ(imageModel(stereo, 0)->image()->points(), QVector<QPoint>({{12, 7}, {0, 3}}));
    EXPECT_EQ(imageModel(stereo, 1)->image()->points(), QVector<QPoint>({{640, 399}}));

    wq::FisheyeKeyPoints<4, 32> four;
    four.descriptors[3] = {1, right, nullptr};
    fisheye->keyPoints4.send(four);
    // A four-camera set replaces the points of all four images, so camera 0, which has no points
    // in this set, loses those left by the two-camera set.
    EXPECT_TRUE(imageModel(stereo, 0)->image()->points().isEmpty());
    EXPECT_EQ(imageModel(stereo, 3)->image()->points(), QVector<QPoint>({{640, 399}}));
}

TEST_F(StereoFixture, ModeZeroBlanksAllFourImages) {
    StereoData stereo(fisheye, nullptr);
    stereo.control(true);
    fisheye->images.send(frameSet(4));
    std::shared_ptr<float> xy(new float[2]{1.f, 1.f}, std::default_delete<float[]>());
    wq::FisheyeKeyPoints<4, 32> four;
    for (auto& d : four.descriptors)
        d = {1, xy, nullptr};
    // Frames and points are both in place before the mode changes, so the empty results below come
    // from the mode switch and not from models that were never filled.
    fisheye->keyPoints4.send(four);
    stereo.setMode(0);
    for (int i = 0; i < 4; ++i) {
        FisheyeData* model = imageModel(stereo, i);
        EXPECT_EQ(model->image()->width(), 0) << i;
        EXPECT_EQ(model->image()->height(), 0) << i;
        EXPECT_TRUE(model->image()->points().isEmpty()) << i;
        EXPECT_TRUE(model->toQImage().isNull()) << i;
        EXPECT_TRUE(model->toMat().empty()) << i;
    }
}

// Frames arrive on a second thread while this one toggles the SLAM registration and reads the
// model. Because the view is running, the toggling must never remove the callback, or the last set
// could be lost.
TEST_F(StereoFixture, FramesFromTheDeliveringThreadWhileTheGuiSideSwitches) {
    StereoData stereo(fisheye, nullptr);
    stereo.control(true);
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        for (int k = 0; k < 300; ++k)
            fisheye->images.send(frameSet(k % 2 == 0 ? 2 : 4, 16 + k % 3, 8));
        done = true;
    });
    int reads = 0;
    while (!done) {
        stereo.registerFisheyeCameras(reads % 2 == 0);
        // The sum is compared with zero first, so reads grows by one per pass once a frame has
        // arrived. Until then it stays 0 and the call above keeps registering.
        reads += stereo.count() + stereo.width() + stereo.height() > 0 ? 1 : 0;
        imageModel(stereo, 1)->toQImage();
    }
    delivery.join();
    EXPECT_GT(reads, 0);
    // The last set has k = 299: odd, so 4 images, and 299 % 3 = 2 gives a width of 18. No event
    // loop runs in this test, so the values must be stored by the callback itself.
    EXPECT_EQ(stereo.count(), 4);
    EXPECT_EQ(stereo.width(), 16 + 299 % 3);
    EXPECT_EQ(fisheye->images.size(), 1u);
}

TEST_F(StereoFixture, ResolutionResultIsPassedOnAndARefusalLogged) {
    StereoData stereo(fisheye, nullptr);
    EXPECT_TRUE(stereo.setResolution(3));
    fisheye->acceptResolution = false;
    EXPECT_FALSE(stereo.setResolution(2));
    // The refused mode 2 is recorded too: the request reaches the stream, and its answer becomes
    // the return value.
    EXPECT_EQ(fisheye->resolutionModes, std::vector<int>({3, 2}));
}

TEST_F(StereoFixture, SnapshotsOnlyWhileRunning) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    StereoData stereo(fisheye, nullptr);
    // This registration delivers frames without the view running, so the refusal below is due to
    // the stopped state and not to a missing image.
    stereo.registerFisheyeCameras(true);
    fisheye->images.send(frameSet(2, 8, 4));
    const QString path = dir.filePath("left.png");
    EXPECT_FALSE(stereo.saveImage(0, path));
    EXPECT_FALSE(QFile::exists(path));

    stereo.control(true);
    fisheye->images.send(frameSet(2, 8, 4));
    EXPECT_TRUE(stereo.saveImage(0, path));
    QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(8, 4));
    // Row 1, column 3 of the 8-pixel-wide ramp of camera 0 is 1 * 8 + 3 = 11.
    EXPECT_EQ(qGray(saved.pixel(3, 1)), 11);
    EXPECT_FALSE(stereo.saveImage(4, dir.filePath("x.png")));
    EXPECT_FALSE(stereo.setImageRecording(7, true));
}

// Three separate lists of the fake feed three entries: calibrations gives the full calibration,
// stored the calibration resolution, and current the resolution in use. They hold different
// contents, so a mix-up would show in the resolution strings.
TEST_F(StereoFixture, DeviceInformationHoldsTheStereoCalibrationAndResolutions) {
    using viewer_test::knownCalibration;
    fisheye->calibrations = {knownCalibration()};
    wq::CalibrationEx stored;
    stored.pdcm = knownCalibration().pdcm;
    stored.ucm = knownCalibration().ucm;
    stored.camerasModel.push_back(std::make_shared<wq::Pdcm>(stored.pdcm[0]));
    fisheye->stored = {stored};
    wq::CalibrationEx current;
    current.ucm.push_back({1280, 800, 1, 1, 1, 1, 1});
    current.camerasModel.push_back(std::make_shared<wq::Ucm>(current.ucm[0]));
    fisheye->current = {current};
    auto device = std::make_shared<FakeDevice>();
    device->fisheye = fisheye;
    CameraDevice camera(device, nullptr);
    const QJsonObject calibration = camera.info().value("calibration").toObject();
    EXPECT_EQ(calibration.value("stereo").toArray(), calibrationJson({knownCalibration()}));
    EXPECT_EQ(calibration.value("stereo calibration resolution").toString(), "pdcm 640*400");
    EXPECT_EQ(calibration.value("stereo current resolution").toString(), "1280*800");
}

}  // namespace
