// Whole solves against Ceres 2.1's Levenberg-Marquardt on the same residuals with the same
// Jacobian code (SizedCostFunction), single thread, same start and iteration cap: an exponential
// curve fit, a pose from 300 reprojections (ours in double and in float) and a bundle adjustment
// of 8 poses (two held fixed) and 150 points on our dense path. Each iteration builds the problem
// from the start values and solves it; the counter "steps" is the number of steps taken.
#include "slam/lma/solver_impl.h"
#include "tests/lma/ceres_reference.h"
#include "tests/lma/reference_problems.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using namespace lma_ref;

constexpr int kMaxIterations = 200;

// Counts the steps of a solve.
struct StepCounter {
    // Points at the caller's counter, because the callbacks object itself is a temporary.
    int* steps;
    template <class S, class E>
    void at_begin_bundle_adjustment(S&, const E&) {}
    template <class S, class E>
    void at_end_bundle_adjustment_iteration(const S&, const E&) {
        ++*steps;
    }
    template <class S, class E>
    void at_end_bundle_adjustment(const S&, const E&) {}
};

// The tag chooses the linear solver and its scalar type. The solution goes back through the
// addresses given to solver.add, so the return value is only the count gathered by StepCounter.
template <class Solver, class Tag>
int lma_steps(Solver& solver, const Tag& tag) {
    int steps = 0;
    solver.solve(tag, StepCounter{&steps});
    return steps;
}

// Ours: (−1, cap, 1 − 1e-12, 0). Ceres: relative cost change 1e-12, gradient and step 1e-15.
ceres::Solver::Options ceres_options(ceres::LinearSolverType linear_solver) {
    ceres::Solver::Options options;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = linear_solver;
    options.max_num_iterations = kMaxIterations;
    options.function_tolerance = 1e-12;
    options.gradient_tolerance = options.parameter_tolerance = 1e-15;
    options.num_threads = 1;
    // Keeps Ceres from printing a line per iteration, which would be timed as part of the solve.
    options.logging_type = ceres::SILENT;
    return options;
}

// Solves and returns the number of steps taken.
int ceres_steps(const ceres::Solver::Options& options, ceres::Problem& problem) {
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    // Entry 0 of the summary is the evaluation at the start, before any step, so 8 entries mean 7
    // steps. Rejected steps have entries too. An empty list gives −1.
    return int(summary.iterations.size()) - 1;
}

// The cost functions and manifolds are built once and shared by the problems of all repetitions.
// With the default ownership the first problem would delete them on destruction and leave the next
// one with dangling pointers.
ceres::Problem::Options borrowed() {
    ceres::Problem::Options o;
    o.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    o.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    return o;
}

// One residual that depends on two separate blocks of one value each, m and c, in the order in
// which AddResidualBlock receives them.
class CurveCost : public ceres::SizedCostFunction<1, 1, 1> {
public:
    explicit CurveCost(const ExpCurveAnalytic& f) : f_(f) {}
    bool Evaluate(double const* const* p, double* r, double** J) const override {
        // Returning false tells Ceres that the residual cannot be evaluated at this point.
        if (!f_(p[0][0], p[1][0], r[0])) return false;
        // J is null when Ceres needs the cost alone, for instance to judge a trial step, so the
        // derivative is not computed then.
        if (J && J[0] && J[1]) {
            Eigen::Matrix<double, 1, 1> Jm, Jc;
            f_.analytical_derivative(p[0][0], p[1][0], Jm, Jc);
            J[0][0] = Jm(0, 0);
            J[1][0] = Jc(0, 0);
        }
        return true;
    }

private:
    ExpCurveAnalytic f_;
};

