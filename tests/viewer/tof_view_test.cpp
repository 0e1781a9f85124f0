// The ToF and colour views in a window on a device object with fake streams: the painted depth
// colours, the labels, the pointer readout and the depth of a detection box.
#include "tests/viewer/fake_streams.h"
#include "tests/viewer/qt_messages.h"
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
        viewer::registerQmlTypes();
        engine = std::make_unique<QQmlEngine>();
        engine->rootContext()->setContextProperty("testDevice", camera.get());
        QQmlComponent component(engine.get());
        component.setData("import QtQuick 2.13\nimport QtQuick.Window 2.13\n"
                          "Window { width: 640; height: 480; visible: true; color: 'black'\n  " +
                              viewType + " { objectName: 'view'; anchors.fill: parent; camera: testDevice } }",
                          QUrl("qrc:/view_test.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        view = window->findChild<QQuickItem*>("view");
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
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

}  // namespace
