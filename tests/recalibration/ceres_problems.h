// The recalibration problems written for Ceres, shared by the cross-check tests and the
// benchmark: each robust residual under the loss ρ(u) = u/(s² + u) of the scale s the library
// computes (median + 3·MAD at the start). Its gradient is Σ s²·r·J/(s² + r²)², the stationary
// condition of the library's weighted residuals w·r (w = s/(r² + s²), rows weighted by w).
#pragma once

#include "slam/cameras/kbcm.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/lma/intrinsic_focal.h"
#include "slam/optimization/recalibration.h"

#include <Eigen/Core>
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <algorithm>
#include <deque>
#include <cmath>
#include <vector>

namespace wq::test {

class ScaledGemanMcClure : public ceres::LossFunction {
public:
    explicit ScaledGemanMcClure(double s) : s2_(s * s) {}
    void Evaluate(double u, double rho[3]) const override {
        const double d = s2_ + u;
        rho[0] = u / d;
        rho[1] = s2_ / (d * d);
        rho[2] = -2.0 * s2_ / (d * d * d);
    }

private:
    double s2_;
};

// Median (rank n/2) plus 3 times the median absolute deviation, written out.
inline double robust_scale(std::vector<double> v) {
    if (v.empty()) return 0.0;
    auto med = [](std::vector<double> x) {
        std::nth_element(x.begin(), x.begin() + x.size() / 2, x.end());
        return x[x.size() / 2];
    };
    const double m = med(v);
    for (double& x : v) x = std::abs(x - m);
    return m + 3.0 * med(v);
}

struct MatchCost {
    Eigen::Matrix3d Rl0, Rr0;
    Eigen::Vector3d pl, pr;
    template <class T>
    bool operator()(const T* dl, const T* dr, T* r) const {
        const T pl_t[3] = {T(pl.x()), T(pl.y()), T(pl.z())}, pr_t[3] = {T(pr.x()), T(pr.y()), T(pr.z())};
        T ql[3], qr[3];
        ceres::AngleAxisRotatePoint(dl, pl_t, ql);
        ceres::AngleAxisRotatePoint(dr, pr_t, qr);
        const Eigen::Matrix<T, 3, 1> l = Rl0.cast<T>() * Eigen::Matrix<T, 3, 1>(ql[0], ql[1], ql[2]);
        const Eigen::Matrix<T, 3, 1> q = Rr0.cast<T>() * Eigen::Matrix<T, 3, 1>(qr[0], qr[1], qr[2]);
        r[0] = l.y() / l.z() - q.y() / q.z();
        return true;
    }
};

struct HoldCost {
    Eigen::Matrix3d Rr0;
    double weight;
    template <class T>
    bool operator()(const T* dr, T* r) const {
        const T ez[3] = {T(0), T(0), T(1)};
        T c[3];
        ceres::AngleAxisRotatePoint(dr, ez, c);
        r[0] = T(weight) * (T(Rr0(1, 0)) * c[0] + T(Rr0(1, 1)) * c[1] + T(Rr0(1, 2)) * c[2]);
        return true;
    }
};

inline ceres::Solver::Summary solve_tight(ceres::Problem& problem, ceres::LinearSolverType type, double tolerance,
                                   int iterations) {
    ceres::Solver::Options options;
    options.linear_solver_type = type;
    options.function_tolerance = tolerance;
    options.gradient_tolerance = tolerance;
    options.parameter_tolerance = tolerance;
    options.max_num_iterations = iterations;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return summary;
}

inline Eigen::Matrix3d exp_step(const double* d) {
    Eigen::Matrix3d R;
    ceres::AngleAxisToRotationMatrix(d, R.data());
    return R;
}

// One component of the focal residual, through the library's Kannala-Brandt model on a copy of
// the starting block moved by (δf, δu0, δv0).
struct FocalComponent {
    lma::IntrinsicFocal A0, B0;
    fq::Transform_<double> pose_a, pose_b;
    Eigen::Vector2d pa, pb;
    int k;
    bool operator()(const double* da, const double* db, const double* d, double* r) const {
        lma::IntrinsicFocal A = A0, B = B0;
        lma::apply_increment(A, da, lma::Adl{});
        lma::apply_increment(B, db, lma::Adl{});
        Eigen::Vector2d e;
        if (!recalibration::Error(3.0, pose_a, pose_b, pa, pb)(A, B, d[0], e)) return false;
        r[0] = e[k];
        return true;
    }
};

// The rectification problem from rotations Rl0, Rr0 and the rays of the matches: one robust match
// residual each and the hold on Rr with the given weight; rotations Rl0·exp(dl), Rr0·exp(dr).
struct CeresRectification {
    Eigen::Matrix3d Rl0, Rr0;
    double dl[3] = {0, 0, 0}, dr[3] = {0, 0, 0};
    double scale = 0.0;
    ceres::Problem problem;

