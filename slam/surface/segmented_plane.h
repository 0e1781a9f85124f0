// Segmented planes of the surface meshes: triangles with their derived geometry, planes with their
// hull meshes, plane candidates, the triangle-to-plane cost, refits, hull welding and publication.
#pragma once

#include "slam/surface/plane_estimator.h"

#include <fq/slam_outputs.h>

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace sr {

// World frame, metres, single precision.
struct TriangleExt {
    // The block mesh (its block number) and the face's index in that mesh's triangle list.
    std::uint64_t meshId = 0;
    std::uint64_t faceIndex = 0;
    // A, B, C in the order of the face's index triple.
    std::array<Eigen::Vector3f, 3> vertices{Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero()};
    // (A + B + C) · 0.33333334f.
    Eigen::Vector3f centroid = Eigen::Vector3f::Zero();
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    float area = 0.0f;

    // The same face of the same mesh.
    bool operator==(const TriangleExt& o) const { return meshId == o.meshId && faceIndex == o.faceIndex; }
};

// Triangles kept in insertion order, so that walks, refits and the orientation of fitted normals
// repeat from run to run. Removals keep the order of the others.
using TriangleSet = std::vector<TriangleExt>;

struct Plane {
    std::int32_t id = 0;
    // By mesh id, groups in increasing id; a group may stay, empty, after removals.
    std::map<std::uint64_t, TriangleSet> trianglesByMesh;
    std::uint64_t triangleCount = 0;
    // From the last refit: the mean of the distinct corners, the unit normal, the summed area.
    Eigen::Vector3f center = Eigen::Vector3f::Zero();
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    float area = 0.0f;
    bool normalDirty = false;
    // The corners welded (closer than 1e-4 m) and projected onto the plane; faces index them.
    std::vector<Eigen::Vector3f> hullVertices;
    std::vector<Eigen::Matrix<std::uint32_t, 3, 1>> hullFaces;
    bool hullDirty = false;

    // Appends t to the group of its mesh; both flags set.
    void add(const TriangleExt& t);
    // Removes the triangle at index `at` of group meshId (which must exist) and returns the index
    // of the one that followed it, which now holds that index. Both flags set; the group stays.
    std::size_t remove(std::uint64_t meshId, std::size_t at);
    // Every triangle of the group for which take(t) holds is handed to sink(t) and removed,
    // in group order, the others keeping their order: a walk with remove, in linear time.
    // Returns the number removed; flags set when it is not 0.
    template <typename Take, typename Sink>
    std::size_t removeIf(TriangleSet& group, Take&& take, Sink&& sink);
};

// A plane being grown from triangles that no plane took.
struct PlaneCandidate {
    Eigen::Vector3f center = Eigen::Vector3f::Zero();
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    float area = 0.0f;
    TriangleSet triangles;
    bool dirty = false;

    // The fit of the corners of triangles[0, fitted): the refit feeds only the triangles appended
    // since. Any removal must call forgetFit.
    PlaneEstimator fit;
    std::size_t fitted = 0;
    void forgetFit() {
        fit.clear();
        fitted = 0;
    }
};

// cosMax: smallest cosine between a triangle's normal and the plane's; dMax: largest distance of a
// corner from the plane (metres).
struct PlaneThresholds {
    float cosMax = 0.5f;
    float dMax = 0.05f;
};

// cos(degrees) computed in double, stored as float, with dMax.
PlaneThresholds planeThresholds(float maxAngleDeg, float maxDistance);

// NaN when the triangle (corners a, b, c, centroid g, unit normal m) does not fit the plane through
// p with unit normal n: cosMax > n·m, |p − g|² > r², or a corner farther than dMax. Otherwise
// |p − g| · 3 · dMax / r + the three corner distances. Equality fits; NaN geometry gives NaN.
// Inline: the segmentation evaluates it for every triangle and plane, and for every seed pair.
[[gnu::always_inline]] inline float triangleToPlaneCost(const PlaneThresholds& th, const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                                 const Eigen::Vector3f& c, const Eigen::Vector3f& g, const Eigen::Vector3f& m,
                                 const Eigen::Vector3f& p, const Eigen::Vector3f& n, float r) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Written so that a NaN normal fails too: the cost itself does not involve the normals.
    if (!(n.dot(m) >= th.cosMax)) return kNaN;
    const float t = (p - g).squaredNorm();
    if (t > r * r) return kNaN;
    const float dA = std::fabs((a - p).dot(n));
    if (dA > th.dMax) return kNaN;
    const float dB = std::fabs((b - p).dot(n));
    if (dB > th.dMax) return kNaN;
    const float dC = std::fabs((c - p).dot(n));
    if (dC > th.dMax) return kNaN;
    return std::sqrt(t) * 3.0f * (th.dMax / r) + ((dB + dA) + dC);
}
[[gnu::always_inline]] inline float triangleToPlaneCost(const PlaneThresholds& th, const TriangleExt& t,
                                                       const Eigen::Vector3f& p,
                                 const Eigen::Vector3f& n, float r) {
    return triangleToPlaneCost(th, t.vertices[0], t.vertices[1], t.vertices[2], t.centroid, t.normal, p, n, r);
}

// When normalDirty: clears it; an empty plane gets zero centre, normal and area (true); otherwise
// area = sum of the areas and the corners are fitted, the normal keeping the plane's side. On a
// failed fit false, the normal unchanged and the centre already the corners' mean (with >= 3).
bool refitPlane(Plane& plane);
// When dirty: clears it; an empty candidate is left as it is (true). Otherwise as refitPlane, the
// normal oriented like that of the first triangle; on a failed fit the normal becomes the first
// triangle's and the result is false.
bool refitCandidate(PlaneCandidate& candidate);

// Rebuilds hullVertices and hullFaces from the triangles (groups in id order) and clears
// hullDirty; a plane that never had a group is left untouched. Each corner takes the first earlier
// vertex closer than 1e-4 m, else a new one; the vertices are then projected onto the plane.
void updateHulls(Plane& plane);

inline std::size_t triangleCountOf(const Plane& p) { return std::size_t(p.triangleCount); }
inline std::size_t triangleCountOf(const PlaneCandidate& c) { return c.triangles.size(); }

// Swaps into list[start] the element of list[start, end) with the most triangles (the lowest
// index among equals); nothing when start is past the end, the largest count is 0 or already there.
template <typename T>
void bringLargestForward(std::vector<T>& list, std::size_t start) {
    if (start >= list.size()) return;
    std::size_t best = start;
    std::size_t most = triangleCountOf(list[start]);
    for (std::size_t i = start + 1; i < list.size(); ++i)
        if (triangleCountOf(list[i]) > most) {
            most = triangleCountOf(list[i]);
            best = i;
        }
    if (most == 0 || best == start) return;
    std::swap(list[start], list[best]);
}

// The public record: normal, distance = centre·normal (in float), the centre as its point, no
// border points, the hull mesh in double.
fq::Plane publishPlane(const Plane& plane, std::string idText);

template <typename Take, typename Sink>
std::size_t Plane::removeIf(TriangleSet& group, Take&& take, Sink&& sink) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (take(group[i])) {
            sink(group[i]);
            continue;
        }
        if (kept != i) group[kept] = std::move(group[i]);
        ++kept;
    }
    const std::size_t removed = group.size() - kept;
    group.resize(kept);
    if (removed > 0) {
        triangleCount -= removed;
        normalDirty = true;
        hullDirty = true;
    }
    return removed;
}

}  // namespace sr
