// The 3-D point-cloud view at 100000 map points: the cost of one map delivery (MapData's handler
// turning doubles into floats, the point buffer set on the GUI thread, the geometry's copy into its
// vertex buffer and the attribute count) against a memcpy of the same 1.2 MB in the same run, and
// the frame time of SlamScene drawing them (real time; needs a display, e.g. under xvfb-run, and
// renders with whatever OpenGL the display has, llvmpipe on a headless machine).
#include "tests/support/fake_slam.h"
#include "tests/support/slam_scene_host.h"
#include "viewer/src/map_data.h"
#include "viewer/src/point_cloud.h"
#include "viewer/src/point_cloud_geometry.h"
#include "viewer/src/tools.h"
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

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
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

// One map delivery to the drawn geometry, all on this thread: the handler, then the queued
// hand-over to the GUI side, whose `update` refreshes the geometry directly.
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


// One frame of the scene with 100000 map points while the device turns: each iteration moves
// the pose and waits for the window's next swap.
void BM_SlamSceneFrame(benchmark::State& state) {
    ensureApplication();
    auto fake = std::make_shared<viewer::test::FakeSlam>();
    MapData map(fake);
    fake->emitMap(randomMap(static_cast<int>(state.range(0))));
    QCoreApplication::sendPostedEvents();

    Tools tools;
    QQuickView view;
    view.engine()->rootContext()->setContextProperty(QStringLiteral("tools"), &tools);
    auto* component = new QQmlComponent(view.engine(), &view);
    component->setData(viewer::test::kSlamSceneHost, QUrl(QStringLiteral("qrc:/slam_scene_bench.qml")));
    QObject* root = component->create();
    if (!root) {
        state.SkipWithError(component->errorString().toStdString().c_str());
        return;
    }
    view.setContent(component->url(), component, root);
    view.resize(640, 400);
    view.show();
    // As SlamView embeds it (multisampled), or with multisampling off.
    root->findChild<QObject*>(QStringLiteral("scene3d"))->setProperty("multisample", state.range(1) != 0);
    QObject* scene = root->property("scene").value<QObject*>();
    scene->setProperty("pointCloud", QVariant::fromValue(map.pointCloud()));

    int swaps = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { ++swaps; });
    QElapsedTimer warmUp;
    warmUp.start();
    while (swaps < 10 && warmUp.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    float angle = 0.f;
    for (auto _ : state) {
        QMatrix4x4 m;
        m.rotate(angle += 0.5f, 0.f, 1.f, 0.f);
        scene->setProperty("matrix", m);
        scene->setProperty("cameraMatrixFromSlam", m);
        const int before = swaps;
        QElapsedTimer timer;
        timer.start();
        while (swaps == before && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlamSceneFrame)
    ->ArgNames({"points", "multisample"})
    ->Args({0, 1})
    ->Args({kPoints, 1})
    ->Args({kPoints, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