// Two pixel residuals on one pose stored as 12 values. The analytic Jacobian has six tangent
// columns and is widened for Ceres.
class PoseCost : public ceres::SizedCostFunction<2, 12> {
public:
    explicit PoseCost(const ReprojectionPose& f) : f_(f) {}
    bool Evaluate(double const* const* p, double* r, double** J) const override {
        const Pose T = pose_of(p[0]);
        Vec2 e;
        if (!f_(T, e)) return false;
        r[0] = e[0];
        r[1] = e[1];
        if (J && J[0]) {
            Eigen::Matrix<double, 2, 6> JT;
            f_.analytical_derivative(T, JT);
            // The functor differentiates along the six tangent directions, but Ceres declared this
            // block with 12 values, so the 2×6 result becomes 2×12. The current rotation is needed
            // for that mapping.
            tangent_to_ambient(JT, T.R, J[0]);
        }
        return true;
    }
    // Reads the rotation column by column from x[0] to x[8] and the translation from x[9] to
    // x[11], the order to_ceres has to produce. Public because BACost unpacks its pose with it as
    // well.
    static Pose pose_of(const double* x) {
        Pose T;
        T.R = Eigen::Map<const Eigen::Matrix3d>(x);
        T.t = Eigen::Map<const Vec3>(x + 9);
        return T;
    }

private:
    ReprojectionPose f_;
};

class BACost : public ceres::SizedCostFunction<2, 12, 3> {
public:
    explicit BACost(const ReprojectionBA& f) : f_(f) {}
    bool Evaluate(double const* const* p, double* r, double** J) const override {
        const Pose T = PoseCost::pose_of(p[0]);
        const Vec3 X(p[1][0], p[1][1], p[1][2]);
        Vec2 e;
        if (!f_(T, X, e)) return false;
        r[0] = e[0];
        r[1] = e[1];
        if (J) {
            Eigen::Matrix<double, 2, 6> JT;
            Eigen::Matrix<double, 2, 3> JX;
            // One call yields both Jacobians, and each is copied out only if asked for. For the
            // poses held fixed Ceres passes a null J[0], while J[1] is still needed.
            reprojection_jacobians(f_.cam, T, X, JT, JX);
            if (J[0]) tangent_to_ambient(JT, T.R, J[0]);
            // Ceres stores Jacobians row by row, Eigen's default is column by column. Without the
            // RowMajor map the derivative of r[0] by the second coordinate would land in J[1][2]
            // instead of J[1][1].
            if (J[1]) Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>{J[1]} = JX;
        }
        return true;
    }

private:
    ReprojectionBA f_;
};

// --- curve fit -------------------------------------------------------------------------------

struct Curve {
    CurveFit fit{100, 11};
    std::vector<ExpCurveAnalytic> residuals;
    std::vector<std::unique_ptr<CurveCost>> costs;
    // Copies every sample into both forms, so our solver and Ceres work on the same data in the
    // same order. This happens once per benchmark call, outside the timed loop.
    Curve() {
        for (const ExpCurve& e : fit.data) {
            ExpCurveAnalytic a;
            a.x = e.x;
            a.y = e.y;
            residuals.push_back(a);
            costs.push_back(std::make_unique<CurveCost>(a));
        }
    }
};

void BM_CurveFit_Lma(benchmark::State& state) {
    const Curve curve;
    int steps = 0;
    for (auto _ : state) {
        // Both solvers overwrite their parameters, so m and c return to the start values here.
        // Otherwise the second repetition would begin at the solution and measure almost nothing.
        double m = curve.fit.m, c = curve.fit.c;
        // Nothing pauses the clock in this file, so constructing the solver and adding residuals
        // count towards the time, as building the problem does on the Ceres side.
        lma::Solver<ExpCurveAnalytic> solver(-1, kMaxIterations, 1 - 1e-12, 0);
        for (const auto& f : curve.residuals) solver.add(f, &m, &c);
        // Overwritten in every repetition: the counter shows the last run, and all runs start from
        // identical values.
        steps = lma_steps(solver, lma::LdltTag<lma::Eig, double, 0>{});
        benchmark::DoNotOptimize(m);
    }
    state.counters["steps"] = steps;
}

