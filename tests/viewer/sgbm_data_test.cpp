/*
 * Feeds synthetic depth and disparity frames through a fake stereo camera into SgbmData and checks
 * the coloured picture, the depth readings and the configuration sent back. The camera's frame
 * list calls the model, which colours the frame into image() and updates its readings on the way.
 * Tests on the SgbmModel fixture start with a running stream, while those that watch the start
 * itself build their own model. The last test runs frames and setters on two threads at once.
 */
#include "viewer/src/sgbm_data.h"

#include "tests/viewer/fake_streams.h"

#include <gtest/gtest.h>
#include <QImage>
#include <opencv2/imgproc.hpp>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Entries of pixels are pairs of a linear index, y * w + x, and a value that replaces fill. The
// index is not checked, so it must stay below w * h.
wq::SgbmImage depthFrame(int w, int h, std::uint16_t fill, std::vector<std::pair<int, std::uint16_t>> pixels = {}) {
    auto buffer = makeBuffer(static_cast<std::size_t>(w) * h * 2);
    std::vector<std::uint16_t> values(static_cast<std::size_t>(w) * h, fill);
    for (const auto& [index, value] : pixels) values[index] = value;
    std::memcpy(buffer.get(), values.data(), values.size() * 2);
    wq::SgbmImage frame;
    frame.type = wq::SgbmImage::SGBM_DEPTH_DATA;
    frame.width = w;
    frame.height = h;
    frame.data = buffer;
    frame.dataSize = w * h * 2;
    return frame;
}

ImageData::Frame pictureOf(SgbmData& model) { return model.image()->frame(); }

// Relies on a picture of three bytes per pixel in RGB order with no padding between rows.
cv::Vec3b pixelOf(const ImageData::Frame& picture, int x, int y) {
    const unsigned char* p = picture.data.get() + 3 * (static_cast<std::size_t>(y) * picture.width + x);
    return {p[0], p[1], p[2]};
}

// A model whose stream runs.
struct SgbmModel : ::testing::Test {
    std::shared_ptr<FakeSgbmCamera> camera = std::make_shared<FakeSgbmCamera>();
    SgbmData model{camera};
    // Switching on records a start in the fake, so the records are cleared and a test counts just
    // the starts and stops it causes itself.
    void SetUp() override {
        model.control(true);
        camera->starts.clear();
        camera->stops = 0;
    }
    void deliver(const wq::SgbmImage& frame) { camera->frames.deliver(frame); }
};

