/*
 * Drives the RgbData model through a fake colour camera and checks registration, snapshots, saving
 * and settings. A test switches the model on, hands it a frame through the fake's callback list
 * and reads the result back through image(), toQImage(), toMat() or save(). Frames have to come
 * after the switch, because that is what registers the callback. The formulas lumaAt, uAt and vAt
 * both fill the YUV test frames and feed the reference conversion bt601, so an expected colour can
 * be computed for any pixel.
 */
#include "viewer/src/rgb_data.h"

#include "tests/viewer/fake_streams.h"
#include "tests/viewer/qt_messages.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// BT.601 video range, written out from the textbook.
cv::Vec3b bt601(int y, int u, int v) {
    const double c = 1.164 * (y - 16), d = u - 128.0, e = v - 128.0;
    // Strong chroma pushes the sums out of a byte, so they are clamped before the cast could wrap
    // them. With y 16, u 128 and v 220, red is 1.596 * 92 = 147, while green is about -75 and
    // becomes 0.
    auto clip = [](double x) { return static_cast<std::uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
    return {clip(c + 1.596 * e), clip(c - 0.391 * d - 0.813 * e), clip(c + 2.018 * d)};
}

// Luma varies per pixel over the whole video range; chroma, one sample per 2 × 2 block, changes by
// at most one step from block to block, so interpolating it between blocks moves a colour by less
// than one unit.
int lumaAt(int x, int y) { return 16 + (x * 7 + y * 13) % 220; }
// In the widest frame used, 322 × 6, u reaches 40 + 160 + 2 = 202 and v falls to 220 - 160 = 60,
// so both fit in a byte.
int uAt(int x, int y) { return 40 + x / 2 + y / 2; }
int vAt(int x, int y) { return 220 - x / 2 + y / 2; }

// The width must be even: a loop step writes the four bytes Y U Y V for two pixels, and with an
// odd width the last step of the bottom row would run past the buffer.
wq::ColorImage yuyvFrame(int w, int h) {
    auto buffer = makeBuffer(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            std::uint8_t* p = buffer.get() + (static_cast<std::size_t>(y) * w + x) * 2;
            p[0] = static_cast<std::uint8_t>(lumaAt(x, y));
            p[1] = static_cast<std::uint8_t>(uAt(x, y));
            p[2] = static_cast<std::uint8_t>(lumaAt(x + 1, y));
            p[3] = static_cast<std::uint8_t>(vAt(x, y));
        }
    wq::ColorImage frame;
    frame.codec = wq::ColorImage::YUYV;
    frame.width = w;
    frame.height = h;
    frame.data = buffer;
    frame.dataSize = w * h * 2;
    return frame;
}

// Lays out three planes one after the other: full-size luma, then u, then v, the last two at a
// quarter of the size. Width and height must be even, or luma / 4 would not match the halved rows
// and columns. A 16 × 8 frame takes 128 + 32 + 32 = 192 bytes.
wq::ColorImage i420Frame(int w, int h) {
    const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = luma / 4;
    auto buffer = makeBuffer(luma + 2 * chroma);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            buffer.get()[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(lumaAt(x, y));
            // The upper-left pixel of a 2 × 2 block supplies its chroma. In a 16 × 8 frame pixel
            // (2, 2) gives i = 1 * 8 + 1 = 9, so u lands at byte 137 and v at byte 169.
            if (x % 2 == 0 && y % 2 == 0) {
                const std::size_t i = static_cast<std::size_t>(y / 2) * (w / 2) + x / 2;
                buffer.get()[luma + i] = static_cast<std::uint8_t>(uAt(x, y));
                buffer.get()[luma + chroma + i] = static_cast<std::uint8_t>(vAt(x, y));
            }
        }
    wq::ColorImage frame;
    frame.codec = wq::ColorImage::YUV420p;
    frame.width = w;
    frame.height = h;
    frame.data = buffer;
    frame.dataSize = static_cast<std::int32_t>(luma + 2 * chroma);
    return frame;
}

// The camera is declared first because members are initialised in declaration order and the model
// is built from it.
struct RgbModel : ::testing::Test {
    std::shared_ptr<FakeColorCamera> camera = std::make_shared<FakeColorCamera>();
    std::unique_ptr<RgbData> model = std::make_unique<RgbData>(camera);
    void deliver(const wq::ColorImage& frame) { camera->frames.deliver(frame); }
};

TEST(RgbDataConstruction, EmptyStreamThrows) {
    try {
        RgbData model(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid ColorCamera");
    }
}

// Switching on is repeatable: the second call registers again, yet the fake still holds one
// callback, so a frame is not handled twice. One switch on emits isEnableChanged twice, first
// false and then true, hence four signals for two calls.
TEST_F(RgbModel, SwitchingOnTwiceRegistersOnceWithTheSwitchSequence) {
    QSignalSpy enable(model.get(), &RgbData::isEnableChanged);
    QSignalSpy running(model.get(), &RgbData::rgbRunning);
    model->control(true);
    model->control(true);
    EXPECT_EQ(camera->frames.size(), 1u);
    EXPECT_EQ(camera->frames.registrations, 2);
    EXPECT_EQ(camera->starts, 2);
    ASSERT_EQ(enable.count(), 4);
    EXPECT_FALSE(enable[0][0].toBool());
    EXPECT_TRUE(enable[1][0].toBool());
    EXPECT_TRUE(model->isRunning());
    model->control(false);
    EXPECT_EQ(camera->frames.size(), 0u);
    EXPECT_EQ(camera->stops, 1);
    // The signal carries a code, 2 for on and 3 for off; two switches on and one off make three.
    ASSERT_EQ(running.count(), 3);
    EXPECT_EQ(running[0][0].toInt(), 2);
    EXPECT_EQ(running[2][0].toInt(), 3);
}

TEST_F(RgbModel, SecondCameraHasItsOwnCallbackAndImage) {
    QSignalSpy running(model.get(), &RgbData::rgbRunning);
    model->control(true, 1);
    EXPECT_EQ(camera->frames2.size(), 1u);
    EXPECT_EQ(camera->startedCameras, std::vector<int>{1});
    camera->frames2.deliver(yuyvFrame(8, 4));
    EXPECT_EQ(model->image2()->frame().width, 8);
    // A width of 0 shows that the frame of camera 1 did not spill into the first camera's image.
    EXPECT_EQ(model->image()->frame().width, 0);
    model->control(false, 1);
    EXPECT_EQ(camera->frames2.size(), 0u);
    EXPECT_EQ(camera->stoppedCameras, std::vector<int>{1});
    EXPECT_EQ(running.count(), 2);
    model->control(true, 2);  // no such camera
    EXPECT_EQ(running.count(), 2);
}

TEST_F(RgbModel, FramesGoUndecodedAndUnknownCodecsAreOnlyCounted) {
    model->control(true);
    const wq::ColorImage frame = yuyvFrame(16, 8);
    deliver(frame);
    // The held frame has the very pointer that was delivered, so the pixels are shared with the
    // sender and not copied.
    const ImageData::Frame held = model->image()->frame();
    EXPECT_EQ(held.type, ImageData::YUYV);
    EXPECT_EQ(held.data.get(), frame.data.get());
    EXPECT_EQ(held.dataSize, 16 * 8 * 2);

    wq::ColorImage unknown = yuyvFrame(4, 4);
    unknown.codec = static_cast<wq::ColorImage::Codec>(5);
    QSignalSpy rate(model.get(), &RgbData::dataFrameRateChanged);
    deliver(unknown);
    EXPECT_EQ(model->image()->frame().data.get(), frame.data.get());
    // wait() runs the event loop until the rate is reported. The 2.0 covers both deliveries,
    // including the frame whose codec kept it out of the image.
    ASSERT_TRUE(rate.wait(3000));
    EXPECT_DOUBLE_EQ(rate.last()[0].toDouble(), 2.0);
}

TEST_F(RgbModel, YuvSnapshotsMatchTheTextbookConversion) {
    ASSERT_TRUE(model->startOrStop(true));
    for (const bool planar : {false, true}) {
        for (const int w : {64, 322}) {  // 322: RGB rows of 966 bytes, padded in the picture
            const int h = 6;
            deliver(planar ? i420Frame(w, h) : yuyvFrame(w, h));
            // QImage aligns its rows to four bytes, so 966 bytes of pixels occupy 968, and rows
            // written back to back would shear the picture. At width 64 a row is 192 bytes and
            // needs no padding.
            const QImage picture = model->toQImage();
            ASSERT_EQ(picture.size(), QSize(w, h)) << planar << " " << w;
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const cv::Vec3b want = bt601(lumaAt(x, y), uAt(x, y), vAt(x, y));
                    const QColor got = picture.pixelColor(x, y);
                    worst = std::max({worst, std::abs(got.red() - want[0]), std::abs(got.green() - want[1]),
                                      std::abs(got.blue() - want[2])});
                }
            EXPECT_LE(worst, 2) << (planar ? "I420 " : "YUYV ") << w;

            const cv::Mat bgr = model->toMat();
            ASSERT_EQ(bgr.type(), CV_8UC3);
            // The bottom-right pixel ties the two snapshots together; toMat() is in BGR order, so
            // the QImage channels are reversed for the comparison.
            const cv::Vec3b last = bgr.at<cv::Vec3b>(h - 1, w - 1);
            const QColor same = picture.pixelColor(w - 1, h - 1);
            EXPECT_EQ(last, cv::Vec3b(same.blue(), same.green(), same.red()));
        }
    }
}

// The buffers keep their full size and just dataSize is lowered, so the stated size is what has to
// be checked. A 16 × 8 YUYV frame needs 256 bytes and states 255; the I420 frame needs 192 and
// states 128, its luma plane alone.
TEST_F(RgbModel, FramesShorterThanTheirCodecConvertToNothing) {
    ASSERT_TRUE(model->startOrStop(true));
    wq::ColorImage frame = yuyvFrame(16, 8);
    frame.dataSize -= 1;
    deliver(frame);
    EXPECT_TRUE(model->toQImage().isNull());
    EXPECT_TRUE(model->toMat().empty());
    wq::ColorImage planar = i420Frame(16, 8);
    planar.dataSize = 16 * 8;
    deliver(planar);
    EXPECT_TRUE(model->toQImage().isNull());
    EXPECT_TRUE(model->toMat().empty());
}

TEST_F(RgbModel, JpegFramesAreDecodedForSnapshotsAndVideo) {
    // Mat takes rows before columns and the scalar is in BGR order, so the picture should be (200,
    // 120, 40) in RGB, give or take the loss of JPEG.
    cv::Mat bgr(24, 32, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg));
    auto buffer = makeBuffer(jpeg.size());
    std::memcpy(buffer.get(), jpeg.data(), jpeg.size());
    wq::ColorImage frame;
    frame.codec = wq::ColorImage::JPEG;
    frame.width = 32;
    frame.height = 24;
    frame.data = buffer;
    frame.dataSize = static_cast<std::int32_t>(jpeg.size());
    model->control(true);
    deliver(frame);
    const QImage picture = model->toQImage();
    ASSERT_EQ(picture.size(), QSize(32, 24));
    const QColor centre = picture.pixelColor(16, 12);
    EXPECT_NEAR(centre.red(), 200, 3);
    EXPECT_NEAR(centre.green(), 120, 3);
    EXPECT_NEAR(centre.blue(), 40, 3);
    const cv::Mat decoded = model->toMat();
    ASSERT_EQ(decoded.size(), cv::Size(32, 24));
    EXPECT_NEAR(decoded.at<cv::Vec3b>(12, 16)[0], 40, 3);

    QTemporaryDir folder;
    EXPECT_TRUE(model->save(folder.filePath("rgb.png")));
    // The model shares this buffer, so overwriting it changes the held frame without a new
    // delivery. The first two bytes, the JPEG start marker, stay intact, so the failure has to
    // come from decoding the rest.
    std::memset(buffer.get() + 2, 0x55, jpeg.size() - 2);  // no longer a JPEG
    const wq::test::ScopedExpectedWarning decoderComplaint("JPEG");
    EXPECT_TRUE(model->toQImage().isNull());
    EXPECT_TRUE(model->toMat().empty());
    EXPECT_FALSE(model->save(folder.filePath("broken.png")));
}

