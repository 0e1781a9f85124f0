/*
 * Joins vertices of a block mesh in two ways: first those that nearly coincide, then the ends of
 * edges lying in flat regions. Both steps fill a table rep that maps each vertex to the one
 * standing for it, and compact turns that table into new vertex lists and renumbered triangles.
 * Renumbering can leave a triangle with a repeated corner, so dropDegenerate runs after each
 * compact. The statistics are only added to, so one struct can collect the figures of many meshes.
 */
#include "slam/surface/mesh_cleanup.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sr {

namespace {

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

// rep[k] ≤ k names a vertex that is its own representative, so each group keeps its first
// member's data at that member's place in the new order.
void compact(Surface& mesh, const std::vector<std::uint32_t>& rep) {
    // The walk goes upwards and numbers a representative when it first meets one of its group.
    // With rep = {0, 1, 0, 3}, newIndex becomes {0, 1, 0, 2} and three vertices remain.
    const std::size_t n = mesh.vertices.size();
    std::vector<std::uint32_t> newIndex(n, kUnset);
    std::vector<Eigen::Vector3f> vertices, normals;
    vertices.reserve(n);
    normals.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t r = rep[k];
        if (newIndex[r] != kUnset) {
            newIndex[k] = newIndex[r];
            continue;
        }
        newIndex[r] = std::uint32_t(vertices.size());
        newIndex[k] = newIndex[r];
        vertices.push_back(mesh.vertices[r]);
        normals.push_back(r < mesh.normals.size() ? mesh.normals[r] : Eigen::Vector3f::Zero());
    }
    mesh.vertices = std::move(vertices);
    mesh.normals = std::move(normals);
    for (auto& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) t[c] = newIndex[t[c]];
}

// Deletes triangles with a repeated index; returns how many went.
std::size_t dropDegenerate(Surface& mesh) {
    const std::size_t before = mesh.triangles.size();
    // Only equal indices count: a triangle of three distinct vertices on one line stays.
    std::erase_if(mesh.triangles, [](const auto& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; });
    return before - mesh.triangles.size();
}

std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b) {
    // Ordering the ends gives both directions of an edge one key: (7, 3) and (3, 7) both put 3 in
    // the low half and 7 in the high half.
    if (a > b) std::swap(a, b);
    return std::uint64_t(a) | (std::uint64_t(b) << 32);
}

// One collapse pass; false when no edge qualified.
bool collapsePass(Surface& mesh) {
    const std::size_t n = mesh.vertices.size();
    std::unordered_map<std::uint64_t, int> edges;
    edges.reserve(mesh.triangles.size() * 3);
    // Per vertex, the largest 1 − |face normal · vertex normal| over its triangles: 0 on a plane,
    // growing with the bend. The limit 0.1 admits faces up to about 26° from the vertex normal.
    std::vector<float> flatness(n, 0.0f);
    for (const auto& t : mesh.triangles) {
        ++edges[edgeKey(t[0], t[1])];
        ++edges[edgeKey(t[1], t[2])];
        ++edges[edgeKey(t[2], t[0])];
        Eigen::Vector3f normal = (mesh.vertices[t[1]] - mesh.vertices[t[0]]).cross(mesh.vertices[t[2]] - mesh.vertices[t[0]]);
        // A triangle without area keeps a zero normal, which gives its corners flatness 1 and so
        // bars them from collapsing.
        if (normal.squaredNorm() > 0.0f) normal /= normal.norm();
        for (int c = 0; c < 3; ++c)
            flatness[t[c]] = std::max(flatness[t[c]], 1.0f - std::fabs(normal.dot(mesh.normals[t[c]])));
    }
    std::vector<char> fixed(n, 0);
    // An edge not shared by exactly two triangles lies on a border or a junction. Fixing both its
    // ends keeps the mesh's outline in place.
    for (const auto& [key, count] : edges)
        if (count != 2) fixed[key & 0xFFFFFFFFu] = fixed[key >> 32] = 1;
    std::vector<std::pair<float, std::uint64_t>> candidates;
    for (const auto& [key, count] : edges) {
        const std::uint32_t a = std::uint32_t(key & 0xFFFFFFFFu), b = std::uint32_t(key >> 32);
        if (count != 2 || fixed[a] || fixed[b]) continue;
        const float cost = std::max(flatness[a], flatness[b]);
        if (cost < kCollapseCostLimit) candidates.emplace_back(cost, key);
    }
    if (candidates.empty()) return false;
    // Equal costs are ordered by key, so the result does not depend on the iteration order of the
    // hash map.
    std::sort(candidates.begin(), candidates.end());

    std::vector<std::uint32_t> rep(n);
    for (std::size_t i = 0; i < n; ++i) rep[i] = std::uint32_t(i);
    std::vector<int> counts(n, 1);
    std::vector<char> touched(n, 0);
    for (const auto& [cost, key] : candidates) {
        (void)cost;
        const std::uint32_t a = std::uint32_t(key & 0xFFFFFFFFu), b = std::uint32_t(key >> 32);
        // A vertex joins at most one collapse per pass. After edge 1-2 collapses, edge 2-3 has to
        // wait for the next pass, where flatness is computed anew.
        if (touched[a] || touched[b]) continue;
        touched[a] = touched[b] = 1;
        counts[rep[a]] += counts[rep[b]];
        mesh.vertices[rep[a]] += mesh.vertices[rep[b]];
        mesh.normals[rep[a]] += mesh.normals[rep[b]];
        rep[b] = rep[a];
    }
    for (std::size_t i = 0; i < n; ++i) {
        // A surviving vertex holds the sum of two and becomes their midpoint; the others are
        // divided by 1. This must precede compact, which copies the representative's data as it
        // stands.
        mesh.vertices[i] /= float(counts[i]);
        if (mesh.normals[i].squaredNorm() > 0.0f) mesh.normals[i] /= mesh.normals[i].norm();
    }
    compact(mesh, rep);
    dropDegenerate(mesh);
    return true;
}

}  // namespace

