// Small residual functors of the solver tests, over poses, 3-vectors and scalars, covering the
// analytic, forward, central and robust kinds.
#pragma once

#include "slam/core/rotation.h"
#include "slam/core/transform.h"
#include "slam/lma/functor.h"
#include "slam/lma/robust.h"

#include <Eigen/Core>

#include <cmath>

namespace lma_test {

using Pose = fq::Transform_<double>;
using Vec3 = Eigen::Vector3d;

// r = R·X + t − target; analytic (pose columns: translation, then rotation on the right).
struct PointInPose {
    Vec3 target = Vec3::Zero();
    bool operator()(const Pose& T, const Vec3& X, Vec3& r) const {
        r = T.R * X + T.t - target;
        return true;
    }
    void analytical_derivative(const Pose& T, const Vec3& X, Eigen::Matrix<double, 3, 6>& JT,
                               Eigen::Matrix3d& JX) const {
        JT.leftCols<3>().setIdentity();
        JT.rightCols<3>() = -T.R * w::skew_matrixd(X);
        JX = T.R;
    }
};

// Nonlinear coupling of two points; central differences.
struct PairDistance {
    static constexpr lma::Difference difference = lma::Difference::Central;
    double d = 1.0;
    bool operator()(const Vec3& a, const Vec3& b, Eigen::Vector2d& r) const {
        r[0] = (a - b).squaredNorm() - d * d;
        r[1] = std::sin(a.x() * b.y()) + a.z() * b.z() * b.x();
        return true;
    }
};

// Scalar and pose, arguments in the order opposite to the type order; forward differences.
struct ScaleOfPose {
    bool operator()(const double& s, const Pose& T, Eigen::Vector2d& r) const {
        r[0] = s * T.t.norm() - 1.0;
        r[1] = s * (T.R(0, 1) + 0.5 * T.R(2, 0)) + std::cos(s) * T.t.z();
        return true;
    }
};

// Component-wise product of two points; analytic.
struct PairProduct {
    Vec3 c = Vec3::Zero();
    bool operator()(const Vec3& a, const Vec3& b, Vec3& r) const {
        r = a.cwiseProduct(b) - c;
        return true;
    }
    void analytical_derivative(const Vec3& a, const Vec3& b, Eigen::Matrix3d& Ja, Eigen::Matrix3d& Jb) const {
        Ja = b.asDiagonal();
        Jb = a.asDiagonal();
    }
};

// Robust prior on a point; analytic.
struct RobustPrior : lma::MEstimator<lma::GermanMcClure<double>> {
    Vec3 target = Vec3::Zero();
    bool operator()(const Vec3& X, Vec3& r) const {
        r = X - target;
        return true;
    }
    void analytical_derivative(const Vec3&, Eigen::Matrix3d& J) const { J.setIdentity(); }
};

// Robust rotation residual over a pose, forward differences.
struct RobustPoseAngle : lma::MEstimator<lma::GermanMcClure<double>> {
    Vec3 axis = Vec3::UnitX();
    bool operator()(const Pose& T, Eigen::Vector2d& r) const {
        r[0] = (T.R * axis).z() + 0.1 * T.t.x();
        r[1] = T.t.squaredNorm() - 0.5;
        return true;
    }
};

// e = a − 1 over one scalar.
struct MinusOne {
    bool operator()(const double& a, double& r) const {
        r = a - 1.0;
        return true;
    }
};

}  // namespace lma_test