TEST(SgbmDataConstruction, EmptyStreamThrows) {
    try {
        SgbmData model(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid VSC");
    }
}

TEST(SgbmData, ControlRegistersStartsWithTheRecordAndPicksUpTheResolution) {
    auto camera = std::make_shared<FakeSgbmCamera>();
    SgbmData model(camera);
    // Set after the model is built, so the resolution can only be picked up when control() runs.
    // RES_1280x720 becomes index 1, and the second switch on finds it unchanged and emits no
    // further signal.
    camera->currentResolution = wq::SgbmCamera::RES_1280x720;
    QSignalSpy enable(&model, &SgbmData::isEnableChanged);
    QSignalSpy resolution(&model, &SgbmData::resolutionChanged);
    model.control(true);
    model.control(true);
    EXPECT_EQ(camera->frames.size(), 1u);
    ASSERT_EQ(camera->starts.size(), 2u);
    EXPECT_EQ(camera->starts[0].enable_disparity, 1);
    EXPECT_EQ(camera->starts[0].max_distance, 8000);
    EXPECT_EQ(camera->starts[0].min_distance, 100);
    EXPECT_EQ(model.resolution(), 1);
    EXPECT_EQ(resolution.count(), 1);
    ASSERT_EQ(enable.count(), 4);
    EXPECT_FALSE(enable[0][0].toBool());
    EXPECT_TRUE(enable[1][0].toBool());
    EXPECT_TRUE(model.isRunning());
    model.control(false);
    EXPECT_EQ(camera->frames.size(), 0u);
    EXPECT_EQ(camera->stops, 1);
    EXPECT_FALSE(model.isRunning());
}

// A setter on a running stream costs one stop and one start, so five setters give five of each,
// and a later record still carries the earlier changes.
TEST_F(SgbmModel, SettersRestartWithTheChangedRecord) {
    model.setMaxDistance(70000);
    model.setMinDistance(250);
    model.setBaseline(0.05f);
    model.setMaxDisparity(230);
    model.setEnableDewarp(false);
    ASSERT_EQ(camera->starts.size(), 5u);
    EXPECT_EQ(camera->stops, 5);
    EXPECT_EQ(camera->starts[0].max_distance, 4464);  // 70000 kept in 16 bits
    const wq::sgbm_config last = camera->starts.back();
    EXPECT_EQ(last.max_distance, 4464);
    EXPECT_EQ(last.min_distance, 250);
    EXPECT_FLOAT_EQ(last.baseline, 0.05f);
    EXPECT_EQ(last.disparity_confidence_threshold, 230);
    EXPECT_EQ(last.enable_dewarp, 0);
    model.reset();
    EXPECT_EQ(camera->starts.size(), 6u);
}

TEST_F(SgbmModel, DepthFrameIsColouredWithTheBuiltInRamp) {
    // The record's range is 100 to 8000 mm, so 4050 lies exactly halfway: (4050 - 100) / 7900 =
    // 0.5. Pixels 1 to 3 probe the edges: 8000 is still coloured, while 8001 and 100 itself turn
    // black.
    deliver(depthFrame(640, 400, 4050, {{1, 8000}, {2, 8001}, {3, 100}}));
    const ImageData::Frame picture = pictureOf(model);
    ASSERT_EQ(picture.type, ImageData::Color);
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.dataSize, 640 * 400 * 3);
    EXPECT_EQ(pixelOf(picture, 0, 0), cv::Vec3b(127, 255, 127));
    EXPECT_EQ(pixelOf(picture, 1, 0), cv::Vec3b(127, 0, 0));
    EXPECT_EQ(pixelOf(picture, 2, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(pixelOf(picture, 3, 0), cv::Vec3b(0, 0, 0));
}

TEST_F(SgbmModel, FillHolesOffUsesJetWhateverTheIndex) {
    model.setEnableFillHoles(false);
    model.setColorIndex(0);
    deliver(depthFrame(640, 2, 4050));  // 640 wide: far is the 8 m of the record
    // The expected grey is 0.5 * 255 = 127.5, cut to 127. OpenCV colours in BGR, so the channels
    // are swapped before the comparison below.
    cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(static_cast<int>((4050.0 - 100) / 7900 * 255))), bgr;
    cv::applyColorMap(grey, bgr, cv::COLORMAP_JET);
    const cv::Vec3b jet = bgr.at<cv::Vec3b>(0, 0);
    EXPECT_EQ(pixelOf(pictureOf(model), 5, 1), cv::Vec3b(jet[2], jet[1], jet[0]));
}

TEST_F(SgbmModel, FramesOfTheOtherModeOrWithoutPixelsAreIgnored) {
    wq::SgbmImage disparity = depthFrame(4, 4, 10);
    disparity.type = wq::SgbmImage::SGBM_DATA;
    deliver(disparity);  // depth mode
    wq::SgbmImage empty = depthFrame(4, 4, 10);
    empty.width = 0;
    deliver(empty);
    wq::SgbmImage shortFrame = depthFrame(4, 4, 10);
    // A 4 × 4 depth frame needs 32 bytes and this one states 31.
    shortFrame.dataSize -= 1;
    deliver(shortFrame);
    EXPECT_EQ(pictureOf(model).dataSize, 0);
    model.setDepth(false);
    deliver(depthFrame(4, 4, 10));  // a depth frame in disparity mode
    EXPECT_EQ(pictureOf(model).dataSize, 0);
    // The frame refused above is now accepted, so it was the mode and not its content that kept it
    // out.
    deliver(disparity);
    EXPECT_EQ(pictureOf(model).dataSize, 4 * 4 * 3);
}

TEST_F(SgbmModel, SelectedPixelReportsEveryDepthAndEveryThirtiethZero) {
    QSignalSpy depth(&model, &SgbmData::depthChanged);
    // Column 2 of row 1 in a frame four pixels wide is index 1 * 4 + 2 = 6, where the depths below
    // are placed.
    model.setX(2);
    model.setY(1);
    deliver(depthFrame(4, 4, 0, {{6, 1500}}));
    deliver(depthFrame(4, 4, 0, {{6, 1600}}));
    ASSERT_EQ(depth.count(), 2);
    EXPECT_EQ(depth[1][0].toInt(), 1600);
    // The two measured depths gave two signals and these 61 zeros add three, which makes five.
    for (int i = 0; i < 61; ++i) deliver(depthFrame(4, 4, 0));
    // zero readings 1, 31 and 61 are reported
    EXPECT_EQ(depth.count(), 5);
    EXPECT_EQ(model.depth(), 0);
}

TEST_F(SgbmModel, QueryPointOutsideTheFrameChangesNothing) {
    model.setQueryX(3);
    model.setQueryY(2);
    deliver(depthFrame(4, 4, 0, {{11, 2222}}));
    EXPECT_EQ(model.queryDepth(), 2222);
    // The coordinates have to be checked one by one. The bare index 2 * 4 + 4 = 12 is inside the
    // buffer and would read 777 from the next row, and x = -1 would give index 7 in the row above.
    model.setQueryX(4);  // one past the last column
    deliver(depthFrame(4, 4, 777));
    EXPECT_EQ(model.queryDepth(), 2222);
    model.setQueryX(-1);
    deliver(depthFrame(4, 4, 777));
    EXPECT_EQ(model.queryDepth(), 2222);
}

TEST_F(SgbmModel, RectangleAverageIsClippedAndRunsEveryTwentiethFrame) {
    model.setEnableCenterAvgPx(true);
    model.setCenterAvgX(6);
    model.setCenterAvgY(-2);
    model.setCenterAvgWidth(4);
    model.setCenterAvgHeight(4);
    // 8 × 4 frame: the rectangle covers columns 6..7 and rows 0..1 inside the frame.
    std::vector<std::pair<int, std::uint16_t>> values{{6, 1000}, {7, 0}, {14, 2000}, {15, 4000}, {5, 9999}, {22, 9999}};
    QSignalSpy average(&model, &SgbmData::centerAvgPxChanged);
    int frames = 0;
    // The loop does not assume at which frame the first average comes, it just allows 25. From
    // there on the distance of 20 frames can be counted exactly.
    while (average.count() == 0 && frames < 25) {
        deliver(depthFrame(8, 4, 0, values));
        ++frames;
    }
    ASSERT_EQ(average.count(), 1);
    // The zero at index 7 is left out of the mean: 7000 / 3 = 2333, where counting it would give
    // 1750. The 9999 values lie just outside the rectangle and would show a clipping error.
    EXPECT_EQ(model.centerAvgPx(), (1000 + 2000 + 4000) / 3);
    for (int i = 0; i < 19; ++i) deliver(depthFrame(8, 4, 0, values));
    EXPECT_EQ(average.count(), 1);  // the next one comes with the 20th frame
    deliver(depthFrame(8, 4, 0, values));
    EXPECT_EQ(average.count(), 2);

    model.setCenterAvgX(8);  // no overlap with the frame: the average keeps its value
    for (int i = 0; i < 20; ++i) deliver(depthFrame(8, 4, 5000));
    EXPECT_EQ(average.count(), 2);
    EXPECT_EQ(model.centerAvgPx(), 2333);
}

TEST_F(SgbmModel, ResolutionSwitch) {
    EXPECT_TRUE(model.setSgbmResolution(0));  // already 0: nothing sent
    EXPECT_TRUE(camera->resolutionRequests.empty());
    camera->acceptResolution = false;
    EXPECT_FALSE(model.setSgbmResolution(1));
    // The requested index is kept although the camera refused it; the return value is what reports
    // the refusal.
    EXPECT_EQ(model.resolution(), 1);
    ASSERT_EQ(camera->resolutionRequests.size(), 1u);
    EXPECT_EQ(camera->resolutionRequests[0], wq::SgbmCamera::RES_1280x720);
}

TEST(SgbmData, SnapshotWritesThePictureAtItsOwnSize) {
    auto camera = std::make_shared<FakeSgbmCamera>();
    SgbmData model(camera);
    auto deliver = [&](const wq::SgbmImage& frame) { camera->frames.deliver(frame); };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("sbgm.png");
    EXPECT_FALSE(model.saveImage(path));  // stopped
    model.control(true);
    // Running is not enough: without a delivered frame there is no picture to write.
    EXPECT_FALSE(model.saveImage(path));  // no picture yet
    deliver(depthFrame(1280, 720, 4050));
    ASSERT_TRUE(model.saveImage(path));
    const QImage written(path);
    EXPECT_EQ(written.size(), QSize(1280, 720));
    EXPECT_EQ(written.pixelColor(1279, 719), QColor(127, 255, 127));
}

}  // namespace

