// Depth factors of the bundle problems: the residual functors that tie map points and ToF keyframe
// poses to the tangent planes of surface reconstruction, behind type-erased residuals.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/solver.h"

#include <Eigen/Core>

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

// Each factor shares one residual callable (any callable of the factor's signature; it always
// reports itself valid and returns its fallback where the geometry fails). The solver
// differentiates them by forward differences. A ToF keyframe's pose block is stored with its
// tangent-plane image, apart from the map's keyframe poses.

// Plane of one ToF keyframe against the associated plane of another: ToF pose free, 2 values
// (signed distance, weighted angle).
struct DepthPlaneFactor {
    using Residual = std::function<bool(const fq::Transform_<double>&, Eigen::Vector2d&)>;
    std::shared_ptr<const Residual> residual;

    DepthPlaneFactor() = default;
    explicit DepthPlaneFactor(Residual r) : residual(std::make_shared<const Residual>(std::move(r))) {}

    bool operator()(const fq::Transform_<double>& tof_pose, Eigen::Vector2d& r) const { return (*residual)(tof_pose, r); }
};

// Map point against a ToF keyframe's depth: ToF pose and point free, 1 value.
struct DepthPointFactor {
    using Residual = std::function<bool(const fq::Transform_<double>&, const Eigen::Vector3d&, double&)>;
    std::shared_ptr<const Residual> residual;

    DepthPointFactor() = default;
    explicit DepthPointFactor(Residual r) : residual(std::make_shared<const Residual>(std::move(r))) {}

    bool operator()(const fq::Transform_<double>& tof_pose, const Eigen::Vector3d& p, double& r) const {
        return (*residual)(tof_pose, p, r);
    }
};

// Map point against the depth of a ToF keyframe whose pose the residual holds: point free, 1 value.
struct DepthFixedPointFactor {
    using Residual = std::function<bool(const Eigen::Vector3d&, double&)>;
    std::shared_ptr<const Residual> residual;

    DepthFixedPointFactor() = default;
    explicit DepthFixedPointFactor(Residual r) : residual(std::make_shared<const Residual>(std::move(r))) {}

    bool operator()(const Eigen::Vector3d& p, double& r) const { return (*residual)(p, r); }
};

template <>
struct ttt::TypeName<DepthPlaneFactor> {
    static constexpr std::string_view value = "sr::ReprojectionTpTpFixedAssoc";
};
template <>
struct ttt::TypeName<DepthPointFactor> {
    static constexpr std::string_view value = "sr::ErrorVisionP3dVsTofDepth";
};
template <>
struct ttt::TypeName<DepthFixedPointFactor> {
    static constexpr std::string_view value = "sr::ErrorVisionP3dVsFixedTofDepth";
};

// Per ToF keyframe id: its plane-to-plane factors, and its point-to-depth factors.
using TofPlaneFactors = std::map<int, lma::ListToFC<DepthPlaneFactor>>;
using TofDepthFactors = std::map<int, lma::ListToFC<DepthPointFactor, DepthFixedPointFactor>>;