// The linear solver arrives through BENCHMARK_CAPTURE, so one function serves several
// registrations.
void BM_CurveFit_Ceres(benchmark::State& state, ceres::LinearSolverType linear_solver) {
    const Curve curve;
    const auto options = ceres_options(linear_solver);
    int steps = 0;
    for (auto _ : state) {
        double m = curve.fit.m, c = curve.fit.c;
        ceres::Problem problem(borrowed());
        // A null loss means plain least squares, the same objective as ours. The raw pointer stays
        // owned by curve.costs.
        for (const auto& cost : curve.costs) problem.AddResidualBlock(cost.get(), nullptr, &m, &c);
        steps = ceres_steps(options, problem);
        benchmark::DoNotOptimize(m);
    }
    state.counters["steps"] = steps;
}

// --- pose from 300 reprojections --------------------------------------------------------------

struct PoseSet {
    PoseProblem pp{300, 5};
    std::vector<std::unique_ptr<PoseCost>> costs;
    // One manifold is enough for all pose blocks, since the problems only borrow it.
    PoseManifold manifold;
    PoseSet() {
        for (const auto& f : pp.residuals) costs.push_back(std::make_unique<PoseCost>(f));
    }
};

void BM_Pose_Lma(benchmark::State& state) {
    const PoseSet set;
    int steps = 0;
    for (auto _ : state) {
        Pose T = set.pp.pose;
        lma::Solver<ReprojectionPose> solver(-1, kMaxIterations, 1 - 1e-12, 0);
        for (const auto& f : set.pp.residuals) solver.add(f, &T);
        steps = lma_steps(solver, lma::LdltTag<lma::Eig, double, 0>{});
        benchmark::DoNotOptimize(T);
    }
    state.counters["steps"] = steps;
}

void BM_PoseFloat_Lma(benchmark::State& state) {
    const PoseSet set;
    // The conversion to float is done once before the loop, so only the work in float is timed.
    std::vector<ReprojectionPoseF> residuals;
    for (const auto& f : set.pp.residuals) residuals.emplace_back(f);
    fq::Transform_<float> start;
    start.R = set.pp.pose.R.cast<float>();
    start.t = set.pp.pose.t.cast<float>();
    int steps = 0;
    for (auto _ : state) {
        fq::Transform_<float> T = start;
        lma::Solver<ReprojectionPoseF> solver(-1, kMaxIterations, 1 - 1e-12, 0);
        for (const auto& f : residuals) solver.add(f, &T);
        // The tag carries the scalar type too, so the linear system is also solved in float, not
        // just the residuals.
        steps = lma_steps(solver, lma::LdltTag<lma::Eig, float, 0>{});
        benchmark::DoNotOptimize(T);
    }
    state.counters["steps"] = steps;
}

void BM_Pose_Ceres(benchmark::State& state, ceres::LinearSolverType linear_solver) {
    // Not const, unlike in the curve fit: SetManifold takes a pointer to a mutable manifold.
    PoseSet set;
    const auto options = ceres_options(linear_solver);
    int steps = 0;
    for (auto _ : state) {
        double x[12];
        to_ceres(set.pp.pose, x);
        ceres::Problem problem(borrowed());
        for (const auto& cost : set.costs) problem.AddResidualBlock(cost.get(), nullptr, x);
        // Must follow the residual blocks, because Ceres aborts when asked to set a manifold on an
        // unknown block.
        problem.SetManifold(x, &set.manifold);
        steps = ceres_steps(options, problem);
        benchmark::DoNotOptimize(x);
    }
    state.counters["steps"] = steps;
}

// --- bundle adjustment, poses 0 and 5 held fixed ------------------------------------------------

struct BASet {
    BundleProblem ba{8, 150, 4, 7};
    // Entry n belongs to ba.observations[n]; the Ceres benchmark relies on this pairing.
    std::vector<std::unique_ptr<ceres::CostFunction>> costs;
    PoseManifold manifold;
    // Reprojections alone determine neither the common rigid motion nor the scale of the scene.
    // Holding two poses at different positions removes both. The two benchmarks ask this same
    // function, so they fix the same poses.
    static bool fixed(int pose) { return pose == 0 || pose == 5; }
    BASet() {
        for (const auto& o : ba.observations) costs.push_back(std::make_unique<BACost>(o.f));
    }
};

