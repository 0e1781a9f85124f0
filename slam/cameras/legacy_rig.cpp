/*
 * Places a rig's cameras in the world for a body pose and intersects pixel rays with planes.
 * Composing a rig goes through each camera's own compose, and the resulting pose borrows that
 * camera's intrinsics. PlainCameraPose copies them instead.
 */
#include "slam/cameras/legacy_rig.h"

#include "slam/cameras/camera_to_world.h"

#include <limits>
#include <stdexcept>
#include <string>

CameraPose Camera::compose(const fq::Transform_<double>& body_pose) const {
    // The pose keeps the address of this object's ucm, so it dangles once the Camera is destroyed
    // or the rig's vector reallocates.
    return CameraPose(camera_to_world(body_pose, *this), &ucm);
}

const Camera& MultiCameras::camera(std::size_t index) const {
    if (index >= cameras.size())
        throw std::out_of_range("MultiCameras::camera: index " + std::to_string(index) + " of " +
                                std::to_string(cameras.size()) + " cameras");
    return cameras[index];
}

std::vector<CameraPose> MultiCameras::compose(const fq::Transform_<double>& body_pose) const {
    std::vector<CameraPose> poses;
    poses.reserve(cameras.size());
    for (const Camera& c : cameras) poses.push_back(c.compose(body_pose));
    return poses;
}

CameraPose MultiCameras::compose(const fq::Transform_<double>& body_pose, std::size_t index) const {
    return camera(index).compose(body_pose);
}

PlainCameraPose::PlainCameraPose(const CameraPose& camera_pose) : pose(camera_pose) {
    if (camera_pose.ucm) ucm = *camera_pose.ucm;
}

PlainCameraPose& PlainCameraPose::operator=(PlainCameraPose&& other) {
    ucm = other.ucm;
    pose = std::move(other.pose);
    return *this;
}

namespace w {

Eigen::Vector3d project_on_plan(const Eigen::Vector4d& plane, const CameraPose& pose, const Eigen::Vector2d& pixel) {
    if (pose.ucm == nullptr) return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    const Eigen::Vector3d r = pose.ucm->raytrace(pixel);
    const Eigen::Vector3d w = pose.R * r;
    const Eigen::Vector3d& C = pose.t;
    const Eigen::Vector3d n = plane.head<3>();
    // Solves n·(C + λw) + d = 0; w need not have unit length. With plane (0, 0, 1, 0), C = (0, 0,
    // 2) and w = (0, 0, −1), λ = −2/−1 = 2, which gives the origin.
    const double lambda = -(n.dot(C) + plane[3]) / n.dot(w);
    return C + lambda * w;
}

}  // namespace w
