// The inertial layer, single thread. Ratios (ours / reference) are the closing figures:
// - process_imu on the propagation path with the three pre-integration feeds, ns per sample,
//   against a bare Eigen step (R·exp through AngleAxisd, v and p update) written here;
// - inertial_update_rotation (gyroscope step and 3 refinement iterations) against Ceres solving
//   the same residual from the same start (3 iterations, dense QR, the rotation on an SO(3)
//   manifold whose increment is applied on the right, as ours);
// - update_bias with full windows (7 poses, 350 samples) against Ceres with forward numeric
//   differences and one iteration on the same 6-parameter, 9-residual problem; estimate_bias
//   alone is listed beside it.
#include "slam/core/rotation.h"
#include "slam/inertial/bias_smoother.h"
#include "slam/inertial/gravity_init.h"
#include "slam/inertial/inertial_update.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <vector>

namespace {

// Constant body rate, constant world velocity: the bias problems converge on it.
struct SteadyMotion {
    Eigen::Vector3d rate{0.3, -0.2, 0.5};
    Eigen::Vector3d velocity{0.4, 0.1, -0.3};
    // Added to the gyroscope samples but not to the poses, so it is what a bias estimate can
    // recover from the two. The accelerometer gets no offset.
    Eigen::Vector3d gyro_bias{0.005, -0.002, 0.001};
    Eigen::Matrix3d R0 = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 0, 1).normalized()).toRotationMatrix();

    w::PoseT pose(double t) const {
        w::PoseT p;
        // The rate is in body axes, so the turn multiplies R0 on the right. The rate must not be
        // zero, because a zero vector has no unit axis.
        p.R = R0 * Eigen::AngleAxisd(rate.norm() * t, rate.normalized()).toRotationMatrix();
        p.t = velocity * t;
        p.time = t;
        return p;
    }
    ImuData imu(double t) const {
        ImuData s;
        s.time = t;
        s.gyro = rate + gyro_bias;
        // At constant velocity the accelerometer sees only the reaction to gravity: 1 g along
        // world -y, turned into body axes by the transpose.
        s.accel = pose(t).R.transpose() * Eigen::Vector3d(0, -1, 0);
        return s;
    }
};

// ---- IMU propagation ------------------------------------------------------------------------

constexpr int kSamples = 1 << 14;

const std::vector<ImuData>& stream() {
    static const std::vector<ImuData> s = [] {
        std::vector<ImuData> out;
        const SteadyMotion m;
        // 16384 samples 5 ms apart cover about 82 s of motion.
        for (int i = 0; i < kSamples; ++i) {
            ImuData x = m.imu(0.005 * i);
            x.accel += Eigen::Vector3d(0.01, -0.02, 0.03) * std::sin(0.1 * i);  // some acceleration
            out.push_back(x);
        }
        return out;
    }();
    return s;
}

void BM_ProcessImuPropagation(benchmark::State& state) {
    const auto& s = stream();
    Config config;
    // Argument 1: the three pre-integration feeds; 0: none (the pose step alone).
    config.enable_mapping_preint = config.enable_imu_bias = config.enable_imu_loc = state.range(0) == 1;
    config.update_translation_imu = true;
    config.add_lost_kf = false;
    const std::vector<ImuData> extra;
    InertialUpdate iu;
    ResultLoc result;
    std::size_t k = 0;
    // Starts the stream again from fresh objects. Sample 0 is consumed here, outside the timed
    // steps, so the first timed call already has a predecessor, and k goes to 1. The velocity is
    // the one of SteadyMotion.
    const auto restart = [&] {
        iu = InertialUpdate();
        iu.reset(100, 0.2, "", 1.0);
        result = ResultLoc();
        result.map_initialized = 1;
        result.velocity = Eigen::Vector3d(0.4, 0.1, -0.3);
        iu.last_frame_time = 1e30;  // moves translation on every sample (well tracked)
        iu.process_imu(config, result, s[0], extra, true);
        k = 1;
    };
    restart();
    for (auto _ : state) {
        // Going straight back to sample 0 would send the time back by about 82 s, so the state is
        // rebuilt instead, with the clock paused.
        if (k == s.size()) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(iu.process_imu(config, result, s[k++], extra, true));
    }
    benchmark::DoNotOptimize(result.pose);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessImuPropagation)->Arg(1)->Arg(0);

