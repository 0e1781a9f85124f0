// The 3-D point-cloud view at 100000 map points: the cost of one map delivery (MapData's handler
// merging the map's doubles into its float buffer, the changed range handed to the GUI thread and
// written into the geometry's vertex buffer) for a map that did not change, one changed at its end
// as mapping changes it, and one moved whole, against a memcpy of the same 1.2 MB in the same run;
// and the frame time of SlamScene drawing them while the device moves, its path grows and maps
// arrive (real time; needs a display, e.g. tests/viewer/run_headless.sh, and renders with whatever
// OpenGL the display has, llvmpipe on a headless machine), against the 33 ms period of 30 fps.
#include "tests/support/fake_slam.h"
#include "viewer/src/map_data.h"
#include "viewer/src/point_cloud.h"
#include "viewer/src/point_cloud_geometry.h"
#include "viewer/src/tools.h"
#include "viewer/src/trajectory.h"
#include "viewer/src/viewer_app.h"

#include <wq/slam.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMatrix4x4>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QVector3D>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPoints = 100000;

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "pointcloud_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    viewer::setApplicationIdentity(app);
    viewer::registerQmlTypes();
}

std::shared_ptr<const wq::SlamMap> randomMap(int n) {
    auto map = std::make_shared<wq::SlamMap>();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(-1.2, -0.4), y(0.25, 0.6), z(1.0, 3.0);
    map->vertices.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) map->vertices.push_back({x(random), y(random), z(random)});
    return map;
}

// Two maps delivered in turn: `second` is `first` with its last `moved` points shifted and
// `appended` points more (both 0: the same map again; `moved` = all: every point shifted).
struct MapPair {
    std::shared_ptr<const wq::SlamMap> first, second;
};
MapPair mapPair(int moved, int appended) {
    auto first = randomMap(kPoints);
    auto second = std::make_shared<wq::SlamMap>(*first);
    for (int i = kPoints - moved; i < kPoints; ++i) second->vertices[static_cast<std::size_t>(i)][2] += 0.01;
    std::mt19937 random(12);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < appended; ++i) second->vertices.push_back({u(random), u(random), 2.0 + u(random)});
    return {first, second};
}

// The handler's share: the doubles of the map turned into the float buffer.
void BM_MapPointConversion(benchmark::State& state) {
    const auto map = randomMap(kPoints);
    for (auto _ : state) benchmark::DoNotOptimize(MapData::pointBuffer(*map));
    state.SetBytesProcessed(state.iterations() * kPoints * 12);
}
BENCHMARK(BM_MapPointConversion)->Unit(benchmark::kMicrosecond);

// The reference: one copy of the point buffer's bytes.
void BM_MemcpyPointBuffer(benchmark::State& state) {
    std::vector<char> from(kPoints * 12, 1), to(kPoints * 12);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPoints * 12);
}
BENCHMARK(BM_MemcpyPointBuffer)->Unit(benchmark::kMicrosecond);


// The SLAM scene as SlamView feeds it: the host path a Trajectory that takes every position and
// is drawn every 50th.
constexpr const char* kSceneHost = R"(
import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Trajectory 1.0
Item {
    width: 640; height: 400
    property alias scene: scene
    property int poses: 0
    Trajectory { id: path; limit: 100000 }
    function appendPose(v) {
        path.append(v);
        if (++poses % 50 === 0)
            scene.drawSlamPath();
    }
    Scene3D {
        objectName: "scene3d"
        anchors.fill: parent
        aspects: ["input", "logic"]
        SlamScene { id: scene; width: 640; displaySlamCamera: true; slamPath: path }
    }
}
)";

// The scene in a window of its own, drawing `map`'s points.
struct SceneWindow {
    Tools tools;
    QQuickView view;
    QObject* root = nullptr;
    QObject* scene = nullptr;
    int swaps = 0;
    int pose = 0;

