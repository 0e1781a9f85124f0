// DescriptorCameraRotation: the image rotation of each rig camera (radians), with which the
// descriptors of that camera are turned; a camera it holds no angle for reads 0.
#pragma once

#include "slam/core/transform.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace fq {
template <typename T>
class CameraModel_;
}

struct DescriptorCameraRotation {
    std::vector<float> angles;

    DescriptorCameraRotation() = default;
    explicit DescriptorCameraRotation(std::vector<float> angles_) : angles(std::move(angles_)) {}

    using RigCamera = std::pair<fq::Transform_<double>, std::shared_ptr<fq::CameraModel_<double>>>;
    // From the rig calibration (camera-to-body extrinsic and model per camera): the roll of each
    // camera's image against a virtual camera at the rig's mean pose. A camera that cannot see
    // the central camera's axis logs "Cannot project central point in each camera" at ERROR and
    // ends the list there.
    explicit DescriptorCameraRotation(const std::vector<RigCamera>& rig);
    // From the cameras' rotations alone (nine floats each, row by row): the rolls relative to
    // camera 0, printed on standard output.
    explicit DescriptorCameraRotation(const std::vector<const float*>& rotations);

    // 0 for a negative index or one at or past the stored angles.
    float angle(int camera) const {
        return camera >= 0 && static_cast<std::size_t>(camera) < angles.size()
                   ? angles[static_cast<std::size_t>(camera)]
                   : 0.0f;
    }
};
