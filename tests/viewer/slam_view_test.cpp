// SlamView and Tof3DView headless over SLAM models on fake streams: the pose-rate guard per
// source, the capped paths, the map controls and the status lamp; the ToF 3-D view's source
// switch. Any QML warning fails the test.
#include "tests/support/fake_slam.h"
#include "tests/viewer/event_loop.h"
#include "tests/viewer/qt_messages.h"
#include "viewer/src/map_data.h"
#include "viewer/src/planes_data.h"
#include "viewer/src/point_cloud_color.h"
#include "viewer/src/slam_data.h"
#include "viewer/src/tof3d_data.h"
#include "viewer/src/tools.h"
#include "viewer/src/viewer_app.h"

#include <wq/pose.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using viewer::test::FakeSlam;

// The members of a device object that the SLAM views read.
class FakeCamera : public QObject {
    Q_OBJECT
    Q_PROPERTY(SlamData* slam MEMBER slam CONSTANT)
    Q_PROPERTY(SlamData* edge MEMBER edge CONSTANT)
    Q_PROPERTY(MapData* map MEMBER map CONSTANT)
    Q_PROPERTY(PlanesData* planes MEMBER planes CONSTANT)
    Q_PROPERTY(PlanesData* edgePlanes MEMBER edgePlanes CONSTANT)
    Q_PROPERTY(Tof3dData* tof3d MEMBER tof3d CONSTANT)
    Q_PROPERTY(QObject* tof MEMBER tof CONSTANT)

public:
    SlamData* slam = nullptr;
    SlamData* edge = nullptr;
    MapData* map = nullptr;
    PlanesData* planes = nullptr;
    PlanesData* edgePlanes = nullptr;
    Tof3dData* tof3d = nullptr;
    QObject* tof = nullptr;
};


bool contains(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

wq::Pose poseAt(double x, double confidence = 0.5) {
    return wq::Pose({x, 0.1, 0.2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0, 0, confidence);
}

class SlamViewTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSlam> hostFake = std::make_shared<FakeSlam>();
    std::shared_ptr<FakeSlam> edgeFake = std::make_shared<FakeSlam>();
    FakeCamera camera;
    Tools tools;
    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;

    void SetUp() override {
        viewer::registerQmlTypes();
        camera.slam = new SlamData(hostFake, &camera);
        camera.edge = new SlamData(edgeFake, &camera);
        camera.map = new MapData(hostFake, &camera);
        camera.planes = new PlanesData(hostFake, &camera);
        camera.tof3d = new Tof3dData(&camera);
        wq::test::takeQtMessages();
    }

    void TearDown() override {
        view.reset();
        QCoreApplication::processEvents();
    }

    // `softwareGl` is the context property the viewer sets at start-up; left out when invalid.
    void load(const char* file, const QVariant& softwareGl = QVariant()) {
        view = std::make_unique<QQuickView>();
        view->engine()->rootContext()->setContextProperty(QStringLiteral("tools"), &tools);
        view->engine()->rootContext()->setContextProperty(QStringLiteral("advanced"), false);
        if (softwareGl.isValid()) view->engine()->rootContext()->setContextProperty(QStringLiteral("softwareGl"), softwareGl);
        view->setSource(QUrl(QString("qrc:/") + file));
        ASSERT_EQ(view->status(), QQuickView::Ready);
        view->resize(800, 500);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->show();
        root = view->rootObject();
        ASSERT_NE(root, nullptr);
        // A few frames without a device first: the views exist before their device is bound.
        wq::test::runEventsUntil([] { return false; }, 300);
        root->setProperty("camera", QVariant::fromValue(static_cast<QObject*>(&camera)));
        QCoreApplication::processEvents();
    }

    // By object name among the QObject children and the visual children (Repeater delegates
    // are only the latter).
    static QObject* findIn(QObject* object, const QString& name) {
        if (object->objectName() == name) return object;
        for (QObject* child : object->children())
            if (QObject* found = findIn(child, name)) return found;
        if (auto* item = qobject_cast<QQuickItem*>(object))
            for (QQuickItem* child : item->childItems())
                if (child->parent() != item)
                    if (QObject* found = findIn(child, name)) return found;
        return nullptr;
    }

    QObject* find(const char* name) {
        QObject* object = findIn(root, name);
        EXPECT_NE(object, nullptr) << name;
        return object;
    }

    void click(const char* name) {
        QObject* button = find(name);
        ASSERT_NE(button, nullptr);
        QMetaObject::invokeMethod(button, "clicked");
        QCoreApplication::processEvents();
    }

    int pathLength(const char* property) {
        auto* scene = root->property("scene").value<QObject*>();
        EXPECT_NE(scene, nullptr);
        auto* path = scene ? scene->property(property).value<QObject*>() : nullptr;
        EXPECT_NE(path, nullptr) << property;
        return path ? path->property("count").toInt() : -1;
    }
};

// Over 600 poses a second restart the host SLAM while it is shown ("Mixed"); the same rate on
// the device's SLAM ("Edge") is left alone.
TEST_F(SlamViewTest, PoseRateGuardRestartsOnlyTheHostSlam) {
    load("SlamView.qml");
    camera.slam->control(true);
    hostFake->clearCalls();
    for (int i = 0; i < 700; ++i) hostFake->emitPose(poseAt(0.001 * i));
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return wq::test::sawQtMessage("dataframe too big"); }, 3000));
    const auto calls = hostFake->calls();
    EXPECT_TRUE(contains(calls, "unregisterCallback 0")) << "control(false)";
    EXPECT_TRUE(contains(calls, "stop"));
    EXPECT_TRUE(contains(calls, "registerCallback")) << "control(true)";
    EXPECT_TRUE(contains(calls, "start"));
    EXPECT_EQ(find("slamRate")->property("text").toString(), "[SLAM]  @700fps");

    click("source0");  // "Edge"
    EXPECT_TRUE(contains(edgeFake->calls(), "registerCallback"));
    wq::test::takeQtMessages();
    hostFake->clearCalls();
    for (int i = 0; i < 700; ++i) edgeFake->emitPose(poseAt(0.001 * i));
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return find("slamRate")->property("text").toString() == "[SLAM]  @700fps"; }, 3000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(wq::test::sawQtMessage("dataframe too big"));
    EXPECT_FALSE(contains(hostFake->calls(), "stop"));
}

