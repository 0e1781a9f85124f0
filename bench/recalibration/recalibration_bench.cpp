// The recalibration's two solves against Ceres from the same start, one thread, console output
// of the library (iteration reports, shift lines) sent to a null stream:
//   - calib_extrinsic_5dof on 1,000 matches (builder pair, camera 1 off by 0.5 deg and its baseline
//     direction by 1 deg, 0.3 px noise), whole call; Ceres: the rectification problem with the
//     library's scale, DENSE_QR, built and solved per iteration;
//   - refine_intrinsic on 10^4 correspondences of 2 cameras (camera 1's focal length +1 %, v0
//     +2 px), whole call; Ceres: the same residuals with forward differences like the library's,
//     SPARSE_SCHUR with the depths eliminated.
#include "ceres_problems.h"
#include "recalibration_fixture.h"
#include "slam/optimization/recalibration.h"
#include "slam/optimization/stereo_rectification.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

namespace {

// Standard output and error go nowhere while it lives.
class Quiet {
public:
    Quiet() : out_(std::cout.rdbuf(&null_)), err_(std::cerr.rdbuf(&null_)) {}
    ~Quiet() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }

private:
    struct Null : std::streambuf {
        int overflow(int c) override { return c; }
    } null_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// Ceres with its default stopping rules, one thread.
void ceres_solve(ceres::Problem& problem, ceres::LinearSolverType type) {
    ceres::Solver::Options options;
    options.linear_solver_type = type;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
}

struct ExtrinsicScene {
    MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::PairMatches m;
    ExtrinsicScene() {
        m = wq::test::project_matches(truth, 0, 1, 1000, 0.3, 5);
        wq::test::perturb_camera(rig, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
    }
};

void BM_CalibExtrinsic5Dof(benchmark::State& state) {
    const ExtrinsicScene s;
    Quiet quiet;
    for (auto _ : state) {
        MultiCameras rig = s.rig;
        benchmark::DoNotOptimize(calib_extrinsic_5dof(rig, s.m.a, s.m.b));
    }
}
BENCHMARK(BM_CalibExtrinsic5Dof)->Unit(benchmark::kMillisecond);

void BM_CeresRectification(benchmark::State& state) {
    const ExtrinsicScene s;
    const Eigen::Matrix3d Rl0 = wq::test::relative(s.rig, 1, 0).R, Rr0 = Eigen::Matrix3d::Identity();
    for (auto _ : state) {
        std::vector<Eigen::Vector3d> left, right;
        for (std::size_t i = 0; i < s.m.a.size(); ++i) {
            left.push_back(s.rig.cameras[0].ucm.raytrace(s.m.a[i]));
            right.push_back(s.rig.cameras[1].ucm.raytrace(s.m.b[i]));
        }
        wq::test::CeresRectification problem(Rl0, Rr0, left, right, double(left.size()));
        ceres_solve(problem.problem, ceres::DENSE_QR);
        benchmark::DoNotOptimize(problem.dl[0]);
    }
}
BENCHMARK(BM_CeresRectification)->Unit(benchmark::kMillisecond);

struct FocalScene {
    MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::PairMatches m;
    FocalScene() {
        m = wq::test::project_matches(truth, 0, 1, 10000, 0.3, 21);
        wq::test::perturb_focal(rig, 1, 1.01, 2.0);
    }
};

void BM_RefineIntrinsic(benchmark::State& state) {
    const FocalScene s;
    RecalibrateRotationFromMatches store;
    store.overlap_matches[{0, 1}] = {s.m.a, s.m.b};
    Quiet quiet;
    for (auto _ : state) {
        MultiCameras rig = s.rig;
        store.refine_intrinsic(rig);
        benchmark::DoNotOptimize(rig.cameras[1].ucm.model_d()->fx());
    }
}
BENCHMARK(BM_RefineIntrinsic)->Unit(benchmark::kMillisecond);

void BM_CeresFocalSparseSchur(benchmark::State& state) {
    const FocalScene s;
    for (auto _ : state) {
        wq::test::CeresFocal<ceres::FORWARD> problem(s.rig, s.m.a, s.m.b);
        ceres_solve(problem.problem, ceres::SPARSE_SCHUR);
        benchmark::DoNotOptimize(problem.da[0]);
    }
}
BENCHMARK(BM_CeresFocalSparseSchur)->Unit(benchmark::kMillisecond);

}  // namespace
