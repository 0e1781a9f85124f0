// Ceres cost functions on the 12-value pose that carry our functors' analytic Jacobians
// (through the pose's ambient columns), for the cross-checks and benchmarks of the Schur paths.
#pragma once

#include "tests/lma/ceres_reference.h"
#include "tests/lma/reference_problems.h"

#include <ceres/ceres.h>
#include <Eigen/Core>

namespace lma_ref {

// The reprojection with the analytic Jacobian of our functor, on the 12-value pose.
class ReprojectionCost : public ceres::SizedCostFunction<2, 12, 3> {
public:
    explicit ReprojectionCost(const ReprojectionBA& f) : f_(f) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const Pose T = pose_of(x[0]);
        const Vec3 X(x[1][0], x[1][1], x[1][2]);
        Eigen::Vector2d r;
        if (!f_(T, X, r)) return false;
        residuals[0] = r[0];
        residuals[1] = r[1];
        if (jacobians) {
            Eigen::Matrix<double, 2, 6> JT;
            Eigen::Matrix<double, 2, 3> JX;
            f_.analytical_derivative(T, X, JT, JX);
            if (jacobians[0]) lma_ref::tangent_to_ambient<2>(JT, T.R, jacobians[0]);
            if (jacobians[1]) Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>{jacobians[1]} = JX;
        }
        return true;
    }
    static Pose pose_of(const double* x) {
        Pose T;
        T.R = Eigen::Map<const Eigen::Matrix3d>(x);
        T.t = Eigen::Map<const Vec3>(x + 9);
        return T;
    }

private:
    ReprojectionBA f_;
};

}  // namespace lma_ref
