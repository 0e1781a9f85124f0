/*
 * Ties one match to the least-squares solver: the constructor insists on a camera model with pose
 * derivatives, the residual then goes through the camera composed with the body pose, and the
 * Jacobian goes straight to the model's derivative interface.
 */
#include "slam/localisation/reprojection_pose.h"

#include <stdexcept>

template <typename T, int V>
ReprojectionPose<T, V>::ReprojectionPose(T k, const fq::Camera_<T>& camera_, const Vec3& point_,
                                         const Vec2& observation_)
    : camera(&camera_), point(&point_), observation(&observation_) {
    // The parameter k hides the member, which sits in a base dependent on T and V, so this-> is
    // required.
    this->k = k;
    if (!camera_.model) throw std::invalid_argument("ReprojectionPose: a camera without model");
    derivatives = dynamic_cast<const fq::CameraModelDerivatives<T>*>(camera_.model.get());
    if (!derivatives) throw std::invalid_argument("ReprojectionPose: a camera model without pose derivatives");
}

template <typename T, int V>
bool ReprojectionPose<T, V>::operator()(const fq::Transform_<T>& pose, Vec2& r) const {
    return camera->compose(pose).residual(*point, *observation, r);
}

template <typename T, int V>
void ReprojectionPose<T, V>::analytical_derivative(const fq::Transform_<T>& pose, Mat26& J) const {
    derivatives->derivate_pose(pose.R, pose.t, camera->R, camera->t, *point, J);
}

template struct ReprojectionPose<float, 0>;
template struct ReprojectionPose<float, 1>;
template struct ReprojectionPose<double, 1>;