TEST_F(SlamViewTest, PathsAreCappedAndEmptiedByReset) {
    load("SlamView.qml");
    root->setProperty("slamPathSize", 100);
    camera.slam->control(true);
    camera.edge->control(true);
    for (int i = 1; i <= 130; ++i) {
        hostFake->emitPose(poseAt(0.01 * i));
        edgeFake->emitPose(poseAt(0.01 * i));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(pathLength("slamPath"), 100);
    EXPECT_EQ(pathLength("edgePath"), 130);

    click("resetButton");  // on "Mixed": the host source only
    EXPECT_TRUE(contains(hostFake->calls(), "reset"));
    EXPECT_EQ(pathLength("slamPath"), 0);
    hostFake->emitPose(poseAt(0.5));
    QCoreApplication::processEvents();
    EXPECT_EQ(pathLength("slamPath"), 1);
}

// The 3-D scene exists only while the view is shown: a scene made for a hidden view never draws
// a frame, and its frame loop then holds the window's event loop.
TEST_F(SlamViewTest, TheSceneExistsOnlyWhileTheViewIsShown) {
    load("SlamView.qml");
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return root->property("scene").value<QObject*>() != nullptr; }, 2000));
    root->setVisible(false);
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return root->property("scene").value<QObject*>() == nullptr; }, 2000));
    root->setVisible(true);
    EXPECT_TRUE(wq::test::runEventsUntil([&] { return root->property("scene").value<QObject*>() != nullptr; }, 2000));
}

