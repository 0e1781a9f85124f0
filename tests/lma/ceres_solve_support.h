// Helpers of the solve cross-checks against Ceres: Ceres' Levenberg-Marquardt run to the same
// tolerances as the solver, a Ceres pose block read back, and the angle between two rotations.
#pragma once

#include "tests/lma/ceres_reference.h"
#include "tests/lma/reference_problems.h"
#include "tests/lma/solve_support.h"

#include <ceres/ceres.h>
#include <gtest/gtest.h>

namespace lma_ref {

using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

inline ceres::Solver::Summary ceres_solve(ceres::Problem& problem, ceres::LinearSolverType linear_solver) {
    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = linear_solver;
    options.function_tolerance = options.gradient_tolerance = options.parameter_tolerance = 1e-15;
    options.max_num_iterations = 200;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    EXPECT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    return summary;
}

inline Pose from_ceres(const double* x) {
    Pose T;
    T.R = Eigen::Map<const Eigen::Matrix3d>(x);
    T.t = Eigen::Map<const Vec3>(x + 9);
    return T;
}

inline double rotation_angle(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return w::decompose_skew(w::rotation_log(A.transpose() * B)).norm();
}

}  // namespace lma_ref
