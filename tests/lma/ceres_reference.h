// The reference problems on the Ceres side: the pose as 12 values (R column-major, then t) with
// a manifold whose Plus is (t + δt, R·exp([δω]×)), and autodiff costs of the same formulas.
#pragma once

#include "slam/core/rotation.h"
#include "slam/core/transform.h"
#include "tests/lma/reference_problems.h"

#include <ceres/ceres.h>
#include <Eigen/Core>

#include <array>
#include <vector>

namespace lma_ref {

class PoseManifold : public ceres::Manifold {
public:
    int AmbientSize() const override { return 12; }
    int TangentSize() const override { return 6; }

    bool Plus(const double* x, const double* delta, double* x_plus_delta) const override {
        Eigen::Map<const Eigen::Matrix3d> R(x);
        Eigen::Map<Eigen::Matrix3d> Rp(x_plus_delta);
        Rp = R * w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(delta[3], delta[4], delta[5])));
        for (int k = 0; k < 3; ++k) x_plus_delta[9 + k] = x[9 + k] + delta[k];
        return true;
    }
    // Row-major 12×6: d(R·exp([δω]×))/dδω_k at 0 is R·[e_k]×.
    bool PlusJacobian(const double* x, double* jacobian) const override {
        Eigen::Map<Eigen::Matrix<double, 12, 6, Eigen::RowMajor>> J(jacobian);
        J.setZero();
        Eigen::Map<const Eigen::Matrix3d> R(x);
        for (int k = 0; k < 3; ++k) {
            const Eigen::Matrix3d D = R * w::skew_matrixd(Eigen::Vector3d::Unit(k));
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r) J(c * 3 + r, 3 + k) = D(r, c);
            J(9 + k, k) = 1.0;
        }
        return true;
    }
    bool Minus(const double* y, const double* x, double* y_minus_x) const override {
        Eigen::Map<const Eigen::Matrix3d> Ry(y), Rx(x);
        const Eigen::Vector3d w = w::decompose_skew(w::rotation_log(Rx.transpose() * Ry));
        for (int k = 0; k < 3; ++k) {
            y_minus_x[k] = y[9 + k] - x[9 + k];
            y_minus_x[3 + k] = w[k];
        }
        return true;
    }
    // At y = x: the pseudo-inverse of PlusJacobian (its rotation columns are orthogonal, norm² 2).
    bool MinusJacobian(const double* x, double* jacobian) const override {
        Eigen::Matrix<double, 12, 6, Eigen::RowMajor> P;
        PlusJacobian(x, P.data());
        Eigen::Map<Eigen::Matrix<double, 6, 12, Eigen::RowMajor>> J(jacobian);
        J = P.transpose();
        J.bottomRows<3>() *= 0.5;
        return true;
    }
};

// A Jacobian in the pose's tangent columns (δt, δω) turned into the 12 ambient columns such that
// ambient · PlusJacobian gives it back: the rotation columns R·[e_k]× are orthogonal with squared
// norm 2, so the rotation part is ½ Σ_k J(:, 3+k)·vec(R[e_k]×)ᵀ. Row-major output, D rows.
template <int D>
void tangent_to_ambient(const Eigen::Matrix<double, D, 6>& J, const Eigen::Matrix3d& R, double* ambient) {
    Eigen::Map<Eigen::Matrix<double, D, 12, Eigen::RowMajor>> A(ambient);
    A.template rightCols<3>() = J.template leftCols<3>();
    A.template leftCols<9>().setZero();
    for (int k = 0; k < 3; ++k) {
        const Eigen::Matrix3d D_k = R * w::skew_matrixd(Eigen::Vector3d::Unit(k));
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) A.col(c * 3 + r) += 0.5 * D_k(r, c) * J.col(3 + k);
    }
}

inline void to_ceres(const fq::Transform_<double>& T, double* x) {
    Eigen::Map<Eigen::Matrix3d> R(x);
    Eigen::Map<Eigen::Vector3d> t(x + 9);
    R = T.R;
    t = T.t;
}

// pixel(Rᵀ(X − t)) − obs, on the 12-value pose.
struct CeresReprojection {
    double f, cx, cy, ox, oy;
    template <class T>
    bool operator()(const T* pose, const T* X, T* r) const {
        const T d[3] = {X[0] - pose[9], X[1] - pose[10], X[2] - pose[11]};
        T Xc[3];
        for (int i = 0; i < 3; ++i) Xc[i] = pose[i * 3 + 0] * d[0] + pose[i * 3 + 1] * d[1] + pose[i * 3 + 2] * d[2];
        r[0] = f * Xc[0] / Xc[2] + cx - ox;
        r[1] = f * Xc[1] / Xc[2] + cy - oy;
        return true;
    }
};

// The same residual with a fixed point.
struct CeresReprojectionPose {
    CeresReprojection base;
    double X[3];
    template <class T>
    bool operator()(const T* pose, T* r) const {
        const T Xt[3] = {T(X[0]), T(X[1]), T(X[2])};
        return base(pose, Xt, r);
    }
};

struct CeresExpCurve {
    double x, y;
    template <class T>
    bool operator()(const T* m, const T* c, T* r) const {
        r[0] = y - exp(m[0] * x + c[0]);
        return true;
    }
};

// The curve fit's residuals on the Ceres blocks m and c.
inline void add_to_ceres(ceres::Problem& problem, const CurveFit& fit, double* m, double* c) {
    for (const ExpCurve& e : fit.data)
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CeresExpCurve, 1, 1, 1>(new CeresExpCurve{e.x, e.y}),
                                 nullptr, m, c);
}

// The pose problem's residuals on the 12-value pose x, with its manifold.
inline void add_to_ceres(ceres::Problem& problem, const PoseProblem& pp, double* x) {
    for (const ReprojectionPose& f : pp.residuals)
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CeresReprojectionPose, 2, 12>(new CeresReprojectionPose{
                                     {f.cam.f, f.cam.cx, f.cam.cy, f.obs.x(), f.obs.y()}, {f.X.x(), f.X.y(), f.X.z()}}),
                                 nullptr, x);
    problem.SetManifold(x, new PoseManifold);
}

// A bundle problem's blocks as Ceres values (poses with their manifold) and every observation on
// them.
struct CeresBundle {
    std::vector<std::array<double, 12>> poses;
    std::vector<std::array<double, 3>> points;

    CeresBundle(ceres::Problem& problem, const BundleProblem& ba) : poses(ba.poses.size()), points(ba.points.size()) {
        for (std::size_t i = 0; i < poses.size(); ++i) to_ceres(ba.poses[i], poses[i].data());
        for (std::size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) points[j][std::size_t(k)] = ba.points[j][k];
        for (const Observation& o : ba.observations)
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CeresReprojection, 2, 12, 3>(new CeresReprojection{
                                         o.f.cam.f, o.f.cam.cx, o.f.cam.cy, o.f.obs.x(), o.f.obs.y()}),
                                     nullptr, poses[std::size_t(o.pose)].data(), points[std::size_t(o.point)].data());
        for (auto& x : poses) problem.SetManifold(x.data(), new PoseManifold);
    }
};

}  // namespace lma_ref