// The bare step: rotation by AngleAxisd, velocity and position with gravity.
void BM_BareEigenStep(benchmark::State& state) {
    const auto& s = stream();
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d v = Eigen::Vector3d::Zero(), p = Eigen::Vector3d::Zero();
    // World y points down here: with R the identity, a reading of (0, -1, 0) g gives -9.80665 +
    // 9.80665 = 0, no acceleration at rest.
    const Eigen::Vector3d G(0, 9.80665, 0);
    std::size_t k = 1;
    for (auto _ : state) {
        // Wraps to 1 and not 0, because the step reads s[k - 1]. R, v and p carry on, and dt stays
        // 5 ms since it is taken between neighbouring samples.
        if (k == s.size()) k = 1;
        const ImuData& c = s[k - 1];
        const double dt = s[k].time - c.time;
        const Eigen::Vector3d a = R * c.accel * 9.80665 + G;
        // Position comes before velocity because it needs the velocity at the start of the step.
        p += v * dt + 0.5 * a * dt * dt;
        v += a * dt;
        const double angle = c.gyro.norm() * dt;
        // A zero rate has no axis, and dividing by its norm would put NaN into R for good. In this
        // stream the norm is about 0.62 rad/s, so a step turns by about 0.0031 rad.
        if (angle > 0.0) R = R * Eigen::AngleAxisd(angle, c.gyro / c.gyro.norm()).toRotationMatrix();
        ++k;
        benchmark::DoNotOptimize(R);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareEigenStep);

// ---- Rotation refinement --------------------------------------------------------------------

struct RotationCase {
    w::PoseT first, previous;
    ImuData sample;
};

const RotationCase& rotation_case() {
    static const RotationCase c = [] {
        const SteadyMotion m;
        // Two poses 5 ms apart and a sample 5 ms after the second, so the solvers estimate the
        // rotation at 1.010 s.
        RotationCase r{m.pose(1.0), m.pose(1.005), m.imu(1.010)};
        // Disturbs the pure gravity reading, so the sample no longer agrees exactly with the
        // steady motion.
        r.sample.accel += Eigen::Vector3d(0.01, -0.02, 0.015);
        return r;
    }();
    return c;
}

void BM_InertialUpdateRotation(benchmark::State& state) {
    const RotationCase& c = rotation_case();
    for (auto _ : state) benchmark::DoNotOptimize(inertial_update_rotation(c.first, c.previous, c.sample));
}
BENCHMARK(BM_InertialUpdateRotation);

// R (nine values, column-major) ⊞ δ = R·exp([δ]×).
class RightSO3 : public ceres::Manifold {
public:
    // Nine stored values with three degrees of freedom; Ceres steps in the three, which keeps R a
    // rotation.
    int AmbientSize() const override { return 9; }
    int TangentSize() const override { return 3; }
    bool Plus(const double* x, const double* delta, double* x_plus_delta) const override {
        Eigen::Map<Eigen::Matrix3d> out(x_plus_delta);
        out = Eigen::Map<const Eigen::Matrix3d>(x) * w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(delta)));
        return true;
    }
    bool PlusJacobian(const double* x, double* jacobian) const override {
        // Ceres lays out Jacobians row by row, unlike the rotation itself, which is stored by
        // columns.
        Eigen::Map<Eigen::Matrix<double, 9, 3, Eigen::RowMajor>> J(jacobian);
        J = plus_jacobian(Eigen::Map<const Eigen::Matrix3d>(x));
        return true;
    }
    bool Minus(const double* y, const double* x, double* y_minus_x) const override {
        // The inverse of Plus: for y = x·exp(δ), xᵀ·y is exp(δ) and its logarithm gives back δ,
        // for angles below π.
        const Eigen::Matrix3d d = Eigen::Map<const Eigen::Matrix3d>(x).transpose() * Eigen::Map<const Eigen::Matrix3d>(y);
        Eigen::Map<Eigen::Vector3d> out(y_minus_x);
        out = w::decompose_skew(w::rotation_log(d));
        return true;
    }
    bool MinusJacobian(const double* x, double* jacobian) const override {
        Eigen::Map<Eigen::Matrix<double, 3, 9, Eigen::RowMajor>> J(jacobian);
        // With P the plus Jacobian, PᵀP = 2·I, so Pᵀ/2 times P is the identity, as the Jacobian of
        // the inverse step requires.
        J = 0.5 * plus_jacobian(Eigen::Map<const Eigen::Matrix3d>(x)).transpose();
        return true;
    }
    // Column k: vec(R·[e_k]×). The columns are orthogonal with squared norm 2.
    static Eigen::Matrix<double, 9, 3> plus_jacobian(const Eigen::Matrix3d& R) {
        Eigen::Matrix<double, 9, 3> J;
        for (int k = 0; k < 3; ++k) {
            const Eigen::Matrix3d d = R * w::skew_matrixd(Eigen::Vector3d::Unit(k));
            J.col(k) = Eigen::Map<const Eigen::Matrix<double, 9, 1>>(d.data());
        }
        return J;
    }
};

