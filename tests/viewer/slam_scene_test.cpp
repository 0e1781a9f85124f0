// SlamScene rendered headless (Mesa's llvmpipe): the host frustum at the origin, the ground grid
// in all three viewports and 100000 map points from MapData, checked on a grabbed frame. Any Qt 3D
// warning (a shader that does not compile or link, a missing technique) fails the test.
#include "tests/support/fake_slam.h"
#include "tests/support/slam_scene_host.h"
#include "tests/viewer/qt_messages.h"
#include "viewer/src/map_data.h"
#include "viewer/src/point_cloud.h"
#include "viewer/src/slam_data.h"
#include "viewer/src/tools.h"
#include "viewer/src/viewer_app.h"

#include <wq/pose.h>
#include <wq/slam.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMatrix4x4>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QVector3D>

#include <functional>
#include <memory>
#include <random>

namespace {

using viewer::test::FakeSlam;

constexpr int kWidth = 640;
constexpr int kHeight = 400;


// Pixels of `image` inside `area` for which `match` holds.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& match) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(QColor(image.pixel(x, y)))) ++n;
    return n;
}

bool near(const QColor& c, int r, int g, int b, int tolerance = 40) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance && std::abs(c.blue() - b) <= tolerance;
}

class SlamSceneTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSlam> fake = std::make_shared<FakeSlam>();
    std::unique_ptr<SlamData> slam = std::make_unique<SlamData>(fake);
    std::unique_ptr<MapData> map = std::make_unique<MapData>(fake);
    Tools tools;
    std::unique_ptr<QQuickView> view;

    void SetUp() override {
        viewer::registerQmlTypes();
        wq::test::takeQtMessages();
        view = std::make_unique<QQuickView>();
        view->engine()->rootContext()->setContextProperty(QStringLiteral("tools"), &tools);
    }

    void TearDown() override {
        view.reset();
        QCoreApplication::processEvents();
    }

    QObject* load() {
        auto* component = new QQmlComponent(view->engine(), view.get());
        component->setData(viewer::test::kSlamSceneHost, QUrl(QStringLiteral("qrc:/slam_scene_host.qml")));
        QObject* root = component->create();
        EXPECT_NE(root, nullptr) << component->errorString().toStdString();
        if (!root) return nullptr;
        view->setContent(component->url(), component, root);
        view->resize(kWidth, kHeight);
        view->show();
        return root->property("scene").value<QObject*>();
    }

    // Grabs frames until `ready` holds on one (Qt 3D renders asynchronously), at most 10 s.
    QImage grabWhen(const std::function<bool(const QImage&)>& ready) {
        QElapsedTimer timer;
        timer.start();
        QImage image;
        while (timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
            image = view->grabWindow();
            if (!image.isNull() && ready(image)) break;
        }
        return image;
    }
};

TEST_F(SlamSceneTest, DrawsTheFrustumGridAndMapPointsInThreeViewports) {
    // The device at the origin, looking along +z.
    slam->control(true);
    fake->emitPose(wq::Pose({0.0, 0.0, 0.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0, 0, 1.0));
    QCoreApplication::processEvents();

    // 100000 map points below and left of the view axis, 1 to 3 m ahead.
    auto points = std::make_shared<wq::SlamMap>();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(-1.2, -0.4), y(0.25, 0.6), z(1.0, 3.0);
    for (int i = 0; i < 100000; ++i) points->vertices.push_back({x(random), y(random), z(random)});
    fake->emitMap(points);
    QCoreApplication::processEvents();
    ASSERT_EQ(map->pointCount(), 100000);

    QObject* scene = load();
    ASSERT_NE(scene, nullptr);
    scene->setProperty("matrix", slam->matrix());
    scene->setProperty("cameraMatrixFromSlam", slam->matrix());
    scene->setProperty("position", slam->position()->vector());
    scene->setProperty("pointCloud", QVariant::fromValue(map->pointCloud()));

    const QRect centre(kWidth / 2 - 70, kHeight / 2 - 60, 140, 120);
    const QRect second(0, 0, kWidth / 5, kHeight / 5);                       // ratio2 = 0
    const QRect third(static_cast<int>(kWidth * 0.8), 0, kWidth / 5, kHeight / 5);  // ratio3 = 0.8
    const QRect lowerLeft(0, kHeight / 2 + 10, kWidth / 2, kHeight / 2 - 10);
    auto yellow = [](const QColor& c) { return near(c, 255, 255, 0); };
    // Thin white lines come out light grey where multisampling covers them partly.
    auto white = [](const QColor& c) { return near(c, 220, 220, 220, 80) && std::abs(c.red() - c.blue()) < 20; };
    auto orange = [](const QColor& c) { return near(c, 255, 165, 0, 30); };

    const QImage image = grabWhen([&](const QImage& frame) {
        return countPixels(frame, centre, yellow) > 20 && countPixels(frame, lowerLeft, orange) > 100;
    });
    ASSERT_FALSE(image.isNull());

    EXPECT_EQ(QColor(image.pixel(kWidth - 2, kHeight - 2)).name(), "#2d2d2d");
    EXPECT_GT(countPixels(image, centre, yellow), 20) << "host frustum";
    EXPECT_GT(countPixels(image, QRect(0, kHeight / 2 - 3, kWidth / 2, 6), white), 20) << "grid seen edge-on";
    EXPECT_GT(countPixels(image, lowerLeft, orange), 100) << "map points";
    EXPECT_GT(countPixels(image, second, white), 10) << "second viewport";
    EXPECT_GT(countPixels(image, third, white), 10) << "third viewport";
    EXPECT_EQ(countPixels(image, QRect(kWidth / 2 + 10, kHeight / 2 + 10, kWidth / 2 - 10, kHeight / 2 - 10), orange), 0);
}

}  // namespace
