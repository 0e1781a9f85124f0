// The work items of the surface reconstruction's five workers: ToF frames, multiview keyframes,
// registered keyframes for meshing, the newest keyframe for instant meshing, changed block meshes.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/core/transform.h"
#include "slam/frame/result.h"
#include "slam/surface/block_surface.h"
#include "slam/surface/keyframe.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct FqSlamRGB;

namespace sr {

// Copies share every pixel and point buffer (frames, images, keyframes and meshes by handle).
struct InputDataTof {
    std::shared_ptr<const w::Frame> frame;
    // Body pose at the frame's time.
    w::PoseT pose;
    // The newest colour frame and fisheye images with their body poses (texturing).
    std::shared_ptr<FqSlamRGB> rgb;
    w::PoseT rgbPose;
    std::vector<fqMat> fisheyes;
    w::PoseT fisheyePose;
};

// Large: it holds a whole localisation result, copied once into the queue and once out.
struct InputDataMultiview {
    // The map points the mapping passes, world frame.
    std::vector<Eigen::Vector3d> points;
    ResultLoc result;
    std::shared_ptr<FqSlamRGB> rgb;
    w::PoseT rgbPose;
};

struct MeshingData {
    // The frame just registered, and the keyframe whose texture images are used (in ToF mode an
    // earlier buffered frame may be chosen).
    std::shared_ptr<Keyframe> currentFrame;
    std::shared_ptr<Keyframe> newKeyframe;
    // Keys: the keyframes whose depth is (re)integrated.
    std::map<std::int32_t, std::int32_t> updatedIds;
    SafeKeyframe snapshot;
    std::map<std::int32_t, std::shared_ptr<Keyframe>> keyframes;
    std::map<std::int32_t, SafeKeyframe> safeKeyframes;
};

struct InstantData {
    std::shared_ptr<Keyframe> keyframe;
    w::PoseT depthPose;
};

// Block number → its new mesh; a null handle marks a block whose mesh vanished.
struct PlaneSegmentationData {
    std::map<std::uint64_t, std::shared_ptr<Surface>> meshes;
};

// The stages' thread names (Linux keeps 15 bytes).
inline constexpr const char* kTofThreadName = "wq_sr_tof";
inline constexpr const char* kMultiviewThreadName = "wq_sr_multiview";
inline constexpr const char* kMeshingThreadName = "wq_sr_mesh";
inline constexpr const char* kInstantThreadName = "wq_sr_instant";
inline constexpr const char* kPlanesThreadName = "wq_sr_planes";

}  // namespace sr