// The same residual and the same analytic tangent Jacobian, handed to Ceres in ambient form
// (J·Pᵀ/2, P the manifold's plus Jacobian, so that Ceres' J·P gives back the tangent one).
class VratCost : public ceres::SizedCostFunction<6, 9> {
public:
    explicit VratCost(VRAT_ROTATION f) : f_(std::move(f)) {}
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const Eigen::Map<const Eigen::Matrix3d> R(parameters[0]);
        Eigen::Matrix<double, 6, 1> r;
        f_(R, r);
        Eigen::Map<Eigen::Matrix<double, 6, 1> > out(residuals);
        out = r;
        // Ceres passes null here when it wants the residuals alone, so the pointers are tested
        // before the Jacobian is computed.
        if (jacobians && jacobians[0]) {
            Eigen::Matrix<double, 6, 3> J;
            f_.analytical_derivative(R, J);
            Eigen::Map<Eigen::Matrix<double, 6, 9, Eigen::RowMajor>> ambient(jacobians[0]);
            ambient = 0.5 * J * RightSO3::plus_jacobian(R).transpose();
        }
        return true;
    }

private:
    VRAT_ROTATION f_;
};

void BM_CeresRotation(benchmark::State& state) {
    const RotationCase& c = rotation_case();
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 3;
    // In Ceres' Levenberg-Marquardt the damping is the inverse of this radius, so a radius of 10
    // means a damping of 0.1.
    options.initial_trust_region_radius = 1.0 / 0.1;
    options.logging_type = ceres::SILENT;
    options.num_threads = 1;
    for (auto _ : state) {
        // Ceres overwrites the estimate, so each solve begins with a new copy of the previous
        // pose.
        w::PoseT estimate = c.previous;
        estimate.time = c.sample.time;
        // The gyroscope step: 5 ms times the measured rate turns the previous rotation into the
        // starting point of the solve.
        w::apply_rotation(estimate.R, (c.sample.time - c.previous.time) * c.sample.gyro);
        ceres::Problem::Options po;
        // The manifold below is static and has no state, so the problems can share it. Under the
        // default ownership the first problem would delete it.
        po.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        static RightSO3 manifold;
        ceres::Problem problem(po);
        // The problem owns and deletes the cost, which holds pointers to the case's poses and to
        // the estimate. The estimate is declared before the problem and so outlives it.
        problem.AddResidualBlock(new VratCost(VRAT_ROTATION{&c.first, &c.previous, &estimate, c.sample}), nullptr,
                                 estimate.R.data());
        // Must follow AddResidualBlock, which makes the rotation known to the problem as a
        // parameter block.
        problem.SetManifold(estimate.R.data(), &manifold);
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        benchmark::DoNotOptimize(estimate.R);
    }
}
BENCHMARK(BM_CeresRotation);

// ---- Bias problem ---------------------------------------------------------------------------

struct BiasCase {
    SteadyMotion m;
    std::vector<w::PoseT> frames;                      // 20 Hz
    std::vector<std::vector<ImuData>> samples_before;  // the ten samples up to each frame
};

const BiasCase& bias_case() {
    static const BiasCase c = [] {
        BiasCase b;
        for (int f = 0; f < 4096; ++f) {
            b.frames.push_back(b.m.pose(0.05 * f));
            std::vector<ImuData> s;
            // Frame 0 gets sample 0 alone; frame f gets samples 10f - 9 to 10f. Frame 2, at 0.10
            // s, gets 11 to 20, the last also at 0.10 s, so no sample is skipped or given twice.
            for (int i = f == 0 ? 0 : 10 * f - 9; i <= 10 * f; ++i) s.push_back(b.m.imu(0.005 * i));
            b.samples_before.push_back(std::move(s));
        }
        return b;
    }();
    return c;
}

void BM_UpdateBias(benchmark::State& state) {
    const BiasCase& c = bias_case();
    Config config;
    InertialUpdate iu;
    ResultLoc result;
    std::size_t f = 0;
    // Feeds the samples up to the next frame, then makes the current pose the previous one before
    // replacing it. The caller must make sure that f is below the number of frames.
    const auto advance = [&] {
        for (const ImuData& s : c.samples_before[f]) iu.bias_smoother.push_imu(s);
        result.previous_pose = result.pose;
        result.pose = c.frames[f++];
    };
    const auto restart = [&] {
        iu = InertialUpdate();
        iu.reset(100, 0.2, "", 1.0);
        result = ResultLoc();
        result.device_still = result.device_static = 1;
        f = 0;
        // The 40 frames bring 1 + 39 × 10 = 391 samples, more than the window of 350 needs.
        for (int k = 0; k < 40; ++k) {  // full windows: 7 poses, 350 samples
            advance();
            iu.update_bias(result, config);
        }
    };
    restart();
    for (auto _ : state) {
        // A restart uses up 40 of the 4096 frames, which leaves 4056 timed updates before the next
        // one.
        if (f == c.frames.size()) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        // Feeding the samples and moving the poses on is kept out of the time; update_bias alone
        // is measured.
        state.PauseTiming();
        advance();
        state.ResumeTiming();
        iu.update_bias(result, config);
    }
    benchmark::DoNotOptimize(result.gyro_bias);
}
BENCHMARK(BM_UpdateBias);

