// One H/g assembly of the solver against Ceres' Problem::Evaluate (residuals, gradient, Jacobian)
// with the same Jacobian code, single thread: a 6-DOF pose from 300 reprojections and a bundle
// adjustment of 50 poses, 5,000 points and 20,000 observations. Ceres does not form JᵀJ.
#include "slam/lma/solver_impl.h"
#include "tests/lma/reference_problems.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using lma_ref::Pose;
using lma_ref::Vec2;
using lma_ref::Vec3;

// Ceres side: the pose block is the increment δ = (δt, δω) around a fixed pose (evaluated at δ = 0),
// so the Jacobian is the very code our functors use.
class ReprojectionCost : public ceres::SizedCostFunction<2, 6, 3> {
public:
    // The functor is copied, but the pose is kept by address, so the pose must outlive this cost
    // and stay where it is.
    ReprojectionCost(const lma_ref::ReprojectionBA& f, const Pose* pose) : f_(f), pose_(pose) {}
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const Pose T = at(*pose_, parameters[0]);
        const Vec3 X(parameters[1][0], parameters[1][1], parameters[1][2]);
        Vec2 r;
        // Returning false tells Ceres that the evaluation failed, so the residuals are written
        // only after the projection succeeds.
        if (!f_(T, X, r)) return false;
        residuals[0] = r[0];
        residuals[1] = r[1];
        // Ceres passes null here when it wants residuals only, and a null entry for a block whose
        // derivative it doesn't need, hence the two levels of checks.
        if (jacobians) {
            Eigen::Matrix<double, 2, 6> JT;
            Eigen::Matrix<double, 2, 3> JX;
            lma_ref::reprojection_jacobians(f_.cam, T, X, JT, JX);
            // Ceres reads each Jacobian block as row-major while Eigen matrices are column-major
            // by default; assigning through the row-major map reorders the entries, which a plain
            // memory copy would not.
            if (jacobians[0]) Eigen::Map<Eigen::Matrix<double, 2, 6, Eigen::RowMajor>>{jacobians[0]} = JT;
            if (jacobians[1]) Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>{jacobians[1]} = JX;
        }
        return true;
    }

    // Public and static because PoseOnlyCost builds its pose with it too. An increment of exact
    // zeros returns the pose as it is and skips the update; the benchmarks here leave their
    // increments at zero, so they take this path.
    static Pose at(const Pose& T, const double* d) {
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0 && d[5] == 0) return T;
        Pose out = T;
        lma::detail::internal_apply_increment(out, d);
        return out;
    }

private:
    lma_ref::ReprojectionBA f_;
    const Pose* pose_;
};

class PoseOnlyCost : public ceres::SizedCostFunction<2, 6> {
public:
    PoseOnlyCost(const lma_ref::ReprojectionPose& f, const Pose* pose) : f_(f), pose_(pose) {}
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const Pose T = ReprojectionCost::at(*pose_, parameters[0]);
        Vec2 r;
        if (!f_(T, r)) return false;
        residuals[0] = r[0];
        residuals[1] = r[1];
        // There is one parameter block, so a single test covers both the null array and the null
        // entry.
        if (jacobians && jacobians[0]) {
            Eigen::Matrix<double, 2, 6> JT;
            f_.analytical_derivative(T, JT);
            Eigen::Map<Eigen::Matrix<double, 2, 6, Eigen::RowMajor>>{jacobians[0]} = JT;
        }
        return true;
    }

private:
    lma_ref::ReprojectionPose f_;
    const Pose* pose_;
};

// Passing non-null residual, gradient and Jacobian pointers is what requests all three. The
// outputs live outside the loop so that their storage can be reused between iterations.
void ceres_evaluate(benchmark::State& state, ceres::Problem& problem) {
    ceres::Problem::EvaluateOptions options;
    options.num_threads = 1;
    double cost = 0;
    std::vector<double> residuals, gradient;
    ceres::CRSMatrix jacobian;
    for (auto _ : state) {
        problem.Evaluate(options, &cost, &residuals, &gradient, &jacobian);
        benchmark::DoNotOptimize(gradient.data());
    }
}

