// Both Schur paths against Ceres 2.1 on a synthetic bundle adjustment (20 poses, 2,000 points,
// two poses held fixed): the LDLT path against DENSE_SCHUR and SPARSE_SCHUR, the PCG path against
// ITERATIVE_SCHUR with SCHUR_JACOBI; and a scene with per-pose biases (two a-types).
#include "tests/lma/ceres_costs.h"
#include "tests/lma/schur_bias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace lma_schur {
namespace {

using lma_ref::BundleProblem;
using lma_ref::Observation;
using lma_ref::ReprojectionCost;

// Solves the same bundle adjustment with the project's solver and with Ceres, then compares costs
// and parameters. BundleProblem supplies the start; CeresScene must copy it before the project's
// solver runs, because that solver updates the problem in place. The same two poses are held fixed
// on both sides, as constant blocks in Ceres and as plain data in add_observations. The second
// test adds a bias per free pose, for which this cost function gives Ceres the residual and
// Jacobians of PoseBias.
class PoseBiasCost : public ceres::SizedCostFunction<3, 12, 3> {
public:
    explicit PoseBiasCost(const PoseBias& f) : f_(f) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const Pose T = ReprojectionCost::pose_of(x[0]);
        Bias b;
        b.v = Vec3(x[1][0], x[1][1], x[1][2]);
        Vec3 r;
        f_(T, b, r);
        Eigen::Map<Vec3>{residuals} = r;
        // Ceres passes null here when it needs only the residuals, and a null entry for a block
        // held constant, so both levels are checked.
        if (jacobians) {
            Eigen::Matrix<double, 3, 6> JT;
            Eigen::Matrix3d Jb;
            f_.analytical_derivative(T, b, JT, Jb);
            // The functor differentiates by the 6 tangent coordinates, while Ceres expects 12
            // ambient columns that it multiplies by the manifold's PlusJacobian. The conversion is
            // built so that this product gives JT back.
            if (jacobians[0]) lma_ref::tangent_to_ambient<3>(JT, T.R, jacobians[0]);
            // Ceres stores Jacobians row by row and Eigen matrices are column-major by default, so
            // without the RowMajor map Jb would arrive transposed.
            if (jacobians[1]) Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>{jacobians[1]} = Jb;
        }
        return true;
    }

private:
    PoseBias f_;
};

// The tight tolerances make Ceres run on to its optimum, so the comparison is not limited by an
// early stop. The sparse library matters only for the sparse solver types, and the preconditioner
// only for the iterative one.
ceres::Solver::Options ceres_options(ceres::LinearSolverType type) {
    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = type;
    options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    options.preconditioner_type = ceres::SCHUR_JACOBI;
    options.function_tolerance = options.gradient_tolerance = options.parameter_tolerance = 1e-15;
    options.max_num_iterations = 200;
    options.num_threads = 1;
    return options;
}

// Takes the rotation from A to B and returns the length of its rotation vector, the angle in
// radians. It is zero when the two agree.
double rotation_angle(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return w::decompose_skew(w::rotation_log(A.transpose() * B)).norm();
}

// CeresScene and add_observations both rely on this rule. The bias loops below start at 2 to match
// it, so they must change along with it.
bool fixed(int pose) { return pose < 2; }

// Ceres' blocks of a bundle problem: poses (fixed ones constant) and points.
struct CeresScene {
    ceres::Problem problem;
    std::vector<std::array<double, 12>> poses;
    std::vector<std::array<double, 3>> points;

    // Ceres keeps raw pointers into the arrays, so both vectors get their full size before any
    // block is added and must not be resized later.
    explicit CeresScene(const BundleProblem& ba) : poses(ba.poses.size()), points(ba.points.size()) {
        for (std::size_t i = 0; i < poses.size(); ++i) lma_ref::to_ceres(ba.poses[i], poses[i].data());
        for (std::size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) points[j][std::size_t(k)] = ba.points[j][k];
        for (const Observation& o : ba.observations)
            problem.AddResidualBlock(new ReprojectionCost(o.f), nullptr, poses[std::size_t(o.pose)].data(),
                                     points[std::size_t(o.point)].data());
        for (std::size_t i = 0; i < poses.size(); ++i) {
            // A manifold can be set only on a block the problem already knows, hence after the
            // residuals. The problem takes ownership of it.
            problem.SetManifold(poses[i].data(), new lma_ref::PoseManifold);
            if (fixed(int(i))) problem.SetParameterBlockConstant(poses[i].data());
        }
    }
};

template <class Solver>
void add_observations(Solver& solver, BundleProblem& ba) {
    for (const Observation& o : ba.observations) {
        const auto i = std::size_t(o.pose), j = std::size_t(o.point);
        // A fixed pose enters as data of a residual on the point alone, so it is no unknown of the
        // solver, yet its observations still count in the cost as they do in Ceres.
        if (fixed(o.pose))
            solver.add(ReprojectionPoint{o.f, ba.poses[i]}, &ba.points[j]);
        else
            solver.add(o.f, &ba.poses[i], &ba.points[j]);
    }
}