// A second after the last change in it, the 3-D view gives way to its picture and the window
// swaps no frames (a 3-D view shown swaps dozens a second, fewer on a loaded machine but never
// none); a pose shows the 3-D view again, with the cameras the user swapped, until it has been
// still for a second.
TEST_F(SlamViewTest, SceneDrawsOnlyWhileSomethingInItChanges) {
    load("SlamView.qml");
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return root->property("scene").value<QObject*>() != nullptr; }, 2000));
    // The main view shows the second camera, and does so again in the rebuilt scene.
    const auto mainCameraIs = [&](int k) {
        auto* scene = root->property("scene").value<QObject*>();
        if (!scene) return false;
        const QVariantList cameras = scene->property("cameras").toList();
        auto* selector = scene->property("viewCam").value<QObject*>();
        return cameras.size() == 3 && selector && selector->property("camera").value<QObject*>() == cameras[k].value<QObject*>();
    };
    ASSERT_TRUE(mainCameraIs(0));
    ASSERT_TRUE(QMetaObject::invokeMethod(root, "swapWithMain", Q_ARG(QVariant, 1)));
    EXPECT_TRUE(mainCameraIs(1));
    auto* still = qobject_cast<QQuickItem*>(find("slamStillPicture"));
    ASSERT_NE(still, nullptr);
    EXPECT_FALSE(still->isVisible());
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return still->isVisible(); }, 5000));
    EXPECT_EQ(root->property("scene").value<QObject*>(), nullptr);
    EXPECT_FALSE(still->property("source").toUrl().isEmpty());
    EXPECT_EQ(still->property("status").toInt(), 1) << "the picture is ready";
    int frames = 0;
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, [&] { ++frames; });
    for (int settle = 0; settle < 50; ++settle) {
        const int before = frames;
        wq::test::runEventsUntil([] { return false; }, 200);
        if (frames == before) break;
    }
    frames = 0;
    wq::test::runEventsUntil([] { return false; }, 1000);
    EXPECT_EQ(frames, 0) << "frames swapped by an idle view in one second";

    camera.slam->control(true);
    hostFake->emitPose(poseAt(0.5));
    QCoreApplication::processEvents();
    EXPECT_NE(root->property("scene").value<QObject*>(), nullptr);
    EXPECT_TRUE(mainCameraIs(1));
    EXPECT_FALSE(still->isVisible());
    EXPECT_TRUE(wq::test::runEventsUntil([&] { return frames > 5; }, 5000));
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return still->isVisible(); }, 5000));
    // A setting of the scene shows the 3-D view as well.
    QObject* mapSwitch = find("mapSwitch");
    ASSERT_NE(mapSwitch, nullptr);
    mapSwitch->setProperty("checked", false);
    EXPECT_NE(root->property("scene").value<QObject*>(), nullptr);
    EXPECT_FALSE(still->isVisible());
}

