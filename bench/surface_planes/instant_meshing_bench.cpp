/*
 * Times instant meshing and its Delaunay step on one thread, with CGAL's incremental insertion as
 * the yardstick. The triangulations run on uniform random points and on junctions found in a
 * rendered ToF frame, where both sides get the same points in the same order. The full item goes
 * from tangent planes through meshInstant to the surface set and the instant planes, and reports
 * its own CPU time per item. That figure shares its counter name with the frame-period entry, so
 * the two can be read side by side.
 */
#include "slam/surface/instant_meshing.h"
#include "slam/surface/tof_tangent_planes.h"

#include "tof_fixture.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <ctime>
#include <random>
#include <vector>

namespace {

std::vector<Eigen::Vector2f> randomPoints(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> x(0.0f, 640.0f), y(0.0f, 480.0f);
    std::vector<Eigen::Vector2f> p;
    for (std::size_t i = 0; i < n; ++i) {
        // x is drawn in a statement of its own because the order in which function arguments are
        // evaluated is unspecified; two draws inside one call could swap x and y between
        // compilers.
        const float a = x(rng);
        p.emplace_back(a, y(rng));
    }
    return p;
}

void BM_DelaunayTriangulation(benchmark::State& state) {
    std::vector<Eigen::Vector2f> points = randomPoints(std::size_t(state.range(0)));
    for (auto _ : state) {
        auto faces = sr::delaunay_triangulation(points);
        benchmark::DoNotOptimize(faces.data());
    }
}
BENCHMARK(BM_DelaunayTriangulation)->Arg(2000)->Unit(benchmark::kMillisecond);

// CGAL's incremental insertion of the same points, one at a time in their order.
void BM_CgalDelaunayInsertion(benchmark::State& state) {
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    const std::vector<Eigen::Vector2f> points = randomPoints(std::size_t(state.range(0)));
    std::vector<K::Point_2> cgal;
    // Converted before the loop, so only the insertions and the triangulation's own set-up and
    // teardown are timed.
    for (const auto& p : points) cgal.emplace_back(p.x(), p.y());
    for (auto _ : state) {
        CGAL::Delaunay_triangulation_2<K> dt;
        for (const auto& p : cgal) dt.insert(p);
        benchmark::DoNotOptimize(dt.number_of_faces());
    }
}
BENCHMARK(BM_CgalDelaunayInsertion)->Arg(2000)->Unit(benchmark::kMillisecond);

// Camera-to-world pose at eye with z towards target, x to the right and y down. Looking along +y,
// z = (0, 1, 0) gives x = (1, 0, 0) and y = (0, 0, -1). The view must not be vertical and eye must
// differ from target: otherwise the cross product vanishes and R is no rotation.
fq::Transform_<double> lookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
    const Eigen::Vector3d z = (target - eye).normalized();
    const Eigen::Vector3d x = z.cross(Eigen::Vector3d::UnitZ()).normalized();
    Eigen::Matrix3d R;
    // Eigen's comma initialiser places the three vectors side by side as columns.
    R << x, z.cross(x), z;
    return fq::Transform_<double>(R, eye);
}

