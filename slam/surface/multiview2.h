// sr::tangentPlanesMultiview2: per-pixel stereo depth of a fisheye keyframe, coarse to fine over a
// four-level pyramid of gradient-magnitude images, seeded by the visual-SLAM points; no planes.
#pragma once

#include "slam/surface/multiview.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sr {

// The same arguments as tangentPlanesMultiview. Only `points` is filled (camera-0 frame, zero
// where no depth); every other field keeps its default. Pixels within 40 px of the border never
// get a point. Safe to call from several threads at once, with any rig and image size.
TangentPlanes tangentPlanesMultiview2(const std::vector<CameraInImu>& cameras, const MultiviewPoints& points,
                                      const ResultLoc& result, const PoseGraph& graph, MultiviewKeyframes keyframes,
                                      std::int32_t id, const MultiviewPreProcessingConfig& settings);

namespace mv2 {

constexpr int kPatchSide = 9;
constexpr int kPatchSize = kPatchSide * kPatchSide;

// w = exp(−3·√(a² + b²)/4), a = x − ⌊x/2⌋, b = y − ⌊y/2⌋, scaled to sum to 81; computed once.
const std::array<float, kPatchSize>& patchWeights();

// An 8-bit image as floats, row-major, with one more row of padding after the last, so that a
// four-lane load from a row's last columns stays in the buffer.
struct FloatImage {
    std::int32_t width = 0, height = 0;
    std::vector<float> values;

    FloatImage() = default;
    explicit FloatImage(const Image<const std::uint8_t>& image);
};

struct Patch {
    std::array<float, kPatchSize> samples{};
    float mean = 0;
    float invNorm = 0;

    // Offsets −4..+4 around the pixel; unchecked. Without normalise, mean and inverse norm are
    // left as they were (the SSD score needs neither).
    void extract(const Image<const std::uint8_t>& image, int x, int y, bool normalise = true);
    void extract(const Image<const std::uint8_t>& image, const Eigen::Vector2f& p, bool normalise = true);
    // The same samples, bit for bit, from the image as floats.
    void extract(const FloatImage& image, const Eigen::Vector2f& p, bool normalise = true);
    void finish();
};

float zncc(const Patch& a, const Patch& b);  // NaN for a flat patch
float ssd(const Patch& a, const Patch& b);
// Disparity candidates tried per pixel and level.
constexpr int kCandidates = 5;
// ssd(a, b[k]) for k < count ≤ kCandidates into out[k], bit for bit.
void ssdOfEach(const Patch& a, const Patch* b, int count, float* out);
float selfDistinctiveness(const Patch& p, const Image<const std::uint8_t>& image, const Eigen::Vector2f& c,
                          const Eigen::Vector2f& u);

// Per full-resolution reference pixel: where its ray at parameter 1 lands in camera 1, and the
// unit direction of growing depth there.
struct EpipolarLine {
    float x = 0, y = 0, dx = 0, dy = 0;
};
using EpipolarTable = std::vector<EpipolarLine>;

// The table of the rig (camera 1 from camera 0) and the two models, shared read-only: built on
// the first request of a rig and size, rebuilt when another is asked for.
std::shared_ptr<const EpipolarTable> epipolarTable(const fq::CameraModel_<float>& model0,
                                                   const fq::CameraModel_<float>& model1,
                                                   const fq::Transform_<float>& camera1FromCamera0);

}  // namespace mv2
}  // namespace sr
