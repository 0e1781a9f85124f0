// The Schur tests' bundle adjustment with a second a-type: a per-pose 3-vector bias joined to its
// pose's position, before the eliminated points.
#pragma once

#include "tests/lma/schur_problems.h"

namespace lma_schur {

struct Bias {
    Vec3 v = Vec3::Zero();
    void apply_increment(const double* d) { v += Vec3(d[0], d[1], d[2]); }
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        v[K] += h;
    }
};

}  // namespace lma_schur

template <>
struct lma::Size<lma_schur::Bias> {
    static constexpr int value = 3;
};

namespace lma_schur {

// r = w·(b − t); analytic (pose columns: translation, then rotation).
struct PoseBias {
    double w = 10.0;
    bool operator()(const Pose& T, const Bias& b, Vec3& r) const {
        r = w * (b.v - T.t);
        return true;
    }
    void analytical_derivative(const Pose&, const Bias&, Eigen::Matrix<double, 3, 6>& JT, Eigen::Matrix3d& Jb) const {
        JT.setZero();
        JT.leftCols<3>() = -w * Eigen::Matrix3d::Identity();
        Jb = w * Eigen::Matrix3d::Identity();
    }
};

using BiasBA = lma::Solver<ttt::List<Pose, Bias, Vec3>, ReprojectionBA, ReprojectionPoint, PoseBias>;

}  // namespace lma_schur

LMA_SCHUR_TEST_PROBLEM(extern, lma_schur::BiasBA)
LMA_SCHUR_TEST_SOLVE(extern, lma_schur::BiasBA, lma_schur::Ldlt1)
