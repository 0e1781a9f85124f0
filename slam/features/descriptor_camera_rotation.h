// DescriptorCameraRotation: the image rotation of each rig camera (radians), with which the
// descriptors of that camera are turned; a camera it holds no angle for reads 0.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

struct DescriptorCameraRotation {
    std::vector<float> angles;

    DescriptorCameraRotation() = default;
    explicit DescriptorCameraRotation(std::vector<float> angles_) : angles(std::move(angles_)) {}

    // 0 for a negative index or one at or past the stored angles.
    float angle(int camera) const {
        return camera >= 0 && static_cast<std::size_t>(camera) < angles.size()
                   ? angles[static_cast<std::size_t>(camera)]
                   : 0.0f;
    }
};