TEST_F(RgbModel, SaveNeedsTheRunningCameraAndAWrittenFile) {
    QTemporaryDir folder;
    EXPECT_FALSE(model->save(folder.filePath("rgb.png")));  // not running
    model->control(true);
    deliver(yuyvFrame(8, 4));
    EXPECT_TRUE(model->save(folder.filePath("rgb.png")));
    EXPECT_FALSE(model->save(folder.filePath("no/such/folder/rgb.png")));
}

TEST_F(RgbModel, SettingsReachTheCamera) {
    QSignalSpy framerate(model.get(), &RgbData::framerateChanged);
    camera->acceptFramerate = false;
    model->setFramerate(15);
    // The requested rate is stored and signalled even though the camera refused it; the video rate
    // moves on acceptance.
    EXPECT_EQ(model->framerate(), 15);
    EXPECT_EQ(framerate.count(), 1);
    EXPECT_EQ(model->videoFrameRate(), 30);  // refused: the video keeps its rate
    camera->acceptFramerate = true;
    model->setFramerate(20);
    EXPECT_EQ(model->videoFrameRate(), 20);
    EXPECT_EQ(camera->framerates, (std::vector<float>{15.0f, 20.0f}));

    QSignalSpy resolution(model.get(), &RgbData::resolutionChanged);
    model->setResolution(2);
    model->setResolution(7);  // stored, not sent
    EXPECT_EQ(resolution.count(), 2);
    EXPECT_EQ(camera->resolutions, std::vector<wq::ColorCamera::Resolution>{wq::ColorCamera::RGB_640x480});
    model->setRGBMode(1);
    model->setRGBDistance(300);
    EXPECT_EQ(camera->modes, std::vector<wq::ColorCamera::Mode>{wq::ColorCamera::MF});
    // The distance is cut to one byte on the way: 300 - 256 = 44.
    EXPECT_EQ(camera->focalDistances, std::vector<int>{300 % 256});
}

}  // namespace
