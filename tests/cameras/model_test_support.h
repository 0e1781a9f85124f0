// Helpers of the per-model tests: a model class built from double values, and its projection
// Jacobian at single camera-frame points against the reference formula differentiated by AutoDiff
// and against central differences, for parameters and points beyond the generic model table.
#pragma once

#include "model_cases.h"
#include "reference_models.h"

#include "slam/cameras/camera_model.h"

#include <gtest/gtest.h>
#include <unsupported/Eigen/AutoDiff>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace camtest {

// Model's span constructor on the values converted to its scalar.
template <typename Model>
Model make(const std::vector<double>& values) {
    using T = typename Model::Scalar;
    const std::vector<T> v(values.begin(), values.end());
    return Model(std::span<const T>(v));
}

// One row of a projection edge table: Flag 0 always succeeds; Flag 1 as given. A successful
// projection gives (u, v), or, where u is NaN, some finite pixel; a failed one NaN.
struct ProjectCase {
    const char* what;
    double x, y, z;
    bool flag1;
    double u, v;
};

// Runs the table on Model in both precisions and both variants.
template <template <typename, int> class Model>
void expect_project_cases(const std::vector<double>& values, std::span<const ProjectCase> cases) {
    for_each_variant([&]<typename T, int Flag>() {
        const auto m = make<Model<T, Flag>>(values);
        for (const ProjectCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " T=" << typeid(T).name() << " Flag=" << Flag);
            const T p[3] = {T(c.x), T(c.y), T(c.z)};
            T px[2];
            const bool ok = m.project_(p, px);
            EXPECT_EQ(ok, Flag == 0 || c.flag1);
            if (!ok) {
                EXPECT_TRUE(std::isnan(px[0]) && std::isnan(px[1]));
            } else if (!std::isnan(c.u)) {
                EXPECT_NEAR(px[0], c.u, 1e-3);
                EXPECT_NEAR(px[1], c.v, 1e-3);
            } else {
                EXPECT_TRUE(std::isfinite(px[0]) && std::isfinite(px[1]));
            }
        }
    });
}

using AD3 = Eigen::AutoDiffScalar<Eigen::Vector3d>;
using RefPointProjection = Vec2<AD3> (*)(std::span<const double> values, const Vec3<AD3>& Pc);

// model must be a variant without the domain test, so that central differences can straddle it.
inline void expect_projection_jacobian(const fq::CameraModel_<double>& model, RefPointProjection ref,
                                       const Eigen::Vector3d& P) {
    const auto* der = dynamic_cast<const fq::CameraModelDerivatives<double>*>(&model);
    ASSERT_NE(der, nullptr);
    Eigen::Matrix<double, 2, 3> J;
    der->derivate_p3d(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), P, J);

    const Vec3<AD3> Pa(AD3(P.x(), 3, 0), AD3(P.y(), 3, 1), AD3(P.z(), 3, 2));
    const Vec2<AD3> px = ref(model.data(), Pa);
    Eigen::Matrix<double, 2, 3> reference;
    reference.row(0) = px.x().derivatives().transpose();
    reference.row(1) = px.y().derivatives().transpose();

    Eigen::Matrix<double, 2, 3> central;
    const double h = 1e-6 * std::max(1.0, P.norm());
    for (int k = 0; k < 3; ++k) {
        Eigen::Vector2d plus, minus;
        const Eigen::Vector3d Pp = P + h * Eigen::Vector3d::Unit(k), Pm = P - h * Eigen::Vector3d::Unit(k);
        model.project(Pp.data(), plus.data());
        model.project(Pm.data(), minus.data());
        central.col(k) = (plus - minus) / (2 * h);
    }
    const double scale = reference.cwiseAbs().maxCoeff();
    EXPECT_LE((J - reference).cwiseAbs().maxCoeff(), 1e-9 * scale)
        << "point " << P.transpose() << "\nJ:\n" << J << "\nAutoDiff:\n" << reference;
    EXPECT_LE((J - central).cwiseAbs().maxCoeff(), 1e-6 * scale)
        << "point " << P.transpose() << "\nJ:\n" << J << "\ncentral differences:\n" << central;
}

// The same at `count` random points whose angle to the optical axis lies in [theta_min, theta_max].
inline void expect_projection_jacobians(const fq::CameraModel_<double>& model, RefPointProjection ref,
                                        unsigned seed, double theta_min, double theta_max, int count = 60) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        const double theta = theta_min + (theta_max - theta_min) * u(rng);
        const double phi = 2 * std::numbers::pi * u(rng), depth = 0.2 + 4 * u(rng);
        const Eigen::Vector3d P = depth * Eigen::Vector3d(std::sin(theta) * std::cos(phi),
                                                          std::sin(theta) * std::sin(phi), std::cos(theta));
        SCOPED_TRACE(testing::Message() << "theta " << theta);
        expect_projection_jacobian(model, ref, P);
    }
}

}  // namespace camtest
