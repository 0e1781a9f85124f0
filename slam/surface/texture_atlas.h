// sr::TexturePatch and the atlas packer of fast texturing: patch boxes from projected triangle
// corners, the height-then-width order, the initial side and the greedy corner-point packing.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace sr {

struct Keyframe;

// One triangle's image region in the keyframe that sees it largest. Pixels of that keyframe's
// texture image; width, height and position in texels of the atlas.
struct TexturePatch {
    std::uint64_t triangle = 0;
    // Not owned; none while no view sees the triangle.
    const Keyframe* keyframe = nullptr;
    std::array<Eigen::Vector2f, 3> corners{Eigen::Vector2f::Zero(), Eigen::Vector2f::Zero(), Eigen::Vector2f::Zero()};
    float projectedArea = -1.0f;
    float minX = 1e9f;
    float minY = 1e9f;
    float maxX = 0.0f;
    float maxY = 0.0f;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t area = 0;
    // Top-left texel; −1 while unplaced.
    std::int32_t x = -1;
    std::int32_t y = -1;
};

inline constexpr int kMaxAtlasSide = 16384;

// Box of the three corners grown from the initial bounds; width = trunc(maxX) − trunc(minX) + 3,
// height likewise (one texel of border on each side and the texel the truncation drops).
void sizePatch(TexturePatch& patch);

// Height descending, then width descending; equal patches keep their order.
void sortPatches(std::vector<TexturePatch>& patches);

// max(longestSide, trunc(2·sqrt(totalArea))).
std::int64_t initialAtlasSide(std::int64_t totalArea, std::int32_t longestSide);

struct AtlasExtent {
    // Used extent of the attempt that stands (0 when nothing was placed).
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Side of that attempt.
    std::int32_t side = 0;
    bool overflow = false;
};

// Places the patches that have a keyframe, in vector order, at the first free candidate corner
// (rows, then columns, ascending); a patch without place doubles the side and starts again. A
// side above maxSide, or an occupancy grid that cannot be allocated, ends packing with the
// WARNING "Surface: generated texture overflows max resolution": the positions of the last
// attempt stand and the patches it did not reach stay at (−1, −1). An initial side above maxSide
// is packed at maxSide. side <= 0 places nothing.
AtlasExtent packAtlas(std::vector<TexturePatch>& patches, std::int64_t side, std::int32_t maxSide = kMaxAtlasSide);

}  // namespace sr
