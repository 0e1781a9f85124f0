// The ToF and colour views in a window on a device object with fake streams: the painted depth
// colours, the labels, the pointer readout and the depth of a detection box; and the ToF view end
// to end, on the emulated device's vendor channel through getDevices and the SDK's ToF stream.
#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/support/recording_tof_data_path.h"
#include "tests/support/tof_frames.h"
#include "tests/viewer/fake_streams.h"
#include "tests/viewer/qt_messages.h"
#include "tests/viewer/view_window.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/colour_tables.h"
#include "viewer/src/image_painter.h"
#include "viewer/src/viewer_app.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
}

QColor tableColour(int entry) {
    const viewer::Rgb& e = viewer::depthColourTable[entry];
    return QColor(e.r, e.g, e.b);
}

// One view filling a 640 × 480 window, on a device object with fake colour, ToF and SGBM streams.
class ViewWindow : public ::testing::Test {
protected:
    std::shared_ptr<DepthDevice> device = std::make_shared<DepthDevice>();
    std::unique_ptr<CameraDevice> camera = std::make_unique<CameraDevice>(device, nullptr);
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* view = nullptr;

    void show(const QByteArray& viewType) {
        engine = std::make_unique<QQmlEngine>();
        window = showViewWindow(*engine, camera.get(), viewType);
        ASSERT_NE(window, nullptr);
        view = window->findChild<QQuickItem*>("view");
        ASSERT_NE(view, nullptr);
    }

    QString text(const char* name) const {
        QObject* label = window->findChild<QObject*>(name);
        return label ? label->property("text").toString() : QString();
    }

    void TearDown() override {
        window.reset();
        engine.reset();
        camera.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

wq::DepthImage tofFrame(int w, int h, const std::function<std::uint16_t(int, int)>& mm) {
    std::vector<std::uint16_t> values(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) values[static_cast<std::size_t>(y) * w + x] = mm(x, y);
    return tofImage(wq::DepthImage::Type::Depth_16, w, h, values);
}

TEST_F(ViewWindow, TofViewPaintsTheDepthTableAndLabelsTheStream) {
    show("TofView");
    TofData* tof = camera->tof();
    tof->control(true);
    // Left third 461 mm (grey level 102.3 between 0.1 m and 1 m), middle beyond the maximum,
    // right third no depth.
    const wq::DepthImage frame = tofFrame(640, 480, [](int x, int) -> std::uint16_t {
        return x < 213 ? 461 : x < 426 ? 1500 : 0;
    });
    QSignalSpy rate(tof, &TofData::dataFrameRateChanged);
    for (int i = 0; i < 15; ++i) device->tof->frames.deliver(frame);
    ASSERT_TRUE(rate.wait(3000));
    EXPECT_EQ(text("tofLabel"), "[TOF]  640x480@15fps");

    const QImage grabbed = window->grabWindow();
    ASSERT_EQ(grabbed.width(), 640);
    EXPECT_EQ(grabbed.pixelColor(100, 240), tableColour(102));
    EXPECT_EQ(grabbed.pixelColor(320, 240), tableColour(255));
    EXPECT_EQ(grabbed.pixelColor(600, 240), tableColour(0));
}

TEST_F(ViewWindow, PointerOverTheTofImageShowsTheDepthThere) {
    show("TofView");
    TofData* tof = camera->tof();
    tof->control(true);
    tof->setPixelShow(true);
    const wq::DepthImage frame = tofFrame(640, 480, [](int x, int y) -> std::uint16_t {
        return x == 10 && y == 20 ? 1234 : 800;
    });
    device->tof->frames.deliver(frame);
    ASSERT_TRUE(waitFor([&] { return view->findChild<QObject*>("tofPainter")->property("imageRation").toDouble() > 0; }));
    QTest::mouseMove(window.get(), QPoint(4, 4));  // enters the view
    QTest::mouseMove(window.get(), QPoint(10, 20));
    device->tof->frames.deliver(frame);
    ASSERT_TRUE(waitFor([&] { return text("tofDepthLabel").contains("depth: 1234mm"); }, 2000))
        << text("tofDepthLabel").toStdString();
    EXPECT_TRUE(text("tofDepthLabel").startsWith("x: 10 ,y: 20 "));
}

TEST_F(ViewWindow, DetectionBoxOnTheColourViewAsksTheTofModel) {
    show("RgbView");
    TofData* tof = camera->tof();
    tof->control(true);
    camera->rgb()->control(true);
    wq::ColorImage colour;
    colour.codec = wq::ColorImage::YUYV;
    colour.width = 640;
    colour.height = 480;
    colour.dataSize = 640 * 480 * 2;
    colour.data = makeBuffer(static_cast<std::size_t>(colour.dataSize));
    device->color->frames.deliver(colour);

    auto* painter = window->findChild<ImagePainter*>("rgbPainter");
    ASSERT_NE(painter, nullptr);
    const QJsonObject box{{"shape", 0}, {"type", "cup"}, {"x", 100}, {"y", 50}, {"width", 200}, {"height", 100},
                          {"confidence", 0.9}};
    painter->setCNNRunning(true);
    painter->setObjects(QJsonArray{box});
    window->grabWindow();  // paints the box: the ToF model gets the box's centre as its query point
    device->tof->frames.deliver(tofFrame(640, 480, [](int x, int y) -> std::uint16_t {
        return x == 200 && y == 100 ? 777 : 1000;
    }));
    EXPECT_EQ(tof->queryDepth(), 777);
    EXPECT_EQ(detectionLabel(box, tof), "cup confidence: 0.9 depth: 777");
}

// ---- the emulated device ------------------------------------------------------------------------

constexpr std::uint32_t kTofFeature = 1u << 4;
constexpr int kTofWidth = 224;
constexpr int kTofHeight = 172;

class TofViewEndToEnd : public wq::test::CameraStreamFixture {
protected:
    // A device of the default ToF family (vendor byte 0x20), whose frames come as kind-3 payloads
    // known by their length.
    std::shared_ptr<wq::Device> bringUpTof() {
        const auto device = bringUp("SN-VIEW-TOF", kTofFeature | wq::test::feature::kMixed);
        if (device) hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, 0x20, 3});
        return device;
    }
};

