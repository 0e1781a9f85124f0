// The Schur paths against Ceres 2.1 on bundle adjustments of 10, 50 and 200 poses (about 100
// points per pose, 4 observations per point, two poses held fixed), single thread, same residuals
// and Jacobian code, same start, tolerances and iteration cap: ours with LDLT against DENSE_SCHUR
// and SPARSE_SCHUR, ours with PCG against ITERATIVE_SCHUR + SCHUR_JACOBI (explicit Schur
// complement, at most 100 linear iterations). Counters: steps (linear solves), accepted
// iterations, ms per linear solve, final cost, minor page faults per solve.
#include "bench/lma/schur_bench.h"
#include "slam/lma/solver_impl.h"
#include "tests/lma/ceres_costs.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <array>
#include <vector>

namespace {

using namespace lma_ref;
using BA = lma::Solver<ReprojectionBA, ReprojectionPoint>;

bool fixed(int pose) { return pose < 2; }

BundleProblem scene(int poses) { return BundleProblem(poses, 25 * poses, 4, 40 + unsigned(poses)); }

template <class Tag>
void BM_Schur_Lma(benchmark::State& state) {
    const BundleProblem start = scene(int(state.range(0)));
    schur_bench::Stats stats;
    for (auto _ : state) {
        state.PauseTiming();
        BundleProblem ba = start;
        BA solver(-1, 200, 1 - 1e-12, 0);
        for (const Observation& o : ba.observations) {
            const auto i = std::size_t(o.pose), j = std::size_t(o.point);
            if (fixed(o.pose))
                solver.add(ReprojectionPoint{o.f, ba.poses[i]}, &ba.points[j]);
            else
                solver.add(o.f, &ba.poses[i], &ba.points[j]);
        }
        state.ResumeTiming();
        const long faults = schur_bench::minor_faults();
        solver.solve(Tag{}, schur_bench::Record{&stats});
        stats.faults = double(schur_bench::minor_faults() - faults);
    }
    stats.report(state);
}

void BM_Schur_Ceres(benchmark::State& state, ceres::LinearSolverType type) {
    const BundleProblem start = scene(int(state.range(0)));
    ceres::Solver::Summary summary;
    double faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ceres::Problem problem;
        std::vector<std::array<double, 12>> poses(start.poses.size());
        std::vector<std::array<double, 3>> points(start.points.size());
        for (std::size_t i = 0; i < poses.size(); ++i) to_ceres(start.poses[i], poses[i].data());
        for (std::size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) points[j][std::size_t(k)] = start.points[j][k];
        for (const Observation& o : start.observations)
            problem.AddResidualBlock(new ReprojectionCost(o.f), nullptr, poses[std::size_t(o.pose)].data(),
                                     points[std::size_t(o.point)].data());
        for (std::size_t i = 0; i < poses.size(); ++i) {
            problem.SetManifold(poses[i].data(), new PoseManifold);
            if (fixed(int(i))) problem.SetParameterBlockConstant(poses[i].data());
        }
        ceres::Solver::Options options = schur_bench::ceres_options(type);
        state.ResumeTiming();
        const long f0 = schur_bench::minor_faults();
        ceres::Solve(options, &problem, &summary);
        faults = double(schur_bench::minor_faults() - f0);
    }
    schur_bench::report_ceres(state, summary, faults);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Schur_Lma, lma::LdltTag<lma::Eig, double, 1>)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Schur_Ceres, dense_schur, ceres::DENSE_SCHUR)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Schur_Ceres, sparse_schur, ceres::SPARSE_SCHUR)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Schur_Lma, lma::PcgTag<lma::Eig, double, 1>)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Schur_Ceres, iterative_schur, ceres::ITERATIVE_SCHUR)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