    SceneWindow(MapData& map, QSize size, bool multisample, bool multiView, bool softwareGl = false) {
        view.engine()->rootContext()->setContextProperty(QStringLiteral("tools"), &tools);
        auto* component = new QQmlComponent(view.engine(), &view);
        component->setData(kSceneHost, QUrl(QStringLiteral("qrc:/slam_scene_bench.qml")));
        root = component->create();
        if (!root) {
            error = component->errorString().toStdString();
            return;
        }
        view.setContent(component->url(), component, root);
        view.resize(size);
        view.show();
        // As SlamView embeds it (multisampled), or with multisampling off.
        root->findChild<QObject*>(QStringLiteral("scene3d"))->setProperty("multisample", multisample);
        scene = root->property("scene").value<QObject*>();
        scene->setProperty("multiView", multiView);
        scene->setProperty("softwareGl", softwareGl);
        scene->setProperty("pointCloud", QVariant::fromValue(map.pointCloud()));
        QObject::connect(&view, &QQuickWindow::frameSwapped, [this] { ++swaps; });
        QElapsedTimer warmUp;
        warmUp.start();
        while (swaps < 10 && warmUp.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    void waitForFrame() {
        const int before = swaps;
        QElapsedTimer timer;
        timer.start();
        while (swaps == before && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }

    void appendPose() {
        const float t = 0.001f * static_cast<float>(pose++);
        QMetaObject::invokeMethod(root, "appendPose", Q_ARG(QVariant, QVariant::fromValue(QVector3D(std::sin(t), 0.1f * t, std::cos(t)))));
    }

    std::string error;
};

// One map delivery to the drawn geometry of a running scene, all on this thread: the handler,
// then the queued hand-over to the GUI side, whose `update` writes the geometry's buffer. The
// scene draws a frame between two deliveries outside the timing, so that the renderer takes each
// write (Qt 3D keeps the ranges written into a buffer until its next frame). Only the model's own
// hand-over is run, not the scene's other posted events.
void mapDelivery(benchmark::State& state, const MapPair& maps) {
    ensureApplication();
    auto fake = std::make_shared<viewer::test::FakeSlam>();
    MapData model(fake);
    fake->emitMap(maps.first);
    QCoreApplication::sendPostedEvents();
    SceneWindow window(model, QSize(160, 100), false, false);
    if (!window.scene) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.waitForFrame();
        state.ResumeTiming();
        fake->emitMap(++i % 2 ? maps.second : maps.first);
        QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
    }
    if (model.pointCount() != static_cast<int>((i % 2 ? maps.second : maps.first)->vertices.size()))
        state.SkipWithError("the model did not take the map");
    state.SetBytesProcessed(state.iterations() * kPoints * 12);
}

// The same map again and again, to a geometry outside any scene (the scene's renderer never
// takes what is written), warm in the caches.
void BM_MapDeliveryToGeometry(benchmark::State& state) {
    ensureApplication();
    auto fake = std::make_shared<viewer::test::FakeSlam>();
    MapData model(fake);
    PointCloudGeometry geometry;
    geometry.setPointCloud(model.pointCloud());
    const auto map = randomMap(kPoints);
    for (auto _ : state) {
        fake->emitMap(map);
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(geometry.vertexCount());
    }
    if (geometry.vertexCount() != kPoints) state.SkipWithError("the geometry did not take the map");
    state.SetBytesProcessed(state.iterations() * kPoints * 12);
}
BENCHMARK(BM_MapDeliveryToGeometry)->Unit(benchmark::kMicrosecond);

// In a running scene: 0 the same map again; 1 a map as mapping changes it between two
// deliveries, the points of the latest keyframes refined and a keyframe's new points appended
// (3000 moved, 300 more, then back); 2 every point moved, as after a loop closure.
void BM_MapDeliveryInScene(benchmark::State& state) {
    switch (state.range(0)) {
    case 0: {
        const auto map = randomMap(kPoints);
        mapDelivery(state, {map, map});
        break;
    }
    case 1: mapDelivery(state, mapPair(3000, 300)); break;
    default: mapDelivery(state, mapPair(kPoints, 0)); break;
    }
}
BENCHMARK(BM_MapDeliveryInScene)->ArgName("change")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Iterations(40);

// One frame of the scene with 100000 map points while the device turns: each iteration moves
// the pose and waits for the window's next swap. With `live`, the path starts 20000 positions
// long and takes 8 more a frame (a 240 Hz pose rate at 30 fps), and every 30th frame a map
// arrives changed at its end as mapping changes it. Without `small_views`, only the main camera
// draws; with `software_gl`, the small views draw as the scene does for a software rasteriser.
void BM_SlamSceneFrame(benchmark::State& state) {
    ensureApplication();
    const bool live = state.range(2) != 0;
    auto fake = std::make_shared<viewer::test::FakeSlam>();
    MapData map(fake);
    const MapPair maps = mapPair(3000, 300);
    fake->emitMap(state.range(0) == kPoints ? maps.first : randomMap(static_cast<int>(state.range(0))));
    QCoreApplication::sendPostedEvents();
    SceneWindow window(map, QSize(640, 400), state.range(1) != 0, state.range(3) != 0, state.range(4) != 0);
    if (!window.scene) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    if (live)
        for (int i = 0; i < 20000; ++i) window.appendPose();
    window.waitForFrame();

    float angle = 0.f;
    std::int64_t frames = 0;
    QElapsedTimer run;
    run.start();
    for (auto _ : state) {
        QMatrix4x4 m;
        m.rotate(angle += 0.5f, 0.f, 1.f, 0.f);
        window.scene->setProperty("matrix", m);
        window.scene->setProperty("cameraMatrixFromSlam", m);
        if (live) {
            for (int i = 0; i < 8; ++i) window.appendPose();
            if (++frames % 30 == 0) fake->emitMap(frames % 60 ? maps.second : maps.first);
        }
        window.waitForFrame();
    }
    const double ms = static_cast<double>(run.nsecsElapsed()) / 1e6;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ms_per_frame"] = state.iterations() ? ms / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_SlamSceneFrame)
    ->ArgNames({"points", "multisample", "live", "small_views", "software_gl"})
    ->Args({0, 1, 0, 1, 0})
    ->Args({kPoints, 1, 0, 1, 0})
    ->Args({kPoints, 0, 0, 1, 0})
    ->Args({kPoints, 1, 1, 1, 0})
    ->Args({kPoints, 0, 1, 1, 0})
    ->Args({kPoints, 1, 1, 0, 0})
    ->Args({kPoints, 0, 1, 0, 0})
    ->Args({kPoints, 0, 1, 1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The budget of one frame at the 30 fps the scene aims for.
void BM_FramePeriod30Hz(benchmark::State& state) {
    constexpr double kFramePeriodMs = 1000.0 / 30.0;
    for (auto _ : state) benchmark::DoNotOptimize(kFramePeriodMs);
    state.counters["ms_per_frame"] = kFramePeriodMs;
}
BENCHMARK(BM_FramePeriod30Hz);

}  // namespace