void BM_BundleAdjustment_Lma(benchmark::State& state) {
    const BASet set;
    int steps = 0;
    for (auto _ : state) {
        std::vector<Pose> poses = set.ba.poses;
        std::vector<Vec3> points = set.ba.points;
        lma::Solver<ReprojectionBA, ReprojectionPoint> solver(-1, kMaxIterations, 1 - 1e-12, 0);
        for (const auto& o : set.ba.observations) {
            const auto i = std::size_t(o.pose), j = std::size_t(o.point);
            // A fixed pose is copied into the functor as a constant and never becomes an unknown;
            // only its point is registered. Six free poses and 150 points leave at most 6·6 +
            // 150·3 = 486 unknowns.
            if (BASet::fixed(o.pose))
                solver.add(ReprojectionPoint{o.f, poses[i]}, &points[j]);
            else
                solver.add(o.f, &poses[i], &points[j]);
        }
        steps = lma_steps(solver, lma::LdltTag<lma::Eig, double, 0>{});
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["steps"] = steps;
}

void BM_BundleAdjustment_Ceres(benchmark::State& state, ceres::LinearSolverType linear_solver) {
    BASet set;
    const auto options = ceres_options(linear_solver);
    int steps = 0;
    for (auto _ : state) {
        std::vector<std::array<double, 12>> poses(set.ba.poses.size());
        std::vector<std::array<double, 3>> points(set.ba.points.size());
        for (std::size_t i = 0; i < poses.size(); ++i) to_ceres(set.ba.poses[i], poses[i].data());
        for (std::size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) points[j][std::size_t(k)] = set.ba.points[j][k];
        ceres::Problem problem(borrowed());
        for (std::size_t n = 0; n < set.ba.observations.size(); ++n) {
            const auto& o = set.ba.observations[n];
            problem.AddResidualBlock(set.costs[n].get(), nullptr, poses[std::size_t(o.pose)].data(),
                                     points[std::size_t(o.point)].data());
        }
        for (std::size_t i = 0; i < poses.size(); ++i) {
            problem.SetManifold(poses[i].data(), &set.manifold);
            // The counterpart of ReprojectionPoint on our side: the block stays in the problem but
            // is left out of the solve. Both calls need a known block, so every pose must have at
            // least one observation.
            if (BASet::fixed(int(i))) problem.SetParameterBlockConstant(poses[i].data());
        }
        steps = ceres_steps(options, problem);
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["steps"] = steps;
}

BENCHMARK(BM_CurveFit_Lma);
// The second argument only names the run, as in BM_CurveFit_Ceres/dense_qr; the third is passed to
// the function.
BENCHMARK_CAPTURE(BM_CurveFit_Ceres, dense_qr, ceres::DENSE_QR);
BENCHMARK_CAPTURE(BM_CurveFit_Ceres, dense_normal_cholesky, ceres::DENSE_NORMAL_CHOLESKY);
BENCHMARK(BM_Pose_Lma);
BENCHMARK(BM_PoseFloat_Lma);
BENCHMARK_CAPTURE(BM_Pose_Ceres, dense_qr, ceres::DENSE_QR);
BENCHMARK_CAPTURE(BM_Pose_Ceres, dense_normal_cholesky, ceres::DENSE_NORMAL_CHOLESKY);
BENCHMARK(BM_BundleAdjustment_Lma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BundleAdjustment_Ceres, dense_qr, ceres::DENSE_QR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BundleAdjustment_Ceres, dense_normal_cholesky, ceres::DENSE_NORMAL_CHOLESKY)
    ->Unit(benchmark::kMillisecond);
// Used for the bundle adjustment alone, where points are never linked to each other. Eliminating
// them first leaves a dense system of at most 6·6 = 36 pose unknowns.
BENCHMARK_CAPTURE(BM_BundleAdjustment_Ceres, dense_schur, ceres::DENSE_SCHUR)->Unit(benchmark::kMillisecond);

}  // namespace
