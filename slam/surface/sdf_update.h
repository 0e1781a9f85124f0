// updateSamples: the signed-distance samples at voxel corners refreshed from the keyframes of a
// meshing step, each keyframe's nearest tangent plane fused by a weighted running mean.
#pragma once

#include "slam/core/transform.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/voxel_grid.h"
#include "slam/surface/work_items.h"

#include <cstdint>
#include <map>

namespace sr {

// The caller holds meshMutex. poses: keyframe id → its depth pose (camera to world), each id
// looked up in item.safeKeyframes and its keyframe in item.keyframes (item.currentFrame for a
// negative snapshot id); an id without them is skipped, with one WARNING per call. Returns the
// number of samples that received at least one observation. Reads config.voxelSize,
// config.mobileObjects and config.depthModel (no model: nothing is observed).
int updateSamples(VoxelGrid& grid, const VoxelSet& samples, const std::map<std::int32_t, w::PoseT>& poses,
                  const MeshingData& item, const SurfaceReconstructionConfig& config);

// The weight cap with mobile objects: the float just below 1000.
inline constexpr float kMobileWeightCap = 999.99994f;
// Least cosine between a plane's normal and its viewing ray for the plane to observe a sample.
inline constexpr float kMinFacingCosine = 0.2f;

}  // namespace sr