void cleanAndDecimate(Surface& mesh, DecimationStatistics& stats, bool texturing) {
    // Indices past the vertex list would be read below: such a mesh is not one of ours.
    const std::size_t count = mesh.vertices.size();
    if (mesh.normals.size() != count ||
        std::any_of(mesh.triangles.begin(), mesh.triangles.end(),
                    [count](const auto& t) { return t[0] >= count || t[1] >= count || t[2] >= count; })) {
        // The mesh is emptied before any counter changes, so it leaves no trace in the statistics.
        mesh.vertices.clear();
        mesh.normals.clear();
        mesh.triangles.clear();
        return;
    }
    stats.verticesBeforeMerging += std::int32_t(count);
    std::vector<std::uint32_t> rep(count);
    for (std::size_t i = 0; i < count; ++i) rep[i] = std::uint32_t(i);
    // Compares all pairs, so the time grows with the square of the vertex count. Closeness chains:
    // if 1 is near 0 and 2 is near 1, all three join 0 even when 2 is far from 0. rep[i] is final
    // once the outer loop reaches i.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            if ((mesh.vertices[j] - mesh.vertices[i]).squaredNorm() < kMergeDistance2) rep[j] = rep[i];
    compact(mesh, rep);
    stats.verticesAfterMerging += std::int32_t(mesh.vertices.size());
    stats.nullAreaTriangles += std::int32_t(dropDegenerate(mesh));
    stats.verticesBeforeDecimation += std::int32_t(mesh.vertices.size());
    stats.trianglesBeforeDecimation += std::int32_t(mesh.triangles.size());
    // The counts before decimation already include this mesh while those after it get nothing, so
    // an emptied mesh shows up as a reduction.
    if (mesh.vertices.size() < 3 || mesh.triangles.empty()) {
        mesh.vertices.clear();
        mesh.normals.clear();
        mesh.triangles.clear();
        return;
    }
    for (int pass = 0; pass < kCollapsePasses; ++pass)
        if (!collapsePass(mesh)) break;
    // Ten triangles end with thirty vertices here. The copies are counted below, so the vertex
    // count after decimation can exceed the one before.
    if (texturing) {
        std::vector<Eigen::Vector3f> vertices, normals;
        vertices.reserve(mesh.triangles.size() * 3);
        normals.reserve(mesh.triangles.size() * 3);
        for (auto& t : mesh.triangles)
            for (int c = 0; c < 3; ++c) {
                vertices.push_back(mesh.vertices[t[c]]);
                normals.push_back(mesh.normals[t[c]]);
                t[c] = std::uint32_t(vertices.size() - 1);
            }
        mesh.vertices = std::move(vertices);
        mesh.normals = std::move(normals);
    }
    stats.verticesAfterDecimation += std::int32_t(mesh.vertices.size());
    stats.trianglesAfterDecimation += std::int32_t(mesh.triangles.size());
}

int decimationPercent(std::int32_t before, std::int32_t after) {
    if (before == 0) return 0;
    // From 200 to 150 gives −25, and growth from 100 to 300 gives 200.
    const float p = float(before - after) * 100.0f / float(before);
    return -int(std::round(p));
}

std::string decimationStatisticsText(const DecimationStatistics& s) {
    std::ostringstream os;
    os << "\nVertex merging: " << decimationPercent(s.verticesBeforeMerging, s.verticesAfterMerging) << "% | "
       << s.verticesBeforeMerging << " ->  " << s.verticesAfterMerging
       << "\nDeleted null area triangles: " << s.nullAreaTriangles
       << "\nVertex decimation: " << decimationPercent(s.verticesBeforeDecimation, s.verticesAfterDecimation)
       << "% | " << s.verticesBeforeDecimation << " -> " << s.verticesAfterDecimation
       << "\nTriangle decimation: " << decimationPercent(s.trianglesBeforeDecimation, s.trianglesAfterDecimation)
       << "% | " << s.trianglesBeforeDecimation << " -> " << s.trianglesAfterDecimation;
    return os.str();
}

}  // namespace sr
