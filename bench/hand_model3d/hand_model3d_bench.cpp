// Hand fit and 3-D models against Ceres and Open3D (see CMakeLists.txt for the aims).
#include "slam/model3d/model3d.h"
#include "tests/hand/hand_fit_problems.h"
#include "tests/hand/synthetic_hand.h"
#include "tests/model3d/mesh_files.h"

#include <benchmark/benchmark.h>
#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using wq::test::HandScene;

const HandScene& scene() {
    // Built on the first call with a fixed seed and then kept, so both hand benchmarks work on the
    // same hand.
    static const HandScene s = [] {
        std::mt19937 rng(21);
        return wq::test::make_hand_scene(rng, false);
    }();
    return s;
}

void BM_HandFusionProcess(benchmark::State& state) {
    const HandScene& s = scene();
    for (auto _ : state) {
        // A new object per iteration keeps the history of earlier fits out of the measured one;
        // its construction counts in the time.
        hg::HandFusion_ fusion(s.keypointRig, s.tofRig);
        auto result = fusion.process(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose, false);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_HandFusionProcess)->Unit(benchmark::kMillisecond);

// The same lifting and placement, then Ceres over the same residuals for the same 10 iterations.
void BM_HandFitCeres(benchmark::State& state) {
    const HandScene& s = scene();
    const auto* camera = s.keypointRig.cameras[0].model.get();
    const auto* tof = s.tofRig.cameras[0].model.get();
    hg::HandFusion_ placed(s.keypointRig, s.tofRig);
    // Untimed: this full call fills the history, whose last entry supplies the frame data for the
    // Ceres problems in the loop.
    placed.process(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose, false);
    for (auto _ : state) {
        hg::HandFusion_ lifting(s.keypointRig, s.tofRig);
        // The Ceres fit does not read these points; the call makes the time of the lifting count
        // here too.
        auto points = lifting.fastProcess(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose);
        benchmark::DoNotOptimize(points);
        const hg::HandFusion_::Data frame = wq::test::fresh_frame(placed.history.back(), false);
        // The solver writes its result into x and scale, so they go back to 0 and 1 for each
        // solve. They are declared before the problem, which keeps pointers to them and is
        // destroyed first.
        double x[23] = {};
        double scale = 1.0;
        ceres::Problem problem;
        wq::test::add_ceres_hand_fit(problem, frame, camera, tof, x, &scale);
        benchmark::DoNotOptimize(wq::test::solve_ceres(problem, 10));
    }
}
BENCHMARK(BM_HandFitCeres)->Unit(benchmark::kMillisecond);

// About 100 000 facets: 224 × 224 quads of a sphere, the pole facets collapsing.
// Written once into the temporary folder, removed at exit.
struct SphereFile {
    // The process id keeps two benchmark processes from sharing one file. As a member initializer,
    // the path is ready before the constructor body uses it.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("wq-bench-sphere100k-" + std::to_string(::getpid()) + ".stl")).string();
    SphereFile() {
        // Two facets per quad give 100,352. The radius of 150 here is 0.15 in the queries below:
        // millimetres in the file, metres in the loaded model.
        const auto bytes = wq::test::binary_stl(wq::test::sphere_facets(224, 224, 150.0f));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a loader opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~SphereFile() { std::filesystem::remove(path); }
};
const std::string& sphere_file() {
    static const SphereFile file;
    return file.path;
}

void BM_Load3Stl100k(benchmark::State& state) {
    const std::string& path = sphere_file();
    for (auto _ : state) {
        w::Model3D model;
        benchmark::DoNotOptimize(w::load3(model, path, ""));
    }
}
BENCHMARK(BM_Load3Stl100k)->Unit(benchmark::kMillisecond);

void BM_Open3dReadStl100k(benchmark::State& state) {
    const std::string& path = sphere_file();
    for (auto _ : state) {
        open3d::geometry::TriangleMesh mesh;
        open3d::io::ReadTriangleMesh(path, mesh);
        // STL stores three corners for each facet without sharing them; merging the equal ones is
        // timed together with the read.
        mesh.RemoveDuplicatedVertices();
        benchmark::DoNotOptimize(mesh.vertices_.data());
    }
}
BENCHMARK(BM_Open3dReadStl100k)->Unit(benchmark::kMillisecond);

struct Queries {
    w::Model3D model;
    open3d::geometry::PointCloud cloud;
    std::vector<Eigen::Vector3d> points;   // anywhere in the sphere's bounding cube
    std::vector<Eigen::Vector3d> surface;  // within 5 mm of the surface, as points seen on the object
    Queries() {
        w::load3(model, sphere_file(), "");
        // The Open3D tree gets the vertices of the loaded model, so the load has to come first.
        cloud.points_.assign(model.mesh->vertices.begin(), model.mesh->vertices.end());
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> U(-0.2, 0.2);
        std::normal_distribution<double> N(0, 1);
        for (int i = 0; i < 4096; ++i) {
            points.emplace_back(U(rng), U(rng), U(rng));
            const Eigen::Vector3d d(N(rng), N(rng), N(rng));
            // U / 0.2 lies between -1 and 1, so the radius runs from 0.145 to 0.155: a draw of 0.1
            // gives 0.15 + 0.0025 = 0.1525. Normalizing three normal draws spreads the directions
            // evenly over the sphere.
            surface.push_back(d.normalized() * (0.15 + 0.005 * U(rng) / 0.2));
        }
    }
};
const Queries& queries() {
    static const Queries q;
    return q;
}

// Argument 0: queries anywhere in the bounding cube (inside the hollow sphere too); 1: near the surface.
void BM_FlannQuery(benchmark::State& state) {
    const Queries& q = queries();
    const auto& points = state.range(0) == 0 ? q.points : q.surface;
    std::size_t i = 0;
    // There are 4096 points, a power of two, so the mask wraps the index: after 4095 comes 0.
    for (auto _ : state) benchmark::DoNotOptimize(q.model.flann(points[i++ & 4095]));
}
BENCHMARK(BM_FlannQuery)->Arg(0)->Arg(1);

void BM_Open3dSearchKnn1(benchmark::State& state) {
    const Queries& q = queries();
    const auto& points = state.range(0) == 0 ? q.points : q.surface;
    // Built before the loop, so the search is timed without the tree's construction.
    const open3d::geometry::KDTreeFlann tree(q.cloud);
    std::vector<int> index;
    std::vector<double> d2;
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tree.SearchKNN(points[i++ & 4095], 1, index, d2));
}
BENCHMARK(BM_Open3dSearchKnn1)->Arg(0)->Arg(1);

}  // namespace
