// SlamScene rendered headless (Mesa's llvmpipe): the host frustum at the origin, the ground grid
// in all three viewports and 100000 map points from MapData, checked on a grabbed frame; and maps
// and a path changed in part, whose drawn frames show the changes and nothing stale; the small
// views without map points when drawn for a software rasteriser. Any Qt 3D warning (a shader that does not compile or link, a missing technique) fails the test.
#include "tests/support/fake_slam.h"
#include "tests/support/slam_scene_host.h"
#include "tests/viewer/qt_messages.h"
#include "viewer/src/map_data.h"
#include "viewer/src/point_cloud.h"
#include "viewer/src/slam_data.h"
#include "viewer/src/tools.h"
#include "viewer/src/trajectory.h"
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

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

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

    // The device at the origin looking along +z, `points` delivered as its map, and the scene
    // loaded to draw both.
    QObject* loadAtTheOrigin(std::shared_ptr<wq::SlamMap> points) {
        slam->control(true);
        fake->emitPose(wq::Pose({0.0, 0.0, 0.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0, 0, 1.0));
        QCoreApplication::processEvents();
        fake->emitMap(std::move(points));
        QCoreApplication::processEvents();
        QObject* scene = load();
        if (!scene) return nullptr;
        scene->setProperty("matrix", slam->matrix());
        scene->setProperty("cameraMatrixFromSlam", slam->matrix());
        scene->setProperty("position", slam->position()->vector());
        scene->setProperty("pointCloud", QVariant::fromValue(map->pointCloud()));
        return scene;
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
    // 100000 map points below and left of the view axis, 1 to 3 m ahead of the device.
    auto points = std::make_shared<wq::SlamMap>();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(-1.2, -0.4), y(0.25, 0.6), z(1.0, 3.0);
    for (int i = 0; i < 100000; ++i) points->vertices.push_back({x(random), y(random), z(random)});
    QObject* scene = loadAtTheOrigin(points);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(map->pointCount(), 100000);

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

// Drawn for a software rasteriser, the small views keep the grid and leave the map points out;
// the main view draws them either way, and the flag switches back and forth on a running scene.
TEST_F(SlamSceneTest, SoftwareGlLeavesTheMapPointsOutOfTheSmallViewsOnly) {
    // Points ahead of the device below and left of its view axis, which the small cameras see
    // too. The small views draw over the main one without a clear: nothing of the main view may
    // reach their corners.
    auto points = std::make_shared<wq::SlamMap>();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(-1.2, -0.4), y(0.25, 0.6), z(1.0, 3.0);
    for (int i = 0; i < 20000; ++i) points->vertices.push_back({x(random), y(random), z(random)});
    QObject* scene = loadAtTheOrigin(points);
    ASSERT_NE(scene, nullptr);

    const QRect second(0, 0, kWidth / 5, kHeight / 5);
    const QRect third(static_cast<int>(kWidth * 0.8), 0, kWidth / 5, kHeight / 5);
    const QRect lowerLeft(0, kHeight / 2 + 10, kWidth / 2, kHeight / 2 - 10);
    auto orange = [](const QColor& c) { return near(c, 255, 165, 0, 30); };
    auto white = [](const QColor& c) { return near(c, 220, 220, 220, 80) && std::abs(c.red() - c.blue()) < 20; };
    // Without their points a small view still showed 2 near-orange pixels once, in a full run of
    // the suite (blended line pixels); drawn, the points cover well over 100.
    constexpr int kStray = 5;

    for (const bool softwareGl : {false, true, false}) {
        SCOPED_TRACE(softwareGl ? "software GL" : "hardware GL");
        scene->setProperty("softwareGl", softwareGl);
        auto smallViewsAsSet = [&](const QImage& f) {
            const int inSmallViews = countPixels(f, second, orange) + countPixels(f, third, orange);
            return softwareGl ? inSmallViews <= kStray : countPixels(f, second, orange) > 20 && countPixels(f, third, orange) > 20;
        };
        const QImage image = grabWhen([&](const QImage& f) { return countPixels(f, lowerLeft, orange) > 100 && smallViewsAsSet(f); });
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(countPixels(image, lowerLeft, orange), 100) << "main view's map points";
        if (softwareGl) {
            EXPECT_LE(countPixels(image, second, orange), kStray) << "second viewport's map points";
            EXPECT_LE(countPixels(image, third, orange), kStray) << "third viewport's map points";
        } else {
            EXPECT_GT(countPixels(image, second, orange), 20) << "second viewport's map points";
            EXPECT_GT(countPixels(image, third, orange), 20) << "third viewport's map points";
        }
        EXPECT_GT(countPixels(image, second, white), 10) << "second viewport's grid";
        EXPECT_GT(countPixels(image, third, white), 10) << "third viewport's grid";
    }
}

// Maps delivered one after the other without a frame between them (each hand-over writes its
// own range into the vertex buffer), then a smaller one; and a path drawn in two updates, then
// cut to its latest half. A range that did not reach the renderer leaves points where they were
// or misses the new ones. With the small views off, only the main camera draws.
TEST_F(SlamSceneTest, PartlyChangedMapsAndAGrowingPathAreDrawnAsDelivered) {
    slam->control(true);
    fake->emitPose(wq::Pose({0.0, 0.0, 0.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0, 0, 1.0));
    QCoreApplication::processEvents();
    QObject* scene = load();
    ASSERT_NE(scene, nullptr);
    scene->setProperty("multiView", false);
    scene->setProperty("matrix", slam->matrix());
    scene->setProperty("cameraMatrixFromSlam", slam->matrix());
    scene->setProperty("position", slam->position()->vector());
    scene->setProperty("pointCloud", QVariant::fromValue(map->pointCloud()));
    Trajectory path;
    scene->setProperty("slamPath", QVariant::fromValue(&path));

    // Points ahead of the device in one quarter of the view each (+y is down, -x is left).
    std::mt19937 random(9);
    auto box = [&](std::vector<std::array<double, 3>>& into, int n, double x0, double x1, double y0, double y1) {
        std::uniform_real_distribution<double> x(x0, x1), y(y0, y1), z(1.0, 3.0);
        for (int i = 0; i < n; ++i) into.push_back({x(random), y(random), z(random)});
    };
    auto deliver = [&](const std::vector<std::array<double, 3>>& vertices) {
        auto m = std::make_shared<wq::SlamMap>();
        m->vertices = vertices;
        fake->emitMap(m);
        QCoreApplication::processEvents();
    };
    const QRect lowerLeft(10, kHeight / 2 + 10, kWidth / 2 - 20, kHeight / 2 - 20);
    const QRect lowerRight(kWidth / 2 + 10, kHeight / 2 + 10, kWidth / 2 - 20, kHeight / 2 - 20);
    const QRect upperRight(kWidth / 2 + 10, 10, kWidth / 2 - 20, kHeight / 2 - 20);
    const QRect pathNear(150, 95, 105, 55);  // the path's first 100 positions
    const QRect pathFar(60, 60, 85, 50);     // its next 100
    auto orange = [](const QColor& c) { return near(c, 255, 165, 0, 30); };
    auto yellow = [](const QColor& c) { return c.red() > 120 && c.green() > 120 && c.blue() < 90 && std::abs(c.red() - c.green()) < 30; };

    std::vector<std::array<double, 3>> vertices;
    box(vertices, 30000, -1.2, -0.4, 0.25, 0.6);  // lower left
    deliver(vertices);
    for (int i = 0; i < 100; ++i) path.append(QVector3D(-0.3f - 0.006f * i, -0.3f - 0.002f * i, 1.5f));
    emit path.update();
    QImage image = grabWhen([&](const QImage& f) { return countPixels(f, lowerLeft, orange) > 100 && countPixels(f, pathNear, yellow) > 20; });
    EXPECT_GT(countPixels(image, lowerLeft, orange), 100);
    EXPECT_GT(countPixels(image, pathNear, yellow), 20) << "path";
    EXPECT_EQ(countPixels(image, pathFar, yellow), 0);

    // 20000 points appended in the upper right, then the first 30000 moved to the lower right.
    box(vertices, 20000, 0.4, 1.2, -0.6, -0.25);
    deliver(vertices);
    for (int i = 0; i < 30000; ++i) vertices[static_cast<std::size_t>(i)][0] += 1.6;
    deliver(vertices);
    for (int i = 100; i < 200; ++i) path.append(QVector3D(-0.3f - 0.006f * i, -0.3f - 0.002f * i, 1.5f));
    emit path.update();
    ASSERT_EQ(map->pointCount(), 50000);
    image = grabWhen([&](const QImage& f) {
        return countPixels(f, lowerLeft, orange) == 0 && countPixels(f, upperRight, orange) > 100 &&
               countPixels(f, lowerRight, orange) > 100 && countPixels(f, pathFar, yellow) > 20;
    });
    EXPECT_EQ(countPixels(image, lowerLeft, orange), 0) << "points drawn where they were";
    EXPECT_GT(countPixels(image, lowerRight, orange), 100) << "moved points";
    EXPECT_GT(countPixels(image, upperRight, orange), 100) << "appended points";
    EXPECT_GT(countPixels(image, pathNear, yellow), 20) << "path start";
    EXPECT_GT(countPixels(image, pathFar, yellow), 20) << "appended path";

    // The map shrinks back to its first 30000 points and the path keeps its latest 100 positions:
    // the appended points and the path's first half are no longer drawn.
    vertices.resize(30000);
    deliver(vertices);
    path.setLimit(100);
    emit path.update();
    image = grabWhen([&](const QImage& f) { return countPixels(f, upperRight, orange) == 0 && countPixels(f, pathNear, yellow) == 0; });
    EXPECT_EQ(countPixels(image, upperRight, orange), 0);
    EXPECT_GT(countPixels(image, lowerRight, orange), 100);
    EXPECT_EQ(countPixels(image, pathNear, yellow), 0) << "dropped positions";
    EXPECT_GT(countPixels(image, pathFar, yellow), 20);
}

}  // namespace
