// cleanAndDecimate: a block mesh's coincident vertices merged, null-area triangles deleted and flat
// edges collapsed in up to two passes; the statistics a meshing step sums over its blocks.
#pragma once

#include "slam/surface/block_surface.h"

#include <cstdint>
#include <string>

namespace sr {

struct DecimationStatistics {
    std::int32_t verticesBeforeMerging = 0;
    std::int32_t verticesAfterMerging = 0;
    std::int32_t nullAreaTriangles = 0;
    std::int32_t verticesBeforeDecimation = 0;
    std::int32_t verticesAfterDecimation = 0;
    std::int32_t trianglesBeforeDecimation = 0;
    std::int32_t trianglesAfterDecimation = 0;
};

// Squared metres: vertices closer than about 1 mm merge (the float just above 1e-6).
inline constexpr float kMergeDistance2 = 1.0000001e-6f;
// An edge collapses when the flatness of both its vertices is below this.
inline constexpr float kCollapseCostLimit = 0.1f;
inline constexpr int kCollapsePasses = 2;

// Rewrites the mesh in place and adds to stats. A merged vertex keeps its group's first member;
// with texturing every triangle ends with three vertices of its own. A mesh with fewer than three
// vertices or no triangle after merging is emptied.
void cleanAndDecimate(Surface& mesh, DecimationStatistics& stats, bool texturing);

// −round(100·(before − after)/before) in single precision, halves away from zero: a reduction is
// negative. 0 when before is 0.
int decimationPercent(std::int32_t before, std::int32_t after);

// The statistics line after its header: each count on its own line, each starting with "\n".
std::string decimationStatisticsText(const DecimationStatistics& stats);

}  // namespace sr
