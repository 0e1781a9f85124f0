// H and g of the reference problems against Ceres' Problem::Evaluate (J in tangent columns,
// gradient Jᵀr): H = JᵀJ and g = −gradient, block by block through the pointer order.
#include "tests/lma/ceres_reference.h"
#include "tests/lma/reference_problems.h"
#include "tests/lma/support.h"

#include <gtest/gtest.h>

#include <memory>

namespace lma_ref {
namespace {

// Each test builds the same least-squares problem twice, in the solver and in Ceres, and compares
// the two sets of normal equations at the starting values, without taking a step. Assembled fills
// the solver's block tables and Expanded spreads them into a dense H and g laid out by
// DenseLayout. The Ceres side evaluates its Jacobian with the parameter blocks listed in that same
// layout. Entries are compared position by position, so the pointer order handed to Ceres has to
// match the layout exactly.
struct CeresNormal {
    Eigen::MatrixXd H;
    Eigen::VectorXd g;
};

// blocks: in our dense order (type order, then ascending address of our blocks).
CeresNormal ceres_normal_equations(ceres::Problem& problem, const std::vector<double*>& blocks) {
    ceres::Problem::EvaluateOptions options;
    // The columns of the Jacobian and the entries of the gradient follow this list, which is what
    // lines them up with our layout.
    options.parameter_blocks = blocks;
    // Without loss functions the residuals and Jacobian stay unweighted, so JᵀJ is the plain
    // Gauss-Newton matrix.
    options.apply_loss_function = false;
    options.num_threads = 1;
    double cost = 0;
    std::vector<double> residuals, gradient;
    ceres::CRSMatrix crs;
    EXPECT_TRUE(problem.Evaluate(options, &cost, &residuals, &gradient, &crs));
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(crs.num_rows, crs.num_cols);
    // In compressed row storage the entries of row r lie from rows[r] up to, but not including,
    // rows[r + 1]; columns that are not listed keep the zero set above.
    for (int r = 0; r < crs.num_rows; ++r)
        for (int k = crs.rows[std::size_t(r)]; k < crs.rows[std::size_t(r) + 1]; ++k)
            J(r, crs.cols[std::size_t(k)]) = crs.values[std::size_t(k)];
    // Ceres returns Jᵀr, while our right-hand side is −Jᵀr, hence the sign. The map only views the
    // local vector, and g receives its own copy before that vector is destroyed.
    return {J.transpose() * J, -Eigen::Map<Eigen::VectorXd>(gradient.data(), Eigen::Index(gradient.size()))};
}

TEST(CeresCrossCheck, CurveFitWithTwoScalarBlocks) {
    CurveFit fit;
    using Solver = lma::Solver<ExpCurve>;
    Solver solver;
    ceres::Problem problem;
    double cm = fit.m, cc = fit.c;
    for (const ExpCurve& e : fit.data) solver.add(e, &fit.m, &fit.c);
    add_to_ceres(problem, fit, &cm, &cc);
    lma_test::Assembled<Solver> a(solver);
    const lma_test::DenseLayout<Solver::Problem> L(solver.bundle);
    const lma_test::Expanded<Solver::Problem, double> ours(a.bas, solver.bundle, L);
    // Both blocks are scalars of one type, so their place in our layout depends on which member
    // has the lower address. The copies given to Ceres are listed by the addresses of the
    // originals, not by their own.
    const std::vector<double*> order = &fit.m < &fit.c ? std::vector<double*>{&cm, &cc} : std::vector<double*>{&cc, &cm};
    const CeresNormal ref = ceres_normal_equations(problem, order);
    EXPECT_LT(lma_test::relative_error(ours.H, ref.H), 1e-6);
    EXPECT_LT(lma_test::relative_error(ours.g, ref.g), 1e-6);
}

TEST(CeresCrossCheck, PoseFrom300Reprojections) {
    PoseProblem pp(300);
    using Solver = lma::Solver<ReprojectionPose>;
    Solver solver;
    ceres::Problem problem;
    double x[12];
    to_ceres(pp.pose, x);
    for (const ReprojectionPose& f : pp.residuals) solver.add(f, &pp.pose);
    add_to_ceres(problem, pp, x);
    lma_test::Assembled<Solver> a(solver);
    const lma_test::DenseLayout<Solver::Problem> L(solver.bundle);
    const lma_test::Expanded<Solver::Problem, double> ours(a.bas, solver.bundle, L);
    const CeresNormal ref = ceres_normal_equations(problem, {x});
    EXPECT_LT(lma_test::relative_error(ours.H, ref.H), 1e-9);
    EXPECT_LT(lma_test::relative_error(ours.g, ref.g), 1e-9);
}

TEST(CeresCrossCheck, SmallBundleAdjustment) {
    BundleProblem ba(8, 150, 8);
    using Solver = lma::Solver<ReprojectionBA>;
    Solver solver;
    ceres::Problem problem;
    CeresBundle cb(problem, ba);
    for (const Observation& o : ba.observations)
        solver.add(o.f, &ba.poses[std::size_t(o.pose)], &ba.points[std::size_t(o.point)]);
    lma_test::Assembled<Solver> a(solver);
    const lma_test::DenseLayout<Solver::Problem> L(solver.bundle);
    const lma_test::Expanded<Solver::Problem, double> ours(a.bas, solver.bundle, L);
    // Our blocks live in vectors, so their address order is their vector order.
    std::vector<double*> order;
    // The pointer's distance from the start of our vector is its index, and the Ceres copy with
    // that index is the matching block.
    for (auto* p : std::get<0>(L.ptrs)) order.push_back(cb.poses[std::size_t(p - ba.poses.data())].data());
    for (auto* p : std::get<1>(L.ptrs)) order.push_back(cb.points[std::size_t(p - ba.points.data())].data());
    const CeresNormal ref = ceres_normal_equations(problem, order);
    // 8 poses of 6 and 150 points of 3 make 498 rows. A mismatch stops the test here, because the
    // block offsets below rely on this size.
    ASSERT_EQ(ref.H.rows(), 8 * 6 + 150 * 3);
    EXPECT_LT(lma_test::relative_error(ours.H, ref.H), 1e-9);
    EXPECT_LT(lma_test::relative_error(ours.g, ref.g), 1e-9);
    // Block by block as well, so one wrong block cannot hide in the norm.
    for (int i = 0; i < 8; ++i)
        EXPECT_LT(lma_test::relative_error(ours.H.block(6 * i, 6 * i, 6, 6), ref.H.block(6 * i, 6 * i, 6, 6)), 1e-9);
    // Point columns start after the 48 pose columns, so point 7 begins at column 69. A step of 7
    // samples 22 of the 150 points, against all eight poses at once.
    for (int j = 0; j < 150; j += 7)
        EXPECT_LT(lma_test::relative_error(ours.H.block(0, 48 + 3 * j, 48, 3), ref.H.block(0, 48 + 3 * j, 48, 3)), 1e-9);
}

}  // namespace
}  // namespace lma_ref
