// What incremental meshing calls, one thread: the marching-cubes triangulation of every cell of a
// 128³ sphere grid, cell by cell from a sample grid, against vtkMarchingCubes on the same grid
// (items are cells); and the grey exposure and vignetting optimisation of the four-keyframe
// textured wall against Ceres on the same residuals (dense normal Cholesky, numeric forward
// differences, 20 iterations at most; both include sampling the pairs and building the problem).
#include "slam/surface/marching_cubes.h"
#include "slam/surface/texture_optimisation.h"
#include "tests/support/textured_wall.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Times two meshing steps beside library references. Both marching-cubes benchmarks mesh the same
// sphere, one reading distances and normals through a lookup, the other handing VTK the distances
// alone; their triangles counters let the outputs be compared. Both grey benchmarks work on the
// wall held by wall(), whose textures BM_OptimizeGray restores before each round. The inputs are
// function-local statics, built on first use, before the timed loops.
constexpr int kCells = 128;
constexpr float kSpacing = 1.2f / kCells, kOrigin = -0.6f, kRadius = 0.5f;

struct MeshOut {
    std::vector<Eigen::Vector3f> vertices;
    std::vector<Eigen::Vector3f> normals;
    std::vector<Eigen::Matrix<std::uint32_t, 3, 1>> triangles;
};

// The samples of the meshing: a signed distance and a normal per grid point, x fastest.
struct Sample {
    float distance;
    Eigen::Vector3f normal;
};

const std::vector<Sample>& sphereSamples() {
    static const std::vector<Sample> samples = [] {
        const int n = kCells + 1;
        std::vector<Sample> out(std::size_t(n) * n * n);
        // The centre lies off the grid points, which sit at multiples of 0.009375, so d is not
        // zero at any of them and has a direction to normalise. sphereGrid repeats these numbers;
        // change both together, or the two benchmarks mesh different spheres.
        const Eigen::Vector3f c(0.0031f, -0.0047f, 0.0063f);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const Eigen::Vector3f d =
                        Eigen::Vector3f(kOrigin + i * kSpacing, kOrigin + j * kSpacing, kOrigin + k * kSpacing) - c;
                    out[(std::size_t(k) * n + j) * n + i] = {d.norm() - kRadius, d.normalized()};
                }
        return out;
    }();
    return samples;
}

// The signed distances alone, for VTK.
const std::vector<float>& sphereGrid() {
    static const std::vector<float> grid = [] {
        const int n = kCells + 1;
        // 129 points per axis with x fastest is also the point order of vtkImageData, so the
        // values can be copied across index by index.
        std::vector<float> g(std::size_t(n) * n * n);
        const Eigen::Vector3f c(0.0031f, -0.0047f, 0.0063f);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    g[(std::size_t(k) * n + j) * n + i] =
                        (Eigen::Vector3f(kOrigin + i * kSpacing, kOrigin + j * kSpacing, kOrigin + k * kSpacing) - c)
                            .norm() -
                        kRadius;
        return g;
    }();
    return grid;
}

void BM_TriangulateSphereGrid(benchmark::State& state) {
    const std::vector<Sample>& samples = sphereSamples();
    const int n = kCells + 1;
    // The sample lookup of the meshing: the point itself, the stored normal and distance.
    const auto sample = [&](const Eigen::Vector3f& p) {
        // Grid coordinates are positive: truncating x + 0.5 rounds to the nearest point.
        const Eigen::Vector3f g = (p - Eigen::Vector3f::Constant(kOrigin)) * (1.0f / kSpacing);
        // For x = -0.590625, g is 1, or just below it in float, and the added half still selects i
        // = 1. Nothing is interpolated, so the distance belongs to p only when p is a grid point.
        const int i = int(g.x() + 0.5f), j = int(g.y() + 0.5f), k = int(g.z() + 0.5f);
        const Sample& s = samples[(std::size_t(k) * n + j) * n + i];
        return std::make_tuple(p, s.normal, s.distance);
    };
    for (auto _ : state) {
        // A new mesh each round keeps the growth of its vectors in the measured time.
        MeshOut mesh;
        for (int k = 0; k < kCells; ++k)
            for (int j = 0; j < kCells; ++j)
                for (int i = 0; i < kCells; ++i) {
                    const Eigen::Vector3f lo(kOrigin + i * kSpacing, kOrigin + j * kSpacing, kOrigin + k * kSpacing);
                    // Written like the next cell's lo, not as lo plus a step, so that neighbouring
                    // cells get equal corners.
                    const Eigen::Vector3f hi(kOrigin + (i + 1) * kSpacing, kOrigin + (j + 1) * kSpacing,
                                             kOrigin + (k + 1) * kSpacing);
                    sr::triangulateVect3f(mesh, sample, 0.0f, lo, hi);
                }
        benchmark::DoNotOptimize(mesh.triangles.data());
        state.counters["triangles"] = double(mesh.triangles.size());
    }
    state.SetItemsProcessed(state.iterations() * kCells * kCells * kCells);
}
BENCHMARK(BM_TriangulateSphereGrid)->Unit(benchmark::kMillisecond);

