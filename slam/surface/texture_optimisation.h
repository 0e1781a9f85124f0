// sr::optimizeColor and sr::optimizeGray: one exposure gain per keyframe and a shared vignetting
// radius estimated from co-visible surface points, applied to the keyframes' texturing images.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/surface/image.h"
#include "slam/surface/work_items.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace sr {

// Texture-image width → the float model of that texture camera.
using TextureModels = std::map<std::int32_t, std::shared_ptr<fq::CameraModel_<float>>>;

// For the keyframes in ids: pairs each sampled surface point seen in a keyframe's colour texture
// image with its view in every neighbour, solves for per-channel gains and the vignetting radius f
// (pixels), then multiplies the keyframes' colour images and colour thresholds by their gains and
// stores f in vignettingRadius. Neighbours outside ids, and neighbour 0 always, stay at gain 1.
// A keyframe, snapshot or model missing from data or textureModels throws std::out_of_range
// before anything changed. Non-finite or non-positive results change nothing (one WARNING).
void optimizeColor(const MeshingData& data, const std::set<int>& ids, const TextureModels& textureModels,
                   float& vignettingRadius);
// The same on the grey texture images, with one scalar gain per keyframe.
void optimizeGray(const MeshingData& data, const std::set<int>& ids, const TextureModels& textureModels,
                  float& vignettingRadius);

// Multiplies every pixel of the image channel by channel by gain, in place. The sizes 640 × 400,
// 640 × 480, 1280 × 800 and 1280 × 960 take fixed-size loops that give the same bits.
void scaleTexture(Image<float, 3>& image, const Eigen::Vector3f& gain);
void scaleTexture(Image<float>& image, float gain);
// The general loop alone.
void scaleTextureGeneral(Image<float, 3>& image, const Eigen::Vector3f& gain);
void scaleTextureGeneral(Image<float>& image, float gain);

}  // namespace sr
