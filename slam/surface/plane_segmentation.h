// sr::PlaneSegmentation: the segmented planes kept consistent with the latest block meshes
// (withdraw, associate, refit, merge, grow new planes from seed pairs, hulls), and the seed pairs.
#pragma once

#include "slam/surface/block_surface.h"
#include "slam/surface/chrono.h"
#include "slam/surface/segmented_plane.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sr {

struct PlaneSegmentationSettings {
    PlaneThresholds thresholds;
    // Largest distance of a triangle's centroid from a plane's centre (metres).
    float associationRadius = 5.0f;
    // Seed pairs use half of it.
    float seedRadius = 0.3f;
};

// How the seed pairs are found. Grid: only triangles whose centroids share or neighbour a cell of
// (a little over) one seed radius, as farther pairs always fail; AllPairs: every pair, the quadratic
// reference that the grid must reproduce exactly.
enum class SeedSearch { Grid, AllPairs };

// An accepted pair of unmatched triangles (indices i < j) and its cost.
struct SeedPair {
    float cost;
    std::uint32_t i;
    std::uint32_t j;
};

// The pairs whose both triangles fit the plane through their centroids' midpoint with their mean
// normal, within half the seed radius: increasing cost, equal costs in (i, j) order.
std::vector<SeedPair> seedPairs(const std::vector<TriangleExt>& triangles, const PlaneThresholds& thresholds,
                                float seedRadius, SeedSearch search = SeedSearch::Grid);

// Runs on one thread. Plane ids start at 0, grow by one per new plane and are never reused.
class PlaneSegmentation {
public:
    explicit PlaneSegmentation(PlaneSegmentationSettings settings, SeedSearch search = SeedSearch::Grid)
        : settings_(settings), search_(search) {}

    // One full step over the block meshes rebuilt since the last one (block number → mesh; a null
    // handle is ignored). DEBUG lines (WARNING for failed fits and faces with an index outside
    // the mesh's vertex or normal list, which are skipped) carry `tag`, with chrono's timings.
    void segment(const std::map<std::uint64_t, std::shared_ptr<Surface>>& meshes, Chrono& chrono,
                 const std::string& tag);

    const std::vector<Plane>& planes() const { return planes_; }
    std::int32_t nextPlaneId() const { return nextPlaneId_; }
    // The planes of at least minArea as public records "SRP<id>", in list order.
    std::vector<fq::Plane> published(float minArea) const;

private:
    PlaneSegmentationSettings settings_;
    SeedSearch search_;
    std::vector<Plane> planes_;
    std::int32_t nextPlaneId_ = 0;
};

}  // namespace sr