// Parameters can be compared directly, without aligning the scenes first, because the two fixed
// poses pin position, orientation and scale. The worst block decides, so one bad point among
// thousands is not averaged away.
void expect_same_optimum(const BundleProblem& ours, double our_cost, const CeresScene& ref, double ref_cost) {
    EXPECT_NEAR(our_cost, ref_cost, 1e-6 * ref_cost);
    double worst_t = 0, worst_R = 0, worst_X = 0;
    for (std::size_t i = 0; i < ours.poses.size(); ++i) {
        const Pose T = ReprojectionCost::pose_of(ref.poses[i].data());
        worst_t = std::max(worst_t, (ours.poses[i].t - T.t).norm());
        worst_R = std::max(worst_R, rotation_angle(ours.poses[i].R, T.R));
    }
    for (std::size_t j = 0; j < ours.points.size(); ++j)
        worst_X = std::max(worst_X, (ours.points[j] - Eigen::Map<const Vec3>(ref.points[j].data())).norm());
    EXPECT_LT(worst_t, 1e-6);
    EXPECT_LT(worst_R, 1e-6);
    EXPECT_LT(worst_X, 1e-6);
}

struct Path {
    const char* name;
    bool pcg;
    ceres::LinearSolverType ceres;
};

TEST(CeresSchur, BundleAdjustmentOnBothPaths) {
    const Path paths[] = {{"LDLT / DENSE_SCHUR", false, ceres::DENSE_SCHUR},
                          {"LDLT / SPARSE_SCHUR", false, ceres::SPARSE_SCHUR},
                          {"PCG / ITERATIVE_SCHUR", true, ceres::ITERATIVE_SCHUR}};
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // Each path needs its own problem, since solving overwrites the poses and points.
        BundleProblem ba(20, 2000, 4, 12);
        CeresScene ref(ba);
        BA solver(-1, 200, 1 - 1e-12, 0);
        add_observations(solver, ba);
        if (path.pcg)
            solver.solve(Pcg1{}, lma::default_callbacks_for_solver{});
        else
            solver.solve(Ldlt1{}, lma::default_callbacks_for_solver{});
        ceres::Solver::Summary summary;
        ceres::Solve(ceres_options(path.ceres), &ref.problem, &summary);
        ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
        // Shows that the solver really moved; agreement between two runs that stayed at the start
        // would prove nothing.
        EXPECT_LT(solver.final_cost, 0.5 * solver.initial_cost);
        expect_same_optimum(ba, solver.final_cost, ref, summary.final_cost);
    }
}

TEST(CeresSchur, TwoATypesWithPointsInTheFirstEliminationGroup) {
    BundleProblem ba(10, 500, 4, 13);
    std::vector<Bias> biases(ba.poses.size());
    std::vector<std::array<double, 3>> ceres_biases(ba.poses.size());
    for (std::size_t i = 0; i < biases.size(); ++i) {
        biases[i].v = 0.9 * ba.poses[i].t + Vec3(0.01, -0.02, 0.03);
        for (int k = 0; k < 3; ++k) ceres_biases[i][std::size_t(k)] = biases[i].v[k];
    }
    CeresScene ref(ba);
    BiasBA solver(-1, 200, 1 - 1e-12, 0);
    add_observations(solver, ba);
    // Stays a raw pointer while the groups are filled; the options take ownership at the reset
    // below.
    auto* ordering = new ceres::ParameterBlockOrdering;
    // Group 0 is eliminated first. That requires that no residual links two of its blocks, which
    // holds for points, as each observation takes just one.
    for (auto& X : ref.points) ordering->AddElementToGroup(X.data(), 0);
    for (std::size_t i = 0; i < ref.poses.size(); ++i) ordering->AddElementToGroup(ref.poses[i].data(), 1);
    // The poses held fixed get no bias.
    for (std::size_t i = 2; i < biases.size(); ++i) {
        // Biases 0 and 1 belong to no residual on either side, so they are missing from the
        // ordering and from the final comparison as well.
        solver.add(PoseBias{}, &ba.poses[i], &biases[i]);
        ref.problem.AddResidualBlock(new PoseBiasCost(PoseBias{}), nullptr, ref.poses[i].data(), ceres_biases[i].data());
        ordering->AddElementToGroup(ceres_biases[i].data(), 1);
    }
    solver.solve(Ldlt1{}, lma::default_callbacks_for_solver{});
    ceres::Solver::Options options = ceres_options(ceres::DENSE_SCHUR);
    options.linear_solver_ordering.reset(ordering);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &ref.problem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    expect_same_optimum(ba, solver.final_cost, ref, summary.final_cost);
    double worst_b = 0;
    for (std::size_t i = 2; i < biases.size(); ++i)
        worst_b = std::max(worst_b, (biases[i].v - Eigen::Map<const Vec3>(ceres_biases[i].data())).norm());
    EXPECT_LT(worst_b, 1e-6);
}

}  // namespace
}  // namespace lma_schur
