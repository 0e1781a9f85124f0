// The colour view end to end: YUYV frames queued on the emulated device's vendor channel reach the
// viewer's colour model through getDevices and the SDK's colour stream, and the view paints them.
// In header mode the channel hands only word A 2 (I420) and 5 (second camera) to a camera, so the
// YUYV frames come from a device of software 0.8.2, whose frames are known by their length.
#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/viewer/view_window.h"
#include "viewer/src/camera_device.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace wq::test {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// BT.601 video range, written out from the textbook.
QColor bt601(int y, int u, int v) {
    const double c = 1.164 * (y - 16), d = u - 128.0, e = v - 128.0;
    auto clip = [](double x) { return static_cast<int>(std::clamp(std::lround(x), 0L, 255L)); };
    return QColor(clip(c + 1.596 * e), clip(c - 0.391 * d - 0.813 * e), clip(c + 2.018 * d));
}

// Luma over the video range; chroma at most one step from a pixel pair to the next, so that
// interpolating it between pairs moves a colour by less than the tolerance.
int lumaAt(int x, int y) { return 16 + (x * 5 + y * 3) % 220; }
int uAt(int x, int y) { return 90 + x / 8 + y / 8; }
int vAt(int x, int y) { return 200 - x / 8 - y / 8; }

Bytes yuyvFrame() {
    Bytes frame(static_cast<std::size_t>(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 2) {
            uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * kWidth + x) * 2;
            p[0] = static_cast<uint8_t>(lumaAt(x, y));
            p[1] = static_cast<uint8_t>(uAt(x, y));
            p[2] = static_cast<uint8_t>(lumaAt(x + 1, y));
            p[3] = static_cast<uint8_t>(vAt(x, y));
        }
    return frame;
}

// The largest channel difference from the textbook conversion over the rows from `top` down.
int worstOffBt601(const QImage& image, int top) {
    int worst = 0;
    for (int y = top; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QColor want = bt601(lumaAt(x, y), uAt(x, y), vAt(x, y));
            const QColor got = image.pixelColor(x, y);
            worst = std::max({worst, std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                              std::abs(got.blue() - want.blue())});
        }
    return worst;
}

class RgbViewEndToEnd : public CameraStreamFixture {};

TEST_F(RgbViewEndToEnd, YuyvFramesFromTheDeviceShowInTheColourView) {
    const auto device = bringUp("SN-VIEW-RGB", feature::kRgb | feature::kMixed, {}, kVscDescription, "V0.8P2|GRAYFINCH|x|V1.3");
    ASSERT_TRUE(device);
    CameraDevice camera(device, nullptr);
    PausesReleased pauses{this};
    ASSERT_NE(camera.rgb(), nullptr);

    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = showViewWindow(engine, &camera, "RgbView");
    ASSERT_NE(window, nullptr);

    camera.rgb()->control(true);
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(1, 40, yuyvFrame())));
    ASSERT_EQ(camera.rgb()->image()->frame().type, ImageData::YUYV);

    QImage grabbed;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QCoreApplication::processEvents();
        grabbed = window->grabWindow();
        if (grabbed.pixelColor(kWidth / 2, kHeight / 2) != QColor(Qt::black)) break;
        QTest::qWait(20);
    }
    ASSERT_EQ(grabbed.size(), QSize(kWidth, kHeight));
    // The label and the flip and settings buttons cover the top 100 rows; the picture shows below.
    EXPECT_LE(worstOffBt601(grabbed, 100), 2);
    EXPECT_EQ(grabbed.pixelColor(320, 240), bt601(lumaAt(320, 240), uAt(320, 240), vAt(320, 240)));
    // The snapshot conversion of the same frame, whole.
    const QImage snapshot = camera.rgb()->toQImage();
    ASSERT_EQ(snapshot.size(), QSize(kWidth, kHeight));
    EXPECT_LE(worstOffBt601(snapshot, 0), 2);

    releaseChannelPauses();
    camera.rgb()->control(false);
    EXPECT_FALSE(camera.rgb()->isRunning());
}

}  // namespace
}  // namespace wq::test
