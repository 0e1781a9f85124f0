#include "slam/optimization/reprojection.h"

#include "slam/geometry/projection.h"

namespace reprojection_detail {

bool residual(const fq::Transform_<double>& body, const fq::Transform_<double>& extrinsic, const UCM& model,
              const Eigen::Vector3d& p, const Eigen::Vector2f& observation, Eigen::Vector2d& r) {
    const Eigen::Vector3d p_body = body.R.transpose() * (p - body.t);
    Eigen::Vector2d pixel;
    if (!project(model, extrinsic, p_body, pixel)) return false;
    r = pixel - observation.cast<double>();
    return true;
}

}  // namespace reprojection_detail

template struct ReprojectionPoseP3D<0>;
template struct ReprojectionPoseP3D<1>;
template struct ReprojectionP3D_<0>;
template struct ReprojectionP3D_<1>;

bool DeprecatedReprojectionPose::operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& r) const {
    return reprojection_detail::residual(pose, *extrinsic, *model, *point, *observation, r);
}

void DeprecatedReprojectionPose::analytical_derivative(const fq::Transform_<double>& pose,
                                                       reprojection_detail::Mat26& J_pose) const {
    model->jacob_pose(pose.R, pose.t, extrinsic->R, extrinsic->t, *point, J_pose);
}

bool ReprojectionP3D::operator()(const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
    return residual(camera, p, *observation, r);
}

void ReprojectionP3D::analytical_derivative(const Eigen::Vector3d& p, reprojection_detail::Mat23& J_p) const {
    camera.ucm->jacob_p3d(camera.R, camera.t, p, J_p);
}

bool ReprojectionRotationP3D::operator()(const fq::Transform_<double>& pose, const Eigen::Vector3d& p,
                                         Eigen::Vector2d& r) const {
    return reprojection_detail::residual(fq::Transform_<double>(pose.R, translation), *extrinsic, *model, p,
                                         *observation, r);
}
