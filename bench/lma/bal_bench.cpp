// The whole BAL problem-49-7776 (49 cameras, 7,776 points, 31,843 observations) solved by our
// Schur paths against Ceres 2.1 DENSE_SCHUR and SPARSE_SCHUR, one thread each, on the same
// residuals and the same analytic Jacobian code. Cameras 0 and 1 are held fixed on both sides
// (pose and intrinsics): the gauge a product bundle adjustment always fixes; without it the
// additive damping lets the scene shrink. A camera is a pose block (Xc = Rᵀ(X − t), rotation
// incremented on the right) and an intrinsics block (f, k1, k2); the BAL projection is
// p = −Xc.xy / Xc.z, pixel = f·(1 + k1|p|² + k2|p|⁴)·p. Counters: linear solves, accepted
// iterations, ms per linear solve, the final cost (½ Σ r² on both sides) and s_to_cost, the CPU
// seconds and the linear solves (steps_to_cost) each side took to come within 1e-6 relative of Ceres
// DENSE_SCHUR's final cost.
#include "bench/lma/schur_bench.h"
#include "slam/core/rotation.h"
#include "slam/lma/solver_impl.h"
#include "tests/lma/ceres_costs.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bal {

using Pose = fq::Transform_<double>;
using Vec3 = Eigen::Vector3d;

// Focal length and the two radial distortion coefficients of one camera.
struct Intrinsics {
    double f = 0, k1 = 0, k2 = 0;
    void apply_increment(const double* d) {
        f += d[0];
        k1 += d[1];
        k2 += d[2];
    }
};

}  // namespace bal

template <>
struct lma::Size<bal::Intrinsics> {
    static constexpr int value = 3;
};

namespace bal {

// Pixel residual and its Jacobians (pose tangent (δt, δω), intrinsics, point), row-major-free
// Eigen matrices.
inline void residual(const Pose& T, const Intrinsics& c, const Vec3& X, const double* obs, Eigen::Vector2d& r,
                     Eigen::Matrix<double, 2, 6>* JT, Eigen::Matrix<double, 2, 3>* JC, Eigen::Matrix<double, 2, 3>* JX) {
    const Vec3 Xc = T.R.transpose() * (X - T.t);
    const double iz = 1.0 / Xc.z();
    const Eigen::Vector2d p(-Xc.x() * iz, -Xc.y() * iz);
    const double n = p.squaredNorm();
    const double rad = 1.0 + c.k1 * n + c.k2 * n * n;
    r = c.f * rad * p - Eigen::Vector2d(obs[0], obs[1]);
    if (!JC) return;
    (*JC) << rad * p, c.f * n * p, c.f * n * n * p;
    const double drad = c.k1 + 2.0 * c.k2 * n;
    const Eigen::Matrix2d du_dp = c.f * (rad * Eigen::Matrix2d::Identity() + 2.0 * drad * p * p.transpose());
    Eigen::Matrix<double, 2, 3> dp_dXc;
    dp_dXc << -iz, 0, Xc.x() * iz * iz, 0, -iz, Xc.y() * iz * iz;
    const Eigen::Matrix<double, 2, 3> P = du_dp * dp_dXc;
    JX->noalias() = P * T.R.transpose();
    JT->leftCols<3>() = -*JX;
    JT->rightCols<3>().noalias() = P * w::skew_matrixd(Xc);
}

// One observation from a free camera.
struct Full {
    double obs[2];
    bool operator()(const Pose& T, const Intrinsics& c, const Vec3& X, Eigen::Vector2d& r) const {
        residual(T, c, X, obs, r, nullptr, nullptr, nullptr);
        return true;
    }
    void analytical_derivative(const Pose& T, const Intrinsics& c, const Vec3& X, Eigen::Matrix<double, 2, 6>& JT,
                               Eigen::Matrix<double, 2, 3>& JC, Eigen::Matrix<double, 2, 3>& JX) const {
        Eigen::Vector2d r;
        residual(T, c, X, obs, r, &JT, &JC, &JX);
    }
};

// One observation from a fixed camera: the point is the only block.
struct PointOnly {
    Full f;
    Pose T;
    Intrinsics c;
    bool operator()(const Vec3& X, Eigen::Vector2d& r) const { return f(T, c, X, r); }
    void analytical_derivative(const Vec3& X, Eigen::Matrix<double, 2, 3>& JX) const {
        Eigen::Matrix<double, 2, 6> JT;
        Eigen::Matrix<double, 2, 3> JC;
        Eigen::Vector2d r;
        residual(T, c, X, f.obs, r, &JT, &JC, &JX);
    }
};

struct Observation {
    int camera, point;
    double obs[2];
};

struct Problem {
    std::vector<Pose> poses;
    std::vector<Intrinsics> intrinsics;
    std::vector<Vec3> points;
    std::vector<Observation> observations;
};

// The BAL text: counts, observations (camera, point, x, y), then 9 values per camera (angle-axis,
// translation, f, k1, k2, world to camera) and 3 per point.
inline Problem load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    int nc = 0, np = 0, no = 0;
    in >> nc >> np >> no;
    Problem pb;
    pb.observations.resize(std::size_t(no));
    for (auto& o : pb.observations) in >> o.camera >> o.point >> o.obs[0] >> o.obs[1];
    for (int i = 0; i < nc; ++i) {
        double v[9];
        for (double& x : v) in >> x;
        Eigen::Matrix3d R_cw;
        double R[9];
        ceres::AngleAxisToRotationMatrix(v, ceres::ColumnMajorAdapter3x3(R));
        R_cw = Eigen::Map<const Eigen::Matrix3d>(R);
        Pose T;
        T.R = R_cw.transpose();
        T.t = -(R_cw.transpose() * Vec3(v[3], v[4], v[5]));
        pb.poses.push_back(T);
        pb.intrinsics.push_back({v[6], v[7], v[8]});
    }
    for (int j = 0; j < np; ++j) {
        Vec3 X;
        in >> X.x() >> X.y() >> X.z();
        pb.points.push_back(X);
    }
    if (!in) throw std::runtime_error("truncated BAL file " + path);
    return pb;
}

