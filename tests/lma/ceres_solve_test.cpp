// Optima of the reference problems against Ceres 2.1's Levenberg-Marquardt from the same start
// with the same residuals: curve fit and pose from 300 reprojections (double, and float against
// Ceres' double). The bundle adjustment is in ceres_solve_bundle_test.cpp.
#include "tests/lma/ceres_solve_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace lma_ref {
namespace {

// The benchmark's Ceres costs give tangent Jacobians through the ambient columns.
TEST(CeresSolve, TangentJacobianThroughAmbientColumns) {
    std::mt19937 rng(8);
    std::normal_distribution<double> n(0.0, 1.0);
    Eigen::Matrix<double, 2, 6> J;
    for (int i = 0; i < 12; ++i) J(i % 2, i / 2) = n(rng);
    const Pose T = random_camera(rng);
    double x[12];
    to_ceres(T, x);
    Eigen::Matrix<double, 2, 12, Eigen::RowMajor> A;
    tangent_to_ambient(J, T.R, A.data());
    Eigen::Matrix<double, 12, 6, Eigen::RowMajor> P;
    PoseManifold().PlusJacobian(x, P.data());
    EXPECT_LT(lma_test::relative_error(A * P, J), 1e-14);
}

TEST(CeresSolve, CurveFitFrom100Samples) {
    CurveFit fit(100, 11);
    lma::Solver<ExpCurve> solver(-1, 200, 1 - 1e-12, 0);
    ceres::Problem problem;
    double m = fit.m, c = fit.c;
    for (const ExpCurve& e : fit.data) solver.add(e, &fit.m, &fit.c);
    add_to_ceres(problem, fit, &m, &c);
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    const auto summary = ceres_solve(problem, ceres::DENSE_QR);
    EXPECT_NEAR(solver.final_cost, summary.final_cost, 1e-8 * summary.final_cost);
    EXPECT_NEAR(fit.m, m, 1e-6);
    EXPECT_NEAR(fit.c, c, 1e-6);
}

TEST(CeresSolve, PoseFrom300ReprojectionsInDoubleAndFloat) {
    PoseProblem pp(300, 5);
    const Pose start = pp.pose;
    lma::Solver<ReprojectionPose> solver(-1, 200, 1 - 1e-12, 0);
    lma::Solver<ReprojectionPoseF> solver_f(-1, 200, 1 - 1e-12, 0);
    fq::Transform_<float> pose_f;
    pose_f.R = start.R.cast<float>();
    pose_f.t = start.t.cast<float>();
    ceres::Problem problem;
    double x[12];
    to_ceres(start, x);
    for (const ReprojectionPose& f : pp.residuals) {
        solver.add(f, &pp.pose);
        solver_f.add(ReprojectionPoseF(f), &pose_f);
    }
    add_to_ceres(problem, pp, x);
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    solver_f.solve(lma::LdltTag<lma::Eig, float, 0>{}, lma::default_callbacks_for_solver{});
    const auto summary = ceres_solve(problem, ceres::DENSE_QR);
    const Pose ref = from_ceres(x);

    EXPECT_NEAR(solver.final_cost, summary.final_cost, 1e-8 * summary.final_cost);
    EXPECT_LT((pp.pose.t - ref.t).norm(), 1e-6);
    EXPECT_LT(rotation_angle(pp.pose.R, ref.R), 1e-6);
    EXPECT_GT((start.t - ref.t).norm(), 1e-3);  // the start was away from the optimum

    EXPECT_NEAR(solver_f.final_cost, summary.final_cost, 1e-4 * summary.final_cost);
    EXPECT_LT((pose_f.t.cast<double>() - ref.t).norm(), 1e-4);
    Eigen::Matrix3d Rf = pose_f.R.cast<double>();
    w::re_orthogonalize(Rf);
    EXPECT_LT(rotation_angle(Rf, ref.R), 1e-4);
}

}  // namespace
}  // namespace lma_ref