    CeresRectification(const Eigen::Matrix3d& Rl0_, const Eigen::Matrix3d& Rr0_, const std::vector<Eigen::Vector3d>& left,
                       const std::vector<Eigen::Vector3d>& right, double weight)
        : Rl0(Rl0_), Rr0(Rr0_) {
        std::vector<double> start;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const Eigen::Vector3d l = Rl0 * left[i], q = Rr0 * right[i];
            start.push_back(std::abs(l.y() / l.z() - q.y() / q.z()));
        }
        scale = robust_scale(start);
        for (std::size_t i = 0; i < left.size(); ++i)
            problem.AddResidualBlock(
                new ceres::AutoDiffCostFunction<MatchCost, 1, 3, 3>(new MatchCost{Rl0, Rr0, left[i], right[i]}),
                new ScaledGemanMcClure(scale), dl, dr);
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<HoldCost, 1, 3>(new HoldCost{Rr0, weight}), nullptr,
                                 dr);
    }
    Eigen::Matrix3d Rl() const { return Rl0 * exp_step(dl); }
    Eigen::Matrix3d Rr() const { return Rr0 * exp_step(dr); }
};

// The focal problem of cameras 0 and 1 of `start` (Kannala-Brandt, checking variant): per
// triangulated correspondence a depth (distance from camera 0's centre) and two robust residual
// components; the blocks move by (δf, δu0, δv0) from the start.
template <ceres::NumericDiffMethodType Method>
struct CeresFocal {
    lma::IntrinsicFocal A0, B0;
    double da[3] = {0, 0, 0}, db[3] = {0, 0, 0};
    std::deque<double> depths;
    double scale = 0.0;
    ceres::Problem problem;

    CeresFocal(const MultiCameras& start, const std::vector<Eigen::Vector2d>& pa, const std::vector<Eigen::Vector2d>& pb)
        : A0(block(start, 0)), B0(block(start, 1)) {
        const CameraPose pose_a(start.cameras[0].extrinsic(), &start.cameras[0].ucm);
        const CameraPose pose_b(start.cameras[1].extrinsic(), &start.cameras[1].ucm);
        std::vector<std::size_t> used;
        std::vector<double> residuals;
        for (std::size_t i = 0; i < pa.size(); ++i) {
            Eigen::Vector3d X;
            if (!triangule(pose_a, pose_b, pa[i], pb[i], X)) continue;
            depths.push_back((X - pose_a.t).norm());
            used.push_back(i);
            Eigen::Vector2d e;
            if (recalibration::Error(3.0, pose_a, pose_b, pa[i], pb[i])(A0, B0, depths.back(), e)) {
                residuals.push_back(std::abs(e.x()));
                residuals.push_back(std::abs(e.y()));
            }
        }
        scale = robust_scale(residuals);
        for (std::size_t j = 0; j < used.size(); ++j)
            for (int k = 0; k < 2; ++k)
                problem.AddResidualBlock(new ceres::NumericDiffCostFunction<FocalComponent, Method, 1, 3, 3, 1>(
                                             new FocalComponent{A0, B0, pose_a, pose_b, pa[used[j]], pb[used[j]], k}),
                                         new ScaledGemanMcClure(scale), da, db, &depths[j]);
    }
    static lma::IntrinsicFocal block(const MultiCameras& rig, int i) {
        return lma::IntrinsicFocal(*dynamic_cast<const fq::KBCM_<double, 1>*>(rig.cameras[i].ucm.model_d().get()));
    }
};

}  // namespace wq::test