// A 16-bit payload (224 × 172 millimetres, then the confidence plane the channel does not hand on):
// left half 461 mm, right half 1500 mm, 1234 mm at pixel (10, 20).
wq::test::Bytes tofDepthPayload() {
    wq::test::Bytes payload(115584, 0);
    for (int y = 0; y < kTofHeight; ++y)
        for (int x = 0; x < kTofWidth; ++x) {
            const std::uint16_t mm = x == 10 && y == 20 ? 1234 : x < kTofWidth / 2 ? 461 : 1500;
            const std::size_t at = (static_cast<std::size_t>(y) * kTofWidth + x) * 2;
            payload[at] = static_cast<std::uint8_t>(mm & 0xFF);
            payload[at + 1] = static_cast<std::uint8_t>(mm >> 8);
        }
    return payload;
}

// Depth frames reach the ToF model as metres and the view paints them through the depth table, with
// the picked pixel read; IR frames (after the IR switch) reach the IR model and leave the depth
// image alone.
TEST_F(TofViewEndToEnd, DepthAndIrFramesFromTheDeviceReachTheirModelsAndTheView) {
    const auto device = bringUpTof();
    ASSERT_TRUE(device);
    CameraDevice camera(device, nullptr);
    PausesReleased pauses{this};
    TofData* tof = camera.tof();
    TofIrData* ir = camera.tofIr();
    ASSERT_NE(tof, nullptr);
    ASSERT_NE(ir, nullptr);

    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = showViewWindow(engine, &camera, "TofView");
    ASSERT_NE(window, nullptr);

    tof->setPixelShow(true);
    tof->setX(10);
    tof->setY(20);
    tof->control(true);
    ir->control(true);
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    ASSERT_NO_FATAL_FAILURE(deliver(wq::test::vsc::withShortHeader(3, 50, tofDepthPayload())));

    const ImageData::Frame depth = tof->image()->frame();
    ASSERT_EQ(depth.width, kTofWidth);
    ASSERT_EQ(depth.height, kTofHeight);
    ASSERT_EQ(depth.dataSize, kTofWidth * kTofHeight * 4);
    const auto* metres = reinterpret_cast<const float*>(depth.data.get());
    EXPECT_FLOAT_EQ(metres[0], 0.461f);
    EXPECT_FLOAT_EQ(metres[kTofWidth - 1], 1.5f);
    EXPECT_FLOAT_EQ(metres[20 * kTofWidth + 10], 1.234f);
    EXPECT_EQ(tof->depth(), 1234);

    // 461 mm is entry 102 and 1500 mm (beyond the maximum) entry 255 of the sliders' range.
    QImage grabbed;
    ASSERT_TRUE(waitFor([&] {
        grabbed = window->grabWindow();
        return grabbed.pixelColor(160, 240) == tableColour(102);
    })) << grabbed.pixelColor(160, 240).name().toStdString();
    EXPECT_EQ(grabbed.pixelColor(480, 240), tableColour(255));

    // An IR payload: 224 × 172 16-bit values.
    ASSERT_NO_FATAL_FAILURE(deliver(wq::test::vsc::withShortHeader(3, 51, wq::test::vsc::pattern(77056, 9))));
    const ImageData::Frame irFrame = ir->image()->frame();
    EXPECT_EQ(irFrame.width, kTofWidth);
    EXPECT_EQ(irFrame.height, kTofHeight);
    EXPECT_EQ(irFrame.dataSize, 77056);
    EXPECT_EQ(tof->image()->frame().data, depth.data);

    releaseChannelPauses();
    ir->control(false);
    tof->control(false);
}

