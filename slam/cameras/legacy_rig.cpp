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