// One instant item on a noisy VGA frame of the rendered room looking into a corner with the box and
// the sphere in view: junctions, Delaunay, mesh, its surface set, and the instant planes.
void BM_UpdateInstantVga(benchmark::State& state) {
    Config c = tof_test::tofConfig();
    const sr::SurfaceReconstructionConfig config(c);
    const auto model = wq::test::tofVgaModel();
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
    const fq::Transform_<double> T = lookAt(Eigen::Vector3d(2.5, 3.2, 1.6), Eigen::Vector3d(5.0, 0.5, 0.4));
    const wq::test::TofFrame frame = renderer.render(T);
    const sr::TangentPlanes planes =
        sr::tangentPlanesFromTof(std::make_shared<const w::Frame>(frame.asFrame()), model, config.tof);
    sr::SurfaceReconstructionConfig vga = config;
    // The ray is derived from the configuration, so the model that rendered the frame has to be
    // set before instantRay is called.
    vga.depthModel = model;
    const sr::InstantRay ray = sr::instantRay(vga);
    const Eigen::Matrix3f R = T.R.cast<float>();
    const Eigen::Vector3f t = T.t.cast<float>();
    // Thread CPU time: the item's cost on its one worker thread, whatever else the machine runs.
    auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        // Seconds and nanoseconds both become milliseconds: 1 s and 500,000 ns give 1000.5. Work
        // handed to other threads would not show up here.
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
    };
    double ms = 0, meshMs = 0;
    std::int64_t n = 0;
    std::size_t junctions = 0, faces = 0, planeCount = 0;
    for (auto _ : state) {
        const double start = cpuMs();
        sr::Chrono chrono;
        const sr::InstantStep step = sr::meshInstant(planes, R, t, ray, vga, chrono);
        auto surfaces = sr::instantSurfaces(step.mesh);
        // Both sums run from the same start, so ms includes the mesh part and ms - meshMs is the
        // time of the instant planes.
        meshMs += cpuMs() - start;
        auto published = sr::instantPlanes(planes, step, R, t, vga);
        ms += cpuMs() - start;
        ++n;
        // Overwritten on each pass; the input does not change, so the last pass stands for the
        // rest.
        junctions = step.junctions.points.size();
        faces = step.mesh.faces.size();
        planeCount = published.size();
        benchmark::DoNotOptimize(surfaces.get());
    }
    state.counters["ms_per_item"] = ms / double(n);
    // The mesh part (junctions, Delaunay, mesh, surface set); the rest is the planes'.
    state.counters["ms_mesh"] = meshMs / double(n);
    state.counters["junctions"] = double(junctions);
    state.counters["faces"] = double(faces);
    state.counters["planes"] = double(planeCount);
}
BENCHMARK(BM_UpdateInstantVga)->Unit(benchmark::kMillisecond);

// The budget of one item: the frame period of a 30 Hz ToF camera.
void BM_InstantFramePeriod(benchmark::State& state) {
    constexpr double kFramePeriodMs = 1000.0 / 30.0;
    for (auto _ : state) benchmark::DoNotOptimize(kFramePeriodMs);
    // 1000 / 30 gives about 33.3 ms. The loop above measures nothing; this entry exists for its
    // counter.
    state.counters["ms_per_item"] = kFramePeriodMs;
}
BENCHMARK(BM_InstantFramePeriod);

}  // namespace

namespace {
// Repeats the view of BM_UpdateInstantVga, so the triangulations are also timed on points spread
// as a real frame spreads them, not just on uniform ones.
std::vector<Eigen::Vector2f> vgaJunctions() {
    Config c = tof_test::tofConfig();
    const sr::SurfaceReconstructionConfig config(c);
    const auto model = wq::test::tofVgaModel();
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
    const fq::Transform_<double> T = lookAt(Eigen::Vector3d(2.5, 3.2, 1.6), Eigen::Vector3d(5.0, 0.5, 0.4));
    const sr::TangentPlanes planes =
        sr::tangentPlanesFromTof(std::make_shared<const w::Frame>(renderer.render(T).asFrame()), model, config.tof);
    return sr::findInstantJunctions(planes).points;
}
void BM_DelaunayVgaJunctions(benchmark::State& state) {
    std::vector<Eigen::Vector2f> points = vgaJunctions();
    // The returned faces live until the end of the full expression, so the pointer is still valid
    // when DoNotOptimize takes it.
    for (auto _ : state) benchmark::DoNotOptimize(sr::delaunay_triangulation(points).data());
}
BENCHMARK(BM_DelaunayVgaJunctions)->Unit(benchmark::kMillisecond);
void BM_CgalVgaJunctions(benchmark::State& state) {
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    std::vector<K::Point_2> cgal;
    for (const auto& p : vgaJunctions()) cgal.emplace_back(p.x(), p.y());
    for (auto _ : state) {
        CGAL::Delaunay_triangulation_2<K> dt;
        for (const auto& p : cgal) dt.insert(p);
        benchmark::DoNotOptimize(dt.number_of_faces());
    }
}
BENCHMARK(BM_CgalVgaJunctions)->Unit(benchmark::kMillisecond);
}  // namespace