// Raw frames of a Sony sensor (vendor byte 0x10): the SDK reads the raw calibration from the device
// and hands it to the frame processor (the stand-in, installed before the channel is made), whose
// depth and IR maps reach the two models.
TEST_F(TofViewEndToEnd, RawFramesThroughTheProcessorReachTheDepthAndIrModels) {
    using namespace wq::test::tof;
    const wq::test::ScopedTofDataPath pathScope{FqSlam::platform::standInTofDataPath()};
    const std::string description = R"({"version": 1, "all": [{"version": 1, "fe_channel": "VSC",
        "audio_channel": "UAC", "sony_tof": {"0x03": {"software_id": "0x800503", "bundle_file": "bundle",
        "uid_list": ["0x0121", "0x0331"], "valid_modes": [4, 5, 1]}}}]})";
    serial = wq::test::freshSerial("SN-VIEW-SONY");
    startDiscovery(description);
    id = plug(serial, kTofFeature | wq::test::feature::kMixed);
    pass();
    const auto device = deviceFromGetDevices(serial, description);
    ASSERT_TRUE(device);
    hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, 0x10, 3});
    CalibrationSpec spec;
    spec.uids = {{0x0121, false, {}, {}, {}}, {0x0331, false, {}, {}, {}}};
    const Bytes blob = calibrationBlob(spec);
    hid.setReply(id, {0xFE, 0x58, 0x01},
                 {0x01, 0xFE, 0x58, 0x01, static_cast<std::uint8_t>(blob.size() & 0xFF),
                  static_cast<std::uint8_t>(blob.size() >> 8)});
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < blob.size(); at += 60) {
        Bytes packet = {0x01, 0xFE, 0x58};
        for (std::size_t k = at; k < at + 60; ++k) packet.push_back(k < blob.size() ? blob[k] : 0);
        packets.push_back(packet);
    }
    hid.setReplies(id, {0xFE, 0x58, 0x02}, packets);

    CameraDevice camera(device, nullptr);
    PausesReleased pauses{this};
    TofData* tof = camera.tof();
    TofIrData* ir = camera.tofIr();
    ASSERT_NE(tof, nullptr);
    ASSERT_NE(ir, nullptr);
    // The calibration is read over HID when the stream starts, with the channel's pauses running.
    releaseChannelPauses();
    tof->control(true);
    ir->control(true);
    holdChannelPauses();
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());

    const PhaseMaps maps = phaseMaps(480);
    ASSERT_NO_FATAL_FAILURE(deliver(rawTofPayload({1, 1, 77, phasePlanes(maps.depth_mm, maps.amplitude, 480)})));
    const ImageData::Frame depth = tof->image()->frame();
    ASSERT_EQ(depth.width, 640);
    ASSERT_EQ(depth.height, 480);
    ASSERT_EQ(depth.dataSize, 640 * 480 * 4);
    const auto* metres = reinterpret_cast<const float*>(depth.data.get());
    double worst = 0;
    for (std::size_t j = 0; j < maps.depth_mm.size(); ++j)
        worst = std::max(worst, std::abs(double(metres[j]) - maps.depth_mm[j] / 1000.0));
    EXPECT_LE(worst, 0.0011);
    const ImageData::Frame irFrame = ir->image()->frame();
    EXPECT_EQ(irFrame.width, 640);
    EXPECT_EQ(irFrame.height, 480);
    EXPECT_EQ(irFrame.dataSize, 640 * 480 * 2);

    releaseChannelPauses();
    ir->control(false);
    tof->control(false);
}

}  // namespace
