// The projection Jacobian of a model at single camera-frame points, against the reference formula
// differentiated by AutoDiff and against central differences of the model's own projection: for
// parameter sets and points (behind the camera, wide angles) beyond the generic model table.
#pragma once

#include "reference_models.h"

#include "slam/cameras/camera_model.h"

#include <gtest/gtest.h>
#include <unsupported/Eigen/AutoDiff>

#include <algorithm>
#include <memory>
#include <span>

namespace camtest {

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

}  // namespace camtest