// For a software rasteriser the scene draws without multisampling and its small views without
// map points; on hardware GL, or where no renderer was reported, as it always has.
TEST_F(SlamViewTest, SoftwareGlReducesTheSceneAndHardwareGlKeepsIt) {
    const struct {
        const char* name;
        QVariant softwareGl;
        bool reduced;
    } rows[] = {
        {"software", QVariant(true), true},
        {"hardware", QVariant(false), false},
        {"not reported", QVariant(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        load("SlamView.qml", row.softwareGl);
        ASSERT_TRUE(wq::test::runEventsUntil([&] { return root->property("scene").value<QObject*>() != nullptr; }, 2000));
        auto* scene = root->property("scene").value<QObject*>();
        QObject* scene3d = find("slamScene3d");
        ASSERT_NE(scene3d, nullptr);
        EXPECT_EQ(scene3d->property("multisample").toBool(), !row.reduced);
        EXPECT_EQ(scene->property("softwareGl").toBool(), row.reduced);
        // What each camera draws: the main one always draws the map points.
        const struct {
            const char* camera;
            const char* draw;
            bool points;
        } views[] = {
            {"viewCam", "mainViewDraw", true},
            {"viewCam2", "smallViewDraw2", !row.reduced},
            {"viewCam3", "smallViewDraw3", !row.reduced},
        };
        for (const auto& v : views) {
            auto* selector = scene->property(v.camera).value<QObject*>();
            ASSERT_NE(selector, nullptr) << v.camera;
            auto* draw = selector->findChild<QObject*>(QLatin1String(v.draw));
            ASSERT_NE(draw, nullptr) << v.draw;
            EXPECT_EQ(draw->property("drawPoints").toBool(), v.points) << v.draw;
        }
        view.reset();
        QCoreApplication::processEvents();
    }
}

TEST_F(SlamViewTest, MapControlsSaveCreateAndLoad) {
    load("SlamView.qml");
    QObject* mode = find("slamMode");
    QObject* save = find("saveMap");
    QObject* load = find("loadMap");
    EXPECT_EQ(mode->property("text").toString(), "Visual Odometry");

    click("saveMap");
    EXPECT_TRUE(contains(hostFake->calls(), "saveMapAndSwitchToCslam"));
    EXPECT_TRUE(find("saveBusy")->property("running").toBool());
    EXPECT_EQ(save->property("text").toString(), "Create map");
    EXPECT_EQ(mode->property("text").toString(), "Loop Closure");
    EXPECT_FALSE(load->property("enabled").toBool());
    hostFake->completeSave(1, 90);
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return !find("saveBusy")->property("running").toBool(); }, 2000));

    hostFake->clearCalls();
    click("saveMap");  // "Create map"
    EXPECT_EQ(hostFake->calls(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(save->property("text").toString(), "Save map");

    click("loadMap");
    EXPECT_TRUE(contains(hostFake->calls(), "loadMapAndSwitchToCslam"));
    EXPECT_EQ(load->property("text").toString(), "Stop Load Map");
    EXPECT_TRUE(find("localized")->property("visible").toBool());
    EXPECT_FALSE(save->property("enabled").toBool());
    hostFake->completeLoad(80);

    click("loadMap");  // "Stop Load Map"
    EXPECT_EQ(load->property("text").toString(), "Load map");
    EXPECT_FALSE(find("localized")->property("visible").toBool());
}

TEST_F(SlamViewTest, StatusLampFollowsTheConfidence) {
    load("SlamView.qml");
    QObject* lamp = find("statusLamp");
    camera.slam->control(true);
    struct Case {
        double confidence;
        QColor color;
    };
    for (const Case& c : {Case{0.0, QColor(255, 0, 0)}, Case{0.5, QColor(255, 255, 0)}, Case{1.0, QColor(0, 255, 0)},
                          Case{0.25, QColor::fromRgbF(1, 0.5, 0)}}) {
        hostFake->emitPose(poseAt(0.1 + c.confidence, c.confidence));
        QCoreApplication::processEvents();
        const QColor got = lamp->property("color").value<QColor>();
        EXPECT_NEAR(got.redF(), c.color.redF(), 0.01) << c.confidence;
        EXPECT_NEAR(got.greenF(), c.color.greenF(), 0.01) << c.confidence;
        EXPECT_NEAR(got.blueF(), 0.0, 0.01) << c.confidence;
    }
    root->setProperty("camera", QVariant::fromValue(static_cast<QObject*>(nullptr)));
    QCoreApplication::processEvents();
    EXPECT_EQ(lamp->property("color").value<QColor>().name(), "#ffa500") << "no source";
}

TEST_F(SlamViewTest, Tof3dViewSwitchSetsTheSourceAndDrawsTheColouredCloud) {
    load("Tof3DView.qml");
    QObject* source = find("tof3dSource");
    EXPECT_EQ(camera.tof3d->source(), Tof3dData::SLAM);
    source->setProperty("checked", false);
    QCoreApplication::processEvents();
    EXPECT_EQ(camera.tof3d->source(), Tof3dData::EDGE);
    source->setProperty("checked", true);
    QCoreApplication::processEvents();
    EXPECT_EQ(camera.tof3d->source(), Tof3dData::SLAM);
    EXPECT_FALSE(find("useRgb")->property("enabled").toBool()) << "no colour camera";

    // A green cloud ahead of the device at the origin is drawn in its own colours.
    std::vector<float> points, colors;
    for (int i = 0; i < 2000; ++i) {
        points.insert(points.end(), {-0.3f + 0.0003f * i, 0.2f, 1.5f});
        colors.insert(colors.end(), {0.f, 1.f, 0.f});
    }
    auto bytes = [](const std::vector<float>& v) {
        return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size() * sizeof(float)));
    };
    PointCloudColor* cloud = camera.tof3d->pointCloud();
    cloud->setPoints(bytes(points));
    cloud->setColors(bytes(colors));
    cloud->setSize(2000);
    emit cloud->update();
    auto green = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                if (c.green() > 200 && c.red() < 60 && c.blue() < 60) ++n;
            }
        return n;
    };
    QImage image;
    ASSERT_TRUE(wq::test::runEventsUntil(
        [&] {
            image = view->grabWindow();
            return green(image) > 50;
        },
        10000));
    EXPECT_EQ(QColor(image.pixel(image.width() - 3, image.height() - 3)).name(), "#2d2d2d");
}

}  // namespace

#include "slam_view_test.moc"