void BM_VtkMarchingCubes(benchmark::State& state) {
    const std::vector<float>& grid = sphereGrid();
    const int n = kCells + 1;
    vtkNew<vtkImageData> image;
    // Dimensions count points, not cells: 129 points give 128 cells per axis.
    image->SetDimensions(n, n, n);
    image->SetOrigin(kOrigin, kOrigin, kOrigin);
    image->SetSpacing(kSpacing, kSpacing, kSpacing);
    vtkNew<vtkFloatArray> values;
    values->SetNumberOfValues(vtkIdType(grid.size()));
    for (std::size_t i = 0; i < grid.size(); ++i) values->SetValue(vtkIdType(i), grid[i]);
    image->GetPointData()->SetScalars(values);
    for (auto _ : state) {
        // A filter kept across rounds would find its input unchanged, and Update would have
        // nothing to do.
        vtkNew<vtkMarchingCubes> cubes;
        cubes->SetInputData(image);
        cubes->SetValue(0, 0.0);
        cubes->ComputeNormalsOn();
        cubes->Update();
        state.counters["triangles"] = double(cubes->GetOutput()->GetNumberOfCells());
    }
    state.SetItemsProcessed(state.iterations() * kCells * kCells * kCells);
}
BENCHMARK(BM_VtkMarchingCubes)->Unit(benchmark::kMillisecond);

const std::vector<Eigen::Vector3f> kGains = {{1, 1, 1}, {0.8f, 0.8f, 0.8f}, {1.25f, 1.25f, 1.25f}, {1.1f, 1.1f, 1.1f}};

wq::test::TexturedWall& wall() {
    static wq::test::TexturedWall w = wq::test::makeTexturedWall(kGains);
    return w;
}

void BM_OptimizeGray(benchmark::State& state) {
    wq::test::TexturedWall& w = wall();
    std::vector<std::vector<float>> saved;
    // One copy per keyframe, in the map's iteration order, which the restoring loop below relies
    // on.
    for (const auto& [id, kf] : w.data.keyframes)
        saved.emplace_back(kf->textureGrey.data.get(), kf->textureGrey.data.get() + kf->textureGrey.pixelCount());
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t s = 0;
        for (const auto& [id, kf] : w.data.keyframes) {
            std::memcpy(kf->textureGrey.data.get(), saved[s++].data(), saved[0].size() * sizeof(float));
            kf->greyHigh = 254;
            kf->greyLow = 10;
        }
        // The same start as f in BM_CeresGrey, set anew so that no round begins from an earlier
        // result.
        float radius = 250;
        state.ResumeTiming();
        sr::optimizeGray(w.data, {1, 2, 3}, w.models, radius);
        benchmark::DoNotOptimize(radius);
    }
}
BENCHMARK(BM_OptimizeGray)->Unit(benchmark::kMillisecond);

// The residual is the difference of two intensities, each multiplied by its gain and by (1 + q²)²
// with q = distance / f, which undoes a cos⁴ falloff. With distance 125 and f 250, q is 0.5 and
// the factor 1.25² = 1.5625. f must not be zero.
struct CeresRelative {
    wq::test::GreyPair o;
    bool operator()(const double* gA, const double* gB, const double* f, double* r) const {
        const double qa = o.distanceA / f[0], qb = o.distanceB / f[0];
        r[0] = (1 + qb * qb) * (1 + qb * qb) * o.intensityB * gB[0] - (1 + qa * qa) * (1 + qa * qa) * o.intensityA * gA[0];
        return true;
    }
};
// Here side B carries no gain, so it is a fixed target. The relative residuals alone would all
// vanish with every gain at zero; these hold the scale.
struct CeresAbsolute {
    wq::test::GreyPair o;
    double w;
    bool operator()(const double* gA, const double* f, double* r) const {
        const double qa = o.distanceA / f[0], qb = o.distanceB / f[0];
        r[0] = w * ((1 + qb * qb) * (1 + qb * qb) * o.intensityB - (1 + qa * qa) * (1 + qa * qa) * o.intensityA * gA[0]);
        return true;
    }
};

void BM_CeresGrey(benchmark::State& state) {
    const wq::test::TexturedWall& w = wall();
    for (auto _ : state) {
        const std::vector<wq::test::GreyPair> pairs = wq::test::texturedWallGreyPairs(w, {1, 2, 3});
        int relative = 0;
        // The count sets the weight of the absolute pairs: 300 relative and 100 absolute pairs
        // give 3 on each absolute residual. Without absolute pairs the division is not reached.
        for (const auto& p : pairs) relative += p.relative;
        // Solve writes its result into these variables, so they start afresh each round. Pairs
        // index gains by a and b, and all share one f.
        double gains[4] = {1, 1, 1, 1}, f = 250;
        ceres::Problem problem;
        for (const auto& p : pairs) {
            if (p.relative)
                problem.AddResidualBlock(
                    new ceres::NumericDiffCostFunction<CeresRelative, ceres::FORWARD, 1, 1, 1, 1>(new CeresRelative{p}),
                    nullptr, &gains[p.a], &gains[p.b], &f);
            else
                problem.AddResidualBlock(new ceres::NumericDiffCostFunction<CeresAbsolute, ceres::FORWARD, 1, 1, 1>(
                                             new CeresAbsolute{p, double(relative) / double(pairs.size() - relative)}),
                                         nullptr, &gains[p.a], &f);
        }
        ceres::Solver::Options options;
        // At most five unknowns, four gains and f, so the normal equations are tiny and dense.
        options.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
        options.max_num_iterations = 20;
        options.num_threads = 1;
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_CeresGrey)->Unit(benchmark::kMillisecond);

}  // namespace