// Ours: with_residuals also evaluates the residual store (the solver's cost evaluation).
template <class Solver>
void lma_assemble(benchmark::State& state, Solver& solver, bool with_residuals) {
    using Pb = typename Solver::Problem;
    solver.bundle.update();
    lma::Bas<Pb, double> bas;
    lma::initialize(solver.bundle, bas);
    lma::ResidualStore<Pb> store;
    store.resize(solver.bundle);
    // Walks the functor types at compile time, since each type has its own record list, and stores
    // every residual together with the flag saying whether its functor succeeded.
    auto evaluate = [&] {
        ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
            using F = typename Pb::template Functor<f>;
            const auto& fl = solver.bundle.template functors_at<f>();
            auto& records = std::get<f>(store.records);
            for (std::size_t i = 0; i < records.size(); ++i)
                records[i].valid = lma::Function<F>(fl.functors[i])(fl.params[i], records[i].value);
        });
    };
    // Fills the store once before timing. The parameters don't change in the loop, so these
    // residuals stay correct for the runs that skip the evaluation.
    evaluate();
    auto view = solver.view();
    const lma::ScaleMap<Pb> scales;
    for (auto _ : state) {
        if (with_residuals) evaluate();
        // Clearing the system is part of the timed work, as each iteration assembles it afresh.
        bas.set_zero();
        lma::detail::fill_hessien(view, bas, store, scales);
        benchmark::DoNotOptimize(bas.g);
    }
}

// The solver and the Ceres costs hold the address of pp.pose, so pp is declared before them, and a
// copy of this struct would still refer to the source's pose.
struct PoseBench {
    lma_ref::PoseProblem pp{300};
    lma::Solver<lma_ref::ReprojectionPose> solver;
    ceres::Problem problem;
    std::array<double, 6> delta{};
    PoseBench() {
        for (const auto& f : pp.residuals) {
            solver.add(f, &pp.pose);
            // The null loss means plain squared residuals. By default the Ceres problem owns the
            // cost and deletes it.
            problem.AddResidualBlock(new PoseOnlyCost(f, &pp.pose), nullptr, delta.data());
        }
    }
};

// With 4 observations for each of 5,000 points there are 20,000 residual blocks, so the Ceres
// Jacobian has 40,000 rows and 50·6 + 5,000·3 = 15,300 columns.
struct BundleBench {
    lma_ref::BundleProblem ba{50, 5000, 4};
    lma::Solver<lma_ref::ReprojectionBA> solver;
    ceres::Problem problem;
    std::vector<std::array<double, 6>> deltas;
    std::vector<std::array<double, 3>> points;
    // Both vectors get their final size, zero-filled, before any address is handed to Ceres;
    // growing them later would leave its block pointers dangling. ba is declared earlier, so its
    // sizes are ready here.
    BundleBench() : deltas(ba.poses.size()), points(ba.points.size()) {
        for (std::size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) points[j][std::size_t(k)] = ba.points[j][k];
        for (const auto& o : ba.observations) {
            solver.add(o.f, &ba.poses[std::size_t(o.pose)], &ba.points[std::size_t(o.point)]);
            // Ceres identifies a parameter block by its address, so observations of the same pose
            // or point share one block.
            problem.AddResidualBlock(new ReprojectionCost(o.f, &ba.poses[std::size_t(o.pose)]), nullptr,
                                     deltas[std::size_t(o.pose)].data(), points[std::size_t(o.point)].data());
        }
    }
};

// The problem is built before the timed loop, so its construction isn't measured.
void BM_Pose300_Lma(benchmark::State& s) {
    PoseBench b;
    lma_assemble(s, b.solver, false);
}
void BM_Pose300_LmaWithResiduals(benchmark::State& s) {
    PoseBench b;
    lma_assemble(s, b.solver, true);
}
void BM_Pose300_CeresEvaluate(benchmark::State& s) {
    PoseBench b;
    ceres_evaluate(s, b.problem);
}
void BM_BA50x5000_Lma(benchmark::State& s) {
    BundleBench b;
    lma_assemble(s, b.solver, false);
}
void BM_BA50x5000_LmaWithResiduals(benchmark::State& s) {
    BundleBench b;
    lma_assemble(s, b.solver, true);
}
void BM_BA50x5000_CeresEvaluate(benchmark::State& s) {
    BundleBench b;
    ceres_evaluate(s, b.problem);
}

BENCHMARK(BM_Pose300_Lma)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pose300_LmaWithResiduals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pose300_CeresEvaluate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BA50x5000_Lma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BA50x5000_LmaWithResiduals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BA50x5000_CeresEvaluate)->Unit(benchmark::kMillisecond);

}  // namespace