// The bias problem of a full window: P1, V1, P2, V2 as the smoother forms them.
struct BiasProblem {
    // A full circular buffer drops its oldest entry on push_back, so the last samples of the 40
    // frames remain.
    boost::circular_buffer<ImuData> samples{SuperTruc::kImuWindow};
    w::PoseT P1, P2;
    Eigen::Vector3d V1, V2;
};

const BiasProblem& bias_problem() {
    static const BiasProblem p = [] {
        const BiasCase& c = bias_case();
        BiasProblem b;
        // The same 40 frames that restart feeds in BM_UpdateBias.
        for (std::size_t f = 0; f < 40; ++f)
            for (const ImuData& s : c.samples_before[f]) b.samples.push_back(s);
        std::vector<w::PoseT> W;
        boost::circular_buffer<w::PoseT> poses(SuperTruc::kPoseWindow);
        // Frames 33 to 39, the seven latest poses of those 40 frames.
        for (std::size_t f = 33; f < 40; ++f) poses.push_back(c.frames[f]);
        // The index runs from 1 to 5, which leaves a pose on both sides of it in the window of
        // seven; the result is five smoothed poses.
        for (int i = 0; i < 5; ++i) W.push_back(average_pose(poses, 1 + i, 3));
        b.P1 = average_pose(W, 1, 3);
        b.P2 = average_pose(W, 3, 3);
        // The velocities use positions 1 and 3 of the smoothed poses, the same as P1 and P2, so
        // pose and velocity stay paired.
        b.V1 = mean_velocity3(W.cbegin() + 1);
        b.V2 = mean_velocity3(W.cbegin() + 3);
        return b;
    }();
    return p;
}

void BM_EstimateBias(benchmark::State& state) {
    const BiasProblem& p = bias_problem();
    for (auto _ : state)
        benchmark::DoNotOptimize(estimate_bias(p.samples, p.P1, p.V1, p.P2, p.V2, Eigen::Vector3d::Zero(),
                                               Eigen::Vector3d::Zero(), 9.80665));
}
BENCHMARK(BM_EstimateBias);

// Lets Ceres call SBiasError: plain arrays become vectors on the way in, and the nine residuals
// are copied out. A false from the error term is passed on, which tells Ceres that the evaluation
// failed.
struct BiasResidual {
    SBiasError f;
    bool operator()(const double* ba, const double* bg, double* r) const {
        Eigen::Matrix<double, 9, 1> out;
        if (!f(Eigen::Vector3d(ba[0], ba[1], ba[2]), Eigen::Vector3d(bg[0], bg[1], bg[2]), out)) return false;
        Eigen::Map<Eigen::Matrix<double, 9, 1>> residual(r);
        residual = out;
        return true;
    }
};

void BM_CeresBias(benchmark::State& state) {
    const BiasProblem& p = bias_problem();
    const double g = 9.80665;
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 1;
    // A radius of 1e5, a damping of 1e-5, so the single iteration comes close to a plain
    // Gauss-Newton step.
    options.initial_trust_region_radius = 1.0 / 1e-5;
    options.logging_type = ceres::SILENT;
    options.num_threads = 1;
    for (auto _ : state) {
        // Set to zero for each solve, the same start that BM_EstimateBias passes in; otherwise the
        // next solve would begin at the last solution.
        double ba[3] = {0, 0, 0}, bg[3] = {0, 0, 0};
        ceres::Problem problem;
        // The sizes 9, 3, 3 must follow the order of the functor's arguments and of ba, bg.
        // Forward differences cost one evaluation at the point and one for each of the six
        // parameters, seven per Jacobian. The cost function owns the functor and the problem owns
        // the cost function.
        problem.AddResidualBlock(new ceres::NumericDiffCostFunction<BiasResidual, ceres::FORWARD, 9, 3, 3>(
                                     new BiasResidual{SBiasError(p.P1, p.P2, p.V1, p.V2, g, p.samples)}),
                                 nullptr, ba, bg);
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        benchmark::DoNotOptimize(bg);
    }
}
BENCHMARK(BM_CeresBias);

}  // namespace
