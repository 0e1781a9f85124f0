#include "slam/cameras/legacy_rig.h"

#include "slam/geometry/camera_to_world.h"

#include <stdexcept>
#include <string>

CameraPose Camera::compose(const fq::Transform_<double>& body_pose) const {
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
