// One iteration of the online calibration on a builder map of 30 keyframes of a 2-camera SEUCM
// rig with about 150 observations per keyframe and camera: ours (indexing, robust scales, one
// damped Schur step and its cost) against Ceres on the same problem (DENSE_SCHUR, central
// numeric derivatives, one iteration).
#include "slam/optimization/online_calibration_solver.h"
#include "tests/online_calibration/calibration_maps.h"
#include "tests/online_calibration/ceres_calibration.h"

#include <benchmark/benchmark.h>

namespace {

const Solution& bench_map() {
    // 240 points over the 11 m strip give about 150 observations per keyframe and camera.
    static const Solution map = [] {
        Solution m = oc_test::seucm_map(30, 240, 0.3);
        oc_test::perturb(m, 1.5, -1.5, 2.0, -2.0, 0.3, 0.3);
        return m;
    }();
    return map;
}

void BM_OnlineCalibrationIteration_Lma(benchmark::State& state) {
    const Solution& start = bench_map();
    const Config config = oc_test::calibration_config();
    std::size_t residuals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = start;
        std::vector<Intrinsic> owned{Intrinsic(map.cameras.cameras[0].ucm.model_d()->data()),
                                     Intrinsic(map.cameras.cameras[1].ucm.model_d()->data())};
        CalibrationIntrinsics intrinsics{&owned[0], &owned[1]};
        RelativeExtrinsics relative{ExtrinsicSM(), ExtrinsicSM(oc_test::relative_pose(map))};
        CalibrationFactors lists;
        update_fc_vision_calib(lists, map, intrinsics, relative, PoseGraph(), {}, config);
        residuals = lists.size();
        state.ResumeTiming();
        ba::OnlineCalibrationSolver solver(lists, config.lm_delta, 1, 0.999999, 1e-16);
        solver.solve(ba::OnlineCalibrationSchur(), lma::default_callbacks_for_solver());
        benchmark::DoNotOptimize(solver.cost);
    }
    state.counters["observations"] = double(residuals);
    state.counters["per_range"] = double(residuals) / double(2 * start.poses.size());
}
BENCHMARK(BM_OnlineCalibrationIteration_Lma)->Unit(benchmark::kMillisecond);

void BM_OnlineCalibrationIteration_Ceres(benchmark::State& state) {
    oc_ceres::CalibrationProblem problem(bench_map(), oc_test::calibration_config(), true);
    ceres::Solver::Options options = oc_ceres::tight_options(1);
    for (auto _ : state) {
        state.PauseTiming();
        problem.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(problem.solve(options));
    }
    state.counters["observations"] = double(problem.residual_blocks()) / 2.0;
}
BENCHMARK(BM_OnlineCalibrationIteration_Ceres)->Unit(benchmark::kMillisecond);

}  // namespace
