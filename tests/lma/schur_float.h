// The Schur tests' bundle adjustment in single precision: float poses and points, two poses held
// fixed through point-only residuals, for the step comparison of the float paths.
#pragma once

#include "tests/lma/schur_engines.h"

namespace lma_schur {

using PoseF = fq::Transform_<float>;
using Vec3f = Eigen::Vector3f;
using Vec2f = Eigen::Vector2f;

// The pinhole reprojection of lma_ref::ReprojectionBA in float; analytic.
struct ReprojectionBAF {
    Vec2f obs = Vec2f::Zero();
    float f = 500, cx = 320, cy = 240;
    bool operator()(const PoseF& T, const Vec3f& X, Vec2f& r) const {
        const Vec3f Xc = T.R.transpose() * (X - T.t);
        if (Xc.z() <= 0) return false;
        r = Vec2f(f * Xc.x() / Xc.z() + cx, f * Xc.y() / Xc.z() + cy) - obs;
        return true;
    }
    void analytical_derivative(const PoseF& T, const Vec3f& X, Eigen::Matrix<float, 2, 6>& JT,
                               Eigen::Matrix<float, 2, 3>& JX) const {
        const Vec3f Xc = T.R.transpose() * (X - T.t);
        const float iz = 1.0f / Xc.z();
        Eigen::Matrix<float, 2, 3> P;
        P << f * iz, 0, -f * Xc.x() * iz * iz, 0, f * iz, -f * Xc.y() * iz * iz;
        JX = P * T.R.transpose();
        JT.leftCols<3>() = -JX;
        JT.rightCols<3>() = P * w::skew_matrixd(Xc.cast<double>()).cast<float>();
    }
};

// Observation of a point from a pose held fixed; analytic.
struct ReprojectionPointF {
    ReprojectionBAF f;
    PoseF T;
    bool operator()(const Vec3f& X, Vec2f& r) const { return f(T, X, r); }
    void analytical_derivative(const Vec3f& X, Eigen::Matrix<float, 2, 3>& JX) const {
        Eigen::Matrix<float, 2, 6> JT;
        f.analytical_derivative(T, X, JT, JX);
    }
};

using BAF = lma::Solver<ReprojectionBAF, ReprojectionPointF>;
using LdltF0 = lma::LdltTag<lma::Eig, float, 0>;
using LdltF1 = lma::LdltTag<lma::Eig, float, 1>;

// A double bundle adjustment's scene in float; the poses before `fixed` are held fixed.
struct BAFScene {
    std::vector<PoseF> poses;
    std::vector<Vec3f> points;
    BAF solver{-1.0, 10, 0.9999, 0.0};

    explicit BAFScene(const lma_ref::BundleProblem& ba, std::size_t fixed = 2) {
        for (const Pose& T : ba.poses) poses.push_back(T.cast<float>());
        for (const Vec3& X : ba.points) points.push_back(X.cast<float>());
        for (const auto& o : ba.observations) {
            const auto i = std::size_t(o.pose), j = std::size_t(o.point);
            ReprojectionBAF f;
            f.obs = o.f.obs.cast<float>();
            if (i < fixed)
                solver.add(ReprojectionPointF{f, poses[i]}, &points[j]);
            else
                solver.add(f, &poses[i], &points[j]);
        }
    }
};

}  // namespace lma_schur

extern template class lma::Bundle<lma_schur::BAF::Problem>;
extern template struct lma::Assembly<lma_schur::BAF::Problem, float>;
LMA_SCHUR_TEST_ENGINE(extern, lma_schur::BAF, lma_schur::LdltF0)
LMA_SCHUR_TEST_ENGINE(extern, lma_schur::BAF, lma_schur::LdltF1)