const Problem& problem() {
    static const Problem pb = load(std::string(WQ_SHARED_DATA_DIR) + "/bal/problem-49-7776-pre.txt");
    return pb;
}

bool fixed(int camera) { return camera < 2; }

class Cost : public ceres::SizedCostFunction<2, 12, 3, 3> {
public:
    explicit Cost(const Observation& o) : o_(o) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const Pose T = lma_ref::ReprojectionCost::pose_of(x[0]);
        const Intrinsics c{x[1][0], x[1][1], x[1][2]};
        const Vec3 X(x[2][0], x[2][1], x[2][2]);
        Eigen::Vector2d r;
        Eigen::Matrix<double, 2, 6> JT;
        Eigen::Matrix<double, 2, 3> JC, JX;
        if (jacobians)
            residual(T, c, X, o_.obs, r, &JT, &JC, &JX);
        else
            residual(T, c, X, o_.obs, r, nullptr, nullptr, nullptr);
        residuals[0] = r[0];
        residuals[1] = r[1];
        if (jacobians) {
            if (jacobians[0]) lma_ref::tangent_to_ambient<2>(JT, T.R, jacobians[0]);
            if (jacobians[1]) Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>{jacobians[1]} = JC;
            if (jacobians[2]) Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>{jacobians[2]} = JX;
        }
        return true;
    }

private:
    Observation o_;
};

}  // namespace bal

namespace {

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Ceres DENSE_SCHUR's final cost on this problem, computed once: both sides report the CPU time
// they took to come within 1e-6 relative of it (s_to_cost, −1 when never).
double reference_cost();

bool reached(double cost) { return cost <= reference_cost() * (1 + 1e-6); }

// Our totals plus the CPU time at the first iteration whose cost reaches the reference.
struct Record : schur_bench::Record {
    double t0 = 0, *to_cost, *steps_to_cost;
    template <class S, class E>
    void at_begin_bundle_adjustment(S& solver, const E& engine) {
        schur_bench::Record::at_begin_bundle_adjustment(solver, engine);
        t0 = thread_cpu_s();
        *to_cost = -1;
    }
    template <class S, class E>
    void at_end_bundle_adjustment_iteration(const S& solver, const E& engine) {
        schur_bench::Record::at_end_bundle_adjustment_iteration(solver, engine);
        if (*to_cost < 0 && solver.cost <= solver.prev_cost && reached(solver.cost)) {
            *to_cost = thread_cpu_s() - t0;
            *steps_to_cost = s->steps;
        }
    }
};

class CeresToCost : public ceres::IterationCallback {
public:
    CeresToCost(double* to_cost, double* steps_to_cost) : to_cost_(to_cost), steps_(steps_to_cost) {}
    void start() {
        t0_ = thread_cpu_s();
        *to_cost_ = -1;
    }
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        if (*to_cost_ < 0 && s.step_is_successful && reached(s.cost)) {
            *to_cost_ = thread_cpu_s() - t0_;
            *steps_ = double(s.iteration);
        }
        return ceres::SOLVER_CONTINUE;
    }

private:
    double t0_ = 0, *to_cost_, *steps_;
};

