// IMU pre-integration, single thread: the raw per-sample step against its 9x9 matrix twin and the
// bias-aware step, in ns per sample over two seconds of 400 Hz samples; and one evaluation of the
// two-keyframe inertial factor (residual; residual and Jacobians) beside one 9x9 symmetric eigen
// decomposition, the cost every evaluation repeats.
#include "slam/preintegration/imu_bias_factors.h"
#include "slam/preintegration/imu_factors.h"
#include "tests/support/imu_trajectory.h"

#include <Eigen/Eigenvalues>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

using wq::test::ImuTrajectory;

// Built on the first call and then shared, so the three step benchmarks integrate exactly the same
// input and its generation stays outside their timed loops.
const std::vector<wq::test::ImuSample>& samples() {
    static const std::vector<wq::test::ImuSample> s = ImuTrajectory().samples(0.0, 2.0, 400.0);
    return s;
}

// Times one integration step type over the whole sample list. Step supplies fresh(), which returns
// an empty integral, and a call operator that adds one sample to it; passing it as a template
// parameter lets the compiler inline the call, so no indirect call is added to the few nanoseconds
// measured.
template <class Step>
void run_steps(benchmark::State& state, Step step) {
    const auto& s = samples();
    const Eigen::Vector3d g = ImuTrajectory::gravity();
    for (auto _ : state) {
        // Each iteration starts from a new integral; carrying one over would let the integrated
        // time and covariance grow with the iteration count.
        auto p = step.fresh();
        // A sample is held until the next one's time stamp, so the last sample only closes the
        // final step. This is why N samples give N - 1 steps, the number counted as items below.
        for (std::size_t k = 0; k + 1 < s.size(); ++k) step(p, s[k], g, s[k + 1].t - s[k].t);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size() - 1));
}

struct Raw {
    PreIntegratedIMU fresh() const { return {}; }
    void operator()(PreIntegratedIMU& p, const wq::test::ImuSample& s, const Eigen::Vector3d& g, double dt) const {
        motion_integration_update_with_imu_n_covar(p, s.gyro, s.acc, g, dt);
    }
};
struct Twin {
    PreIntegratedIMU fresh() const { return {}; }
    void operator()(PreIntegratedIMU& p, const wq::test::ImuSample& s, const Eigen::Vector3d& g, double dt) const {
        motion_integration_update_with_imu_n_covar_eigen(p, s.gyro, s.acc, g, dt);
    }
};
// The biases are fixed, non-zero and passed with each step. Unlike the two raw variants, fresh()
// calls reset() before handing the integral over.
struct WithBias {
    Bias3d bg{0.01, -0.02, 0.005}, ba{0.05, 0.1, -0.1};
    PreIntegratedIMUnBias fresh() const {
        PreIntegratedIMUnBias p;
        p.reset();
        return p;
    }
    void operator()(PreIntegratedIMUnBias& p, const wq::test::ImuSample& s, const Eigen::Vector3d& g,
                    double dt) const {
        motion_integration_update_with_imu_bias_n_covar(p, s.gyro, s.acc, bg, ba, g, dt);
    }
};

void BM_StepRaw(benchmark::State& state) { run_steps(state, Raw{}); }
void BM_StepEigenTwin(benchmark::State& state) { run_steps(state, Twin{}); }
void BM_StepBias(benchmark::State& state) { run_steps(state, WithBias{}); }
BENCHMARK(BM_StepRaw);
BENCHMARK(BM_StepEigenTwin);
BENCHMARK(BM_StepBias);

// One keyframe interval of 0.5 s and two keyframe states near its prediction.
struct Interval {
    ImuTrajectory traj;
    PreIntegratedIMU p;
    fq::Transform_<double> Ti, Tj;
    Velocity vi, vj;
    Eigen::Vector3d g = ImuTrajectory::gravity();
    Interval() {
        // Half a second at 400 Hz, so about 200 steps go into p.
        const auto s = traj.samples(0.5, 1.0, 400.0);
        for (std::size_t k = 0; k + 1 < s.size(); ++k)
            motion_integration_update_with_imu_n_covar(p, s[k].gyro, s[k].acc, g, s[k + 1].t - s[k].t);
        // Poses and velocities come from the trajectory itself at the interval's two ends, not
        // from p, so the residual holds the integration error instead of being zero by
        // construction.
        Ti = fq::Transform_<double>(traj.rotation(0.5), traj.position(0.5));
        Tj = fq::Transform_<double>(traj.rotation(1.0), traj.position(1.0));
        vi = traj.velocity(0.5);
        vj = traj.velocity(1.0);
    }
};

void BM_FactorResidual(benchmark::State& state) {
    const Interval in;
    // The factor keeps pointers to the integral and to gravity, so the interval has to outlive it.
    const PreintegratedImuPoses f{&in.p, &in.g, 1.0, in.p.time};
    Vector9d r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(in.Ti, in.Tj, in.vi, in.vj, r));
        benchmark::DoNotOptimize(r);
    }
}
void BM_FactorResidualAndJacobians(benchmark::State& state) {
    const Interval in;
    const PreintegratedImuPoses f{&in.p, &in.g, 1.0, in.p.time};
    Vector9d r;
    Matrix96d A, B;
    Matrix93d C, D;
    for (auto _ : state) {
        // Residual and Jacobians are evaluated in the same iteration; subtracting the residual
        // benchmark's time gives roughly the cost of the derivatives alone.
        benchmark::DoNotOptimize(f(in.Ti, in.Tj, in.vi, in.vj, r));
        f.analytical_derivative(in.Ti, in.Tj, in.vi, in.vj, A, B, C, D);
        benchmark::DoNotOptimize(A);
        benchmark::DoNotOptimize(D);
    }
}
// The reference unit: one dynamic 9x9 symmetric eigen decomposition with eigenvectors.
void BM_SelfAdjointEigen9(benchmark::State& state) {
    const Interval in;
    for (auto _ : state) {
        // The copy into a dynamically sized matrix is inside the loop, so its heap allocation
        // belongs to the reference time.
        const Eigen::MatrixXd O = in.p.Omega;
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(O);
        benchmark::DoNotOptimize(es.eigenvectors().data());
    }
}
BENCHMARK(BM_FactorResidual);
BENCHMARK(BM_FactorResidualAndJacobians);
BENCHMARK(BM_SelfAdjointEigen9);

}  // namespace

BENCHMARK_MAIN();
