// Small helpers shared by the tests of the wide-angle models: building a model of a given class from
// double values, projecting and back-projecting through it in double, and central differences.
#pragma once

#include "slam/cameras/camera_model.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

namespace camtest {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <typename Model>
Model make(const std::vector<double>& values) {
    using T = typename Model::Scalar;
    const std::vector<T> v(values.begin(), values.end());
    return Model(std::span<const T>(v));
}

struct Projection {
    bool ok;
    Eigen::Vector2d px;
};

struct Ray {
    bool ok;
    Eigen::Vector3d ray;
};

// Through the model's interface in its own precision, converted to double.
template <typename T>
Projection project(const fq::CameraModel_<T>& m, const Eigen::Vector3d& P) {
    const T p[3] = {T(P.x()), T(P.y()), T(P.z())};
    T px[2];
    const bool ok = m.project(p, px);
    return {ok, Eigen::Vector2d(px[0], px[1])};
}

template <typename T>
Ray raytrace(const fq::CameraModel_<T>& m, const Eigen::Vector2d& px) {
    const T p[2] = {T(px.x()), T(px.y())};
    T ray[3];
    const bool ok = m.raytrace(p, ray);
    return {ok, Eigen::Vector3d(ray[0], ray[1], ray[2])};
}

// Distance between a point's unit direction and the ray back-projected from its pixel.
template <typename T>
constexpr double round_trip_tol() {
    return std::is_same_v<T, double> ? 1e-9 : 2e-3;
}

inline bool all_nan(const Eigen::VectorXd& v) { return v.array().isNaN().all(); }

// Central differences of a model's projection with respect to the camera-frame point.
inline Eigen::Matrix<double, 2, 3> numeric_projection_jacobian(const fq::CameraModel_<double>& m,
                                                               const Eigen::Vector3d& P, double h = 1e-6) {
    Eigen::Matrix<double, 2, 3> J;
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d e = h * Eigen::Vector3d::Unit(k);
        J.col(k) = (project(m, P + e).px - project(m, P - e).px) / (2 * h);
    }
    return J;
}

// The projection Jacobian a model's derivative interface reports at the camera-frame point P: the
// point Jacobian with the identity camera pose.
template <typename T>
Eigen::Matrix<double, 2, 3> model_projection_jacobian(const fq::CameraModelDerivatives<T>& d, const Eigen::Vector3d& P) {
    using M3 = Eigen::Matrix<T, 3, 3>;
    using V3 = Eigen::Matrix<T, 3, 1>;
    Eigen::Matrix<T, 2, 3> J;
    d.derivate_p3d(M3::Identity(), V3::Zero(), P.cast<T>(), J);
    return J.template cast<double>();
}

// Models whose pixel is (fx·x, fy·y)/D(P) + centre with D symmetric in x and y have ∂v/∂x =
// (fy/fx)·∂u/∂y; checked on random points in front of the camera.
inline void expect_cross_entries_follow_focal_ratio(const fq::CameraModelDerivatives<double>& d, double fx,
                                                    double fy) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 50; ++i) {
        const Eigen::Vector3d P(u(rng), u(rng), 0.3 + u(rng));
        const Eigen::Matrix<double, 2, 3> J = model_projection_jacobian<double>(d, P);
        EXPECT_NEAR(J(1, 0), fy / fx * J(0, 1), 1e-12 * (1 + std::abs(J(1, 0)))) << P.transpose();
    }
}

// A unit vector at the given cosine to the optical axis, in the x-z plane.
inline Eigen::Vector3d at_cosine(double c) { return {std::sqrt(1.0 - c * c), 0.0, c}; }

// Both sides of a domain edge: the checking variant rejects `outside` with NaN and maps `inside`, whose
// pixel back-projects to its direction (points behind the camera plane included); the variant
// without the check projects both.
template <typename T>
void expect_domain_edge(const fq::CameraModel_<T>& checking, const fq::CameraModel_<T>& no_check,
                        const Eigen::Vector3d& inside, const Eigen::Vector3d& outside) {
    const Projection out = project(checking, outside);
    EXPECT_FALSE(out.ok) << outside.transpose();
    EXPECT_TRUE(all_nan(out.px));
    const Projection in = project(checking, inside);
    ASSERT_TRUE(in.ok) << inside.transpose();
    EXPECT_TRUE(project(no_check, outside).ok);
    EXPECT_TRUE(project(no_check, inside).ok);
    const Ray r = raytrace(checking, in.px);
    ASSERT_TRUE(r.ok);
    EXPECT_LE((r.ray - inside.normalized()).norm(), round_trip_tol<T>()) << inside.transpose();
}

// A point with z/ρ = −q, ρ = √(β·(x² + y²) + z²), at unit x: z² = q²·(β + z²). The extended
// unified models reject it in their checking variant when q ≥ w1.
inline Eigen::Vector3d at_rho_cosine(double q, double beta) { return {1.0, 0.0, -q * std::sqrt(beta / (1 - q * q))}; }

}  // namespace camtest