using Solver = lma::Solver<bal::Full, bal::PointOnly>;

template <class Tag>
void BM_Bal49_Lma(benchmark::State& state) {
    const bal::Problem& start = bal::problem();
    reference_cost();
    schur_bench::Stats stats;
    double to_cost = -1, steps_to_cost = -1;
    for (auto _ : state) {
        state.PauseTiming();
        bal::Problem pb = start;
        Solver solver(-1, 200, 1 - 1e-12, 0);
        for (const bal::Observation& o : pb.observations) {
            const auto i = std::size_t(o.camera), j = std::size_t(o.point);
            bal::Full f{{o.obs[0], o.obs[1]}};
            if (bal::fixed(o.camera))
                solver.add(bal::PointOnly{f, pb.poses[i], pb.intrinsics[i]}, &pb.points[j]);
            else
                solver.add(f, &pb.poses[i], &pb.intrinsics[i], &pb.points[j]);
        }
        state.ResumeTiming();
        solver.solve(Tag{}, Record{{&stats}, 0, &to_cost, &steps_to_cost});
    }
    stats.report(state);
    state.counters["s_to_cost"] = to_cost;
    state.counters["steps_to_cost"] = steps_to_cost;
}

void solve_ceres(ceres::LinearSolverType type, ceres::Solver::Summary& summary, CeresToCost* callback,
                 benchmark::State* state) {
    const bal::Problem& start = bal::problem();
    {
        ceres::Problem problem;
        std::vector<std::array<double, 12>> poses(start.poses.size());
        std::vector<std::array<double, 3>> intrinsics(start.intrinsics.size()), points(start.points.size());
        for (std::size_t i = 0; i < poses.size(); ++i) {
            lma_ref::to_ceres(start.poses[i], poses[i].data());
            intrinsics[i] = {start.intrinsics[i].f, start.intrinsics[i].k1, start.intrinsics[i].k2};
        }
        for (std::size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) points[j][std::size_t(k)] = start.points[j][k];
        for (const bal::Observation& o : start.observations)
            problem.AddResidualBlock(new bal::Cost(o), nullptr, poses[std::size_t(o.camera)].data(),
                                     intrinsics[std::size_t(o.camera)].data(), points[std::size_t(o.point)].data());
        for (std::size_t i = 0; i < poses.size(); ++i) {
            problem.SetManifold(poses[i].data(), new lma_ref::PoseManifold);
            if (bal::fixed(int(i))) {
                problem.SetParameterBlockConstant(poses[i].data());
                problem.SetParameterBlockConstant(intrinsics[i].data());
            }
        }
        ceres::Solver::Options options = schur_bench::ceres_options(type);
        if (callback) options.callbacks.push_back(callback);
        if (state) state->ResumeTiming();
        if (callback) callback->start();
        ceres::Solve(options, &problem, &summary);
    }
}

double reference_cost() {
    static const double cost = [] {
        ceres::Solver::Summary summary;
        solve_ceres(ceres::DENSE_SCHUR, summary, nullptr, nullptr);
        return summary.final_cost;
    }();
    return cost;
}

void BM_Bal49_Ceres(benchmark::State& state, ceres::LinearSolverType type) {
    reference_cost();
    ceres::Solver::Summary summary;
    double to_cost = -1, steps_to_cost = -1;
    for (auto _ : state) {
        state.PauseTiming();
        CeresToCost callback(&to_cost, &steps_to_cost);
        solve_ceres(type, summary, &callback, &state);
    }
    schur_bench::report_ceres(state, summary, 0.0);
    state.counters["s_to_cost"] = to_cost;
    state.counters["steps_to_cost"] = steps_to_cost;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Bal49_Lma, lma::LdltTag<lma::Eig, double, 1>)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Bal49_Ceres, dense_schur, ceres::DENSE_SCHUR)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Bal49_Ceres, sparse_schur, ceres::SPARSE_SCHUR)->Unit(benchmark::kMillisecond)->Iterations(1);
