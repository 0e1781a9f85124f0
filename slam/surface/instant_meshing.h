// Instant meshing of one depth keyframe: the junctions where three plane regions of its tangent-plane
// image meet, the world-frame mesh of their Delaunay triangles, and instant planes grown from it.
#pragma once

#include "slam/surface/chrono.h"
#include "slam/surface/delaunay.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/tangent_planes.h"

#include <fq/slam_outputs.h>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace sr {

// The surface identifier of the instant mesh.
inline constexpr std::uint64_t kInstantSurfaceId = 0xFFFFFFFFFFFFFFFFull;

// The labels of one 2 × 2 pixel block, increasing, without repeats (at most four; 0xFFFFFFFF, no
// plane, counts as a label).
struct JunctionLabels {
    std::array<std::uint64_t, 4> labels{};
    std::uint8_t count = 0;

    const std::uint64_t* begin() const { return labels.data(); }
    const std::uint64_t* end() const { return labels.data() + count; }
    bool contains(std::uint64_t label) const;
};

struct InstantJunctions {
    // Pixel (k, j): the lower-right pixel of the block.
    std::vector<Eigen::Vector2f> points;
    std::vector<JunctionLabels> labels;
};

// Every block ending at (k, j), j ≥ 1 and k ≥ 1, rows outer, whose pixel (k, j) has a plane and
// whose four pixels hold three labels or more. The first row and column end no block and give
// nothing. An image whose label list is not width × height gives none.
InstantJunctions findInstantJunctions(const TangentPlanes& planes);

// World frame (the keyframe camera's pose applied), three vertices of their own per face.
struct InstantMesh {
    std::vector<Eigen::Vector3f> vertices;
    std::vector<Eigen::Vector3f> normals;
    std::vector<std::array<std::uint32_t, 3>> faces;
    // The tangent plane each face lies on.
    std::vector<std::uint32_t> faceLabels;
};

// The viewing direction of a pixel in the keyframe camera's frame; false when the model has none.
using InstantRay = std::function<bool(const Eigen::Vector2f& pixel, Eigen::Vector3f& ray)>;

struct InstantMeshSettings {
    // Faces seen more obliquely than acos(cosA) are left out: cos(76°).
    float cosA = 0.0f;
    // Depths of neighbouring planes along the ray nearer than this are averaged, metres.
    float depthMerge = 0.1f;
};

// One face per Delaunay triple (a, b, c) whose corners share a label L (the smallest) naming a
// plane with extent, seen less obliquely than acos(cosA) from every corner and with a ray at each:
// every corner is the ray's hit on L, averaged with the hits on the corner's other planes within
// depthMerge of it, its normal the normalised sum of their normals.
InstantMesh buildInstantMesh(const TangentPlanes& planes, const InstantJunctions& junctions,
                             const std::vector<DelaunayTriple>& faces, const InstantRay& ray,
                             const InstantMeshSettings& settings, const Eigen::Matrix3f& R_world_camera,
                             const Eigen::Vector3f& t_world_camera);

// One per tangent plane: its index, the region it belongs to (the index of the region's seed), and
// on a seed the region's members, fitted plane (keyframe camera frame) and fit quality.
struct InstantPlaneRegion {
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t index = kNone;
    std::uint64_t region = kNone;
    std::set<std::uint64_t> members;
    TangentPlane plane;
    float meanSquaredDistance = std::numeric_limits<float>::max();
    bool closed = false;

    void reset();
};

// cosMax: cos(planeMaxAngle); dMax: planeMaxDistance, metres.
struct InstantPlaneThresholds {
    float cosMax = 0.5f;
    float dMax = 0.05f;
};

// The largest finite float when A's normal is more than acos(cosMax) from B's or A's point lies
// farther than dMax from B's plane; otherwise that distance.
float instantPlaneDistance(const InstantPlaneThresholds& thresholds, const TangentPlane& a, const TangentPlane& b);

// For each tangent plane, the planes it meets at a junction (both below the plane count), increasing.
std::vector<std::vector<std::uint32_t>> instantAdjacency(const InstantJunctions& junctions, std::size_t planeCount);

struct InstantRegions {
    std::vector<InstantPlaneRegion> regions;
    // Tangent-plane indices, increasing: the seeds found, and after the growth those left.
    std::vector<std::uint64_t> seeds;
};

// Seeding: every plane with extent that has four consistent neighbours or more, fitted to their
// points and its own. Growth, until no seed is open: the open seed of the smallest mean squared
// distance (equal values keep the order that sorting the seeds stably after every step gives) starts
// its region from four free neighbours or more (else it is dropped), or takes the consistent free
// neighbours of its members and those of regions not larger than its own; changed regions are
// refitted, and one whose fit fails is dissolved.
InstantRegions seedInstantRegions(const TangentPlanes& planes, const std::vector<std::vector<std::uint32_t>>& adjacency,
                                  const InstantPlaneThresholds& thresholds);
void growInstantRegions(const TangentPlanes& planes, const std::vector<std::vector<std::uint32_t>>& adjacency,
                        const InstantPlaneThresholds& thresholds, InstantRegions& regions);

// The planes of the regions that faces of the mesh lie on, in increasing region number, named
// "SRIP0", "SRIP1", …: the region's plane in the world frame and the faces' corners projected onto it.
std::vector<fq::Plane> publishInstantPlanes(const InstantRegions& regions, const InstantMesh& mesh,
                                            const Eigen::Matrix3f& R_world_camera, const Eigen::Vector3f& t_world_camera);

// One instant item's work in the reconstruction's settings. The ray of its mode: the first
// unwarper's pinhole model with fisheyes, the depth model otherwise; empty when that is missing.
InstantRay instantRay(const SurfaceReconstructionConfig& config);

struct InstantStep {
    InstantJunctions junctions;
    InstantMesh mesh;
};

// Junctions, their Delaunay triangles and the mesh (faces within 1° past the multiview pre-processing's
// maxNormalAngleDeg), with the DEBUG lines timed by `chrono` from the item's start.
InstantStep meshInstant(const TangentPlanes& planes, const Eigen::Matrix3f& R_world_camera,
                        const Eigen::Vector3f& t_world_camera, const InstantRay& ray,
                        const SurfaceReconstructionConfig& config, Chrono& chrono);
// The instant mesh as the one surface of a new set, under kInstantSurfaceId.
std::shared_ptr<fq::Surfaces> instantSurfaces(const InstantMesh& mesh);
// Adjacency, seeds, growth (planeMaxAngle, planeMaxDistance) and the published planes.
std::vector<fq::Plane> instantPlanes(const TangentPlanes& planes, const InstantStep& step,
                                     const Eigen::Matrix3f& R_world_camera, const Eigen::Vector3f& t_world_camera,
                                     const SurfaceReconstructionConfig& config);

}  // namespace sr
