// ReprojectionPose: the reprojection residual of one 2-D/3-D match on a body-pose block of the
// least-squares solver, plain or robust (German-McClure), with its Jacobian from the camera model.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/core/transform.h"
#include "slam/lma/robust.h"

#include <Eigen/Core>

namespace reprojection_pose_detail {

// The robust factor k (scale = median + k·MAD of the problem's residual components). Variant 1
// weights the residuals robustly; the solver reads k from the estimator, which must be the
// functor's first base. Variant 0 carries k unread.
template <typename T, int V>
struct RobustFactor {
    T k{};
};
template <typename T>
struct RobustFactor<T, 1> : lma::MEstimator<lma::GermanMcClure<T>> {};

}  // namespace reprojection_pose_detail

// Residual projection − observation in pixels of a world point seen by one rig camera from the
// body pose block (body to world). The functor refers to the camera, the point and the
// observation, which must outlive the solve. Invalid when the point's depth in the camera is
// below 0.01 (compared in double) or NaN, when the model cannot project it, or when the residual
// is not finite. Jacobian columns: translation in the world, then rotation on the right.
template <typename T, int V>
struct ReprojectionPose : reprojection_pose_detail::RobustFactor<T, V> {
    using Vec2 = Eigen::Matrix<T, 2, 1>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat26 = Eigen::Matrix<T, 2, 6>;

    const fq::Camera_<T>* camera = nullptr;
    const Vec3* point = nullptr;
    const Vec2* observation = nullptr;
    // The camera model's derivative interface, looked up once.
    const fq::CameraModelDerivatives<T>* derivatives = nullptr;

    // Throws std::invalid_argument when the camera has no model or its model has no pose
    // derivatives.
    ReprojectionPose(T k, const fq::Camera_<T>& camera_, const Vec3& point_, const Vec2& observation_);

    bool operator()(const fq::Transform_<T>& pose, Vec2& r) const;
    void analytical_derivative(const fq::Transform_<T>& pose, Mat26& J) const;
};

extern template struct ReprojectionPose<float, 0>;
extern template struct ReprojectionPose<float, 1>;
extern template struct ReprojectionPose<double, 1>;
