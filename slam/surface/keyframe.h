// sr::Keyframe, the depth frame or keyframe of the surface reconstruction (tangent planes, poses,
// texture images, registration results), and sr::SafeKeyframe, a value snapshot of what may change.
#pragma once

#include "slam/core/image.h"
#include "slam/core/transform.h"
#include "slam/surface/image.h"
#include "slam/surface/tangent_planes.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct FqSlamRGB;

namespace sr {

// Always held by shared handle and read by several workers. After publication only the map's
// optimisation (the poses, through the map) and the meshing worker (texture images and their
// bounds) write it; other threads read poses from SafeKeyframe snapshots.
struct Keyframe {
    // In the depth camera's frame.
    TangentPlanes planes;
    // Body (IMU) in the world at the frame's time.
    w::PoseT bodyPose;
    // Depth camera in the world: bodyPose composed with the depth extrinsic; time stays −1.
    w::PoseT depthPose;
    // Multiview: the unwarped fisheye images, one per camera, their horizontal gradients, and the
    // ids of the map points the reference camera observes.
    std::vector<Image<const std::uint8_t>> images;
    std::vector<Image<const std::int16_t>> gradients;
    std::vector<std::uint32_t> pointIds;
    double registrationCost = 0.0;
    double overlapRatio = 0.0;
    double oneToOneRatio = 0.0;
    double consistencyRatio = 0.0;
    // Neighbour keyframe id → number of planes associated with it.
    std::map<std::int32_t, std::int32_t> neighbors;
    // Colour frame for texturing, released once decoded into textureRgb.
    std::shared_ptr<FqSlamRGB> rgb;
    std::vector<fqMat> fisheyes;
    // 0–255 per channel, scaled by the photometric optimisation together with the bounds.
    Image<float, 3> textureRgb;
    Image<float> textureGrey;
    Eigen::Vector3f colourHigh = Eigen::Vector3f::Zero();
    Eigen::Vector3f colourLow = Eigen::Vector3f::Zero();
    float greyHigh = 0.0f;
    float greyLow = 0.0f;
    // Body pose at the texture image's time, and the texture camera in the world.
    w::PoseT texturePose;
    w::PoseT textureCameraPose;
    // −1 while the record is a registered frame that has not become a keyframe.
    std::int32_t id = -1;
    bool registered = false;

    Keyframe() = default;
    Keyframe(const Keyframe&) = delete;
    Keyframe& operator=(const Keyframe&) = delete;
};

// Taken while the keyframes cannot change (under the map mutex, or on the thread that changes
// them); read on any thread without a lock.
struct SafeKeyframe {
    std::int32_t id = -1;
    w::PoseT depthPose;
    std::map<std::int32_t, std::int32_t> neighbors;
    w::PoseT textureCameraPose;

    SafeKeyframe() = default;
    explicit SafeKeyframe(const Keyframe& k)
        : id(k.id), depthPose(k.depthPose), neighbors(k.neighbors), textureCameraPose(k.textureCameraPose) {}
};

}  // namespace sr