namespace {

// Frames on a stream thread while the GUI thread changes the settings, the rectangle and the
// configuration record.
TEST(SgbmDataThreads, SettingsWhileFramesArrive) {
    auto camera = std::make_shared<FakeSgbmCamera>();
    SgbmData model(camera);
    model.control(true);
    model.setEnableCenterAvgPx(true);
    std::atomic<bool> done{false};
    std::thread stream([&] {
        // The two zero pixels give the hole filling something to do while its settings change.
        const wq::SgbmImage frame = depthFrame(64, 40, 3000, {{5, 0}, {70, 0}});
        for (int i = 0; i < 300; ++i) camera->frames.deliver(frame);
        done = true;
    });
    // The ranges run past the 64 × 40 frame on purpose: x goes up to 69, y to 44 and the rectangle
    // height to 50, so points outside the frame are met as well. Each twentieth round also changes
    // the configuration record, which stops and starts the running stream.
    for (int i = 0; !done; ++i) {
        model.setX(i % 70);
        model.setY(i % 45);
        model.setQueryX(i % 64);
        model.setCenterAvgX(i % 60);
        model.setCenterAvgHeight(1 + i % 50);
        model.setHoleSize(i % 4);
        model.setEnableFillHoles(i % 3 != 0);
        model.setColorIndex(i % 7);
        if (i % 20 == 0) model.setMaxDistance(4000 + i);
        (void)model.queryDepth();
    }
    // The stream thread uses camera and done by reference, so it has to end before they go out of
    // scope.
    stream.join();
    EXPECT_EQ(model.image()->frame().width, 64);
}

}  // namespace
