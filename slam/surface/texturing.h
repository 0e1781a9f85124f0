// Texturing of block meshes from the keyframes' texture images: the fast atlas of per-triangle
// patches, the precise per-triangle grid with occlusion against tangent planes, and sr::isInside.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/surface/block_surface.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/work_items.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

namespace sr {

// The pixel rounded to the nearest integer (halves away from zero) lies at least M pixels inside
// the model's image: M <= x' < width − M and M <= y' < height − M. A NaN coordinate is outside.
template <int M, typename T>
bool isInside(const fq::CameraModel_<T>& model, const Eigen::Vector2f& pixel) {
    const float x = std::round(pixel.x());
    const float y = std::round(pixel.y());
    const float w = float(model.width());
    const float h = float(model.height());
    return x >= float(M) && y >= float(M) && x < w - float(M) && y < h - float(M);
}

// Block number → mesh; null handles and meshes without triangles are left as they are.
using BlockMeshMap = std::unordered_map<std::uint64_t, std::shared_ptr<Surface>>;

struct TexturingContext {
    const SurfaceReconstructionConfig& config;
    // Pixels; the vignetting gain of a pixel at r from the principal point is (1 + (r/f)²)².
    float vignettingRadius = 500.0f;
    // Texture image widths without a model already reported (one WARNING per width); the
    // keyframe's view is skipped.
    std::set<std::int32_t>& missingModelWidths;
};

// Which image a keyframe offers: the grey fisheye image when fisheye texturing is on without the
// multiresolution mesh, the colour image otherwise (fisheye grey copied into three channels with
// the multiresolution mesh).
inline bool texturesFromGrey(const SurfaceReconstructionConfig& config) {
    return config.fisheyeTexturing && !config.multiresolutionMesh;
}

// Each triangle takes the view that sees it largest, 40 pixels inside the image; the patches are
// packed into one square atlas of at most 16384² texels per surface and filled through
// 255·(1 − exp(−G·I/255)) with the vignetting gain G. Unplaced triangles show the last texel,
// grey 127. Coordinates: corner j of triangle t at 3t + j.
void updateTextureFast(BlockMeshMap& surfaces, const MeshingData& data, const TexturingContext& context);

// Each triangle gets a square cell of textureCellVoxels·voxelSize·100 texels in a grid of
// ceil(sqrt(n)) columns; a texel is the cosine-weighted mean over the views that see its point on
// their tangent-plane surface (within texturePlaneTolerance). Texels without weight are zero.
void updateTexturePrecise(BlockMeshMap& surfaces, const MeshingData& data, const TexturingContext& context);

}  // namespace sr
