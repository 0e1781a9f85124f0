// Canary problem sets of the largest shapes the library compiles, solved whole with both callbacks
// policies: 8 functor types with residuals of 1 to 9 values over 4 parameter types of 6, 3, 3 and
// 3 degrees of freedom (analytic, forward, central and robust) in double, and a single-precision
// set of 4 functor types over 3 types. Each set's instance TU must stay within the compile-time
// budget.
#pragma once

#include "slam/core/rotation.h"
#include "slam/lma/solver.h"
#include "tests/lma/reference_problems.h"

#include <Eigen/Core>

namespace canary {

using Pose = fq::Transform_<double>;
using Vec3 = Eigen::Vector3d;
using Rot = Eigen::Matrix3d;

// A 3-degree-of-freedom block type of our own, opted in through lma::Size and members.
struct Velocity {
    Vec3 v = Vec3::Zero();
    void apply_increment(const double* d) { v += Vec3(d[0], d[1], d[2]); }
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        v[K] += h;
    }
};

}  // namespace canary

template <>
struct lma::Size<canary::Velocity> {
    static constexpr int value = 3;
};

namespace canary {

using Reprojection = lma_ref::ReprojectionBA;  // (pose, point) → 2, analytic

struct PointNorm {  // (point) → 1, forward
    bool operator()(const Vec3& X, double& r) const {
        r = X.norm() - 5.0;
        return true;
    }
};

struct RelativePose {  // (pose, pose) → 6, central
    static constexpr lma::Difference difference = lma::Difference::Central;
    Vec3 measured = Vec3(0.5, 0, 0);
    bool operator()(const Pose& a, const Pose& b, Eigen::Matrix<double, 6, 1>& r) const {
        r.head<3>() = a.R.transpose() * (b.t - a.t) - measured;
        r.tail<3>() = w::decompose_skew(w::skew_part(a.R.transpose() * b.R));
        return true;
    }
};

struct RotatePoint {  // (rotation, point) → 3, analytic
    Vec3 y = Vec3::Zero();
    bool operator()(const Rot& R, const Vec3& X, Vec3& r) const {
        r = R * X - y;
        return true;
    }
    void analytical_derivative(const Rot& R, const Vec3& X, Eigen::Matrix3d& JR, Eigen::Matrix3d& JX) const {
        JR = -R * w::skew_matrixd(X);
        JX = R;
    }
};

struct Inertial {  // (velocity, pose, velocity) → 9, forward
    double dt = 0.1;
    bool operator()(const Velocity& vi, const Pose& T, const Velocity& vj, Eigen::Matrix<double, 9, 1>& r) const {
        r.segment<3>(0) = vj.v - vi.v - T.R * Vec3(0, 0, -9.81) * dt;
        r.segment<3>(3) = T.t - vi.v * dt;
        r.segment<3>(6) = 0.1 * (vi.v + vj.v).cwiseProduct(T.t);
        return true;
    }
};

struct RotationPrior {  // (rotation) → 4, central
    static constexpr lma::Difference difference = lma::Difference::Central;
    bool operator()(const Rot& R, Eigen::Matrix<double, 4, 1>& r) const {
        r << R(0, 0) - 1, R(1, 1) - 1, R(2, 2) - 1, R(0, 1);
        return true;
    }
};

struct RobustPose : lma::MEstimator<lma::GermanMcClure<double>> {  // (pose) → 5, forward, robust
    bool operator()(const Pose& T, Eigen::Matrix<double, 5, 1>& r) const {
        r << T.t, T.R(0, 2), T.R(1, 2);
        return true;
    }
};

struct VelocityPoint {  // (velocity, point) → 8, analytic
    bool operator()(const Velocity& v, const Vec3& X, Eigen::Matrix<double, 8, 1>& r) const {
        r << v.v - X, X.cwiseProduct(v.v), v.v.x() * X.y(), v.v.z();
        return true;
    }
    void analytical_derivative(const Velocity& v, const Vec3& X, Eigen::Matrix<double, 8, 3>& Jv,
                               Eigen::Matrix<double, 8, 3>& JX) const {
        Jv.setZero();
        JX.setZero();
        Jv.topRows<3>().setIdentity();
        JX.topRows<3>() = -Eigen::Matrix3d::Identity();
        Jv.middleRows<3>(3) = X.asDiagonal();
        JX.middleRows<3>(3) = v.v.asDiagonal();
        Jv(6, 0) = X.y();
        JX(6, 1) = v.v.x();
        Jv(7, 2) = 1.0;
    }
};

using Solver = lma::Solver<ttt::List<Pose, Velocity, Rot, Vec3>, Reprojection, PointNorm, RelativePose, RotatePoint,
                           Inertial, RotationPrior, RobustPose, VelocityPoint>;

// Single precision: pose, point and a scalar exposure in float.
using PoseF = fq::Transform_<float>;
using Vec3f = Eigen::Vector3f;
using Vec2f = Eigen::Vector2f;

struct ReprojectionF {  // (pose, point) → 2, analytic
    Vec2f obs = Vec2f::Zero();
    bool operator()(const PoseF& T, const Vec3f& X, Vec2f& r) const {
        const Vec3f Xc = T.R.transpose() * (X - T.t);
        if (Xc.z() <= 0) return false;
        r = Vec2f(500 * Xc.x() / Xc.z(), 500 * Xc.y() / Xc.z()) - obs;
        return true;
    }
    void analytical_derivative(const PoseF& T, const Vec3f& X, Eigen::Matrix<float, 2, 6>& JT,
                               Eigen::Matrix<float, 2, 3>& JX) const {
        const Vec3f Xc = T.R.transpose() * (X - T.t);
        const float iz = 1.0f / Xc.z();
        Eigen::Matrix<float, 2, 3> P;
        P << 500 * iz, 0, -500 * Xc.x() * iz * iz, 0, 500 * iz, -500 * Xc.y() * iz * iz;
        JX = P * T.R.transpose();
        JT.leftCols<3>() = -JX;
        JT.rightCols<3>() = P * w::skew_matrixd(Xc.cast<double>()).cast<float>();
    }
};

struct RobustPoseF : lma::MEstimator<lma::GermanMcClure<float>> {  // (pose) → 2, forward, robust
    bool operator()(const PoseF& T, Vec2f& r) const {
        r << T.t.x() - T.R(0, 1), T.t.y() + T.R(2, 0);
        return true;
    }
};

struct RelativePoseF {  // (pose, pose) → 3, central
    static constexpr lma::Difference difference = lma::Difference::Central;
    bool operator()(const PoseF& a, const PoseF& b, Vec3f& r) const {
        r = a.R.transpose() * (b.t - a.t) - Vec3f(0.5f, 0, 0);
        return true;
    }
};

struct ExposureF {  // (point, exposure) → 3, forward
    bool operator()(const Vec3f& X, const float& k, Vec3f& r) const {
        r = k * X - Vec3f(1, 2, 3);
        return true;
    }
};

using SolverF = lma::Solver<ReprojectionF, RobustPoseF, RelativePoseF, ExposureF>;

using Ldlt = lma::LdltTag<lma::Eig, double, 0>;
using LdltF = lma::LdltTag<lma::Eig, float, 0>;
// The Schur path (LDLT and PCG), the whole-system PCG, and the single-precision Schur path; each
// in its own instance TU under canary/.
using Ldlt1 = lma::LdltTag<lma::Eig, double, 1>;
using Pcg1 = lma::PcgTag<lma::Eig, double, 1>;
using Pcg0 = lma::PcgTag<lma::Eig, double, 0>;
using LdltF1 = lma::LdltTag<lma::Eig, float, 1>;

}  // namespace canary

extern template class lma::Bundle<canary::Solver::Problem>;
extern template struct lma::Assembly<canary::Solver::Problem, double>;
extern template canary::Solver& canary::Solver::solve(const canary::Ldlt&, lma::default_callbacks_for_solver);
extern template canary::Solver& canary::Solver::solve(const canary::Ldlt&, lma::enable_verbose_output);
extern template class lma::Bundle<canary::SolverF::Problem>;
extern template struct lma::Assembly<canary::SolverF::Problem, float>;
extern template canary::SolverF& canary::SolverF::solve(const canary::LdltF&, lma::default_callbacks_for_solver);
extern template canary::SolverF& canary::SolverF::solve(const canary::LdltF&, lma::enable_verbose_output);
extern template canary::Solver& canary::Solver::solve(const canary::Ldlt1&, lma::default_callbacks_for_solver);
extern template canary::Solver& canary::Solver::solve(const canary::Pcg1&, lma::default_callbacks_for_solver);
extern template canary::Solver& canary::Solver::solve(const canary::Pcg0&, lma::default_callbacks_for_solver);
extern template canary::SolverF& canary::SolverF::solve(const canary::LdltF1&, lma::default_callbacks_for_solver);
