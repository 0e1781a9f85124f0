// sr::triangulateVect3f and sr::triangulate: marching cubes on one axis-aligned voxel cell, appending
// the cell's triangles to any mesh with `vertices`, `normals` and `triangles` lists.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>

namespace sr {

// Corner k of a cell takes x from hi for k in {1, 2, 5, 6}, y from hi for k ≥ 4 and z from hi for
// k in {2, 3, 6, 7}. Edge e joins edgeCorners[e][0] and edgeCorners[e][1]; bit e of an edge mask
// names edge e.
namespace marching_cubes {

inline constexpr std::array<std::array<int, 2>, 12> edgeCorners = {
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};

// Entry i: the edges crossed in case i (bit k of i set when corner k is below the iso level).
extern const std::array<std::uint16_t, 256> edgeTable;
// Row i: triples of edges, one per triangle, ended by −1.
extern const std::array<std::array<std::int8_t, 16>, 256> triangleTable;

inline Eigen::Vector3f corner(int k, const Eigen::Vector3f& lo, const Eigen::Vector3f& hi) {
    const bool x = k == 1 || k == 2 || k == 5 || k == 6;
    const bool y = k >= 4;
    const bool z = k == 2 || k == 3 || k == 6 || k == 7;
    return {x ? hi.x() : lo.x(), y ? hi.y() : lo.y(), z ? hi.z() : lo.z()};
}

struct Sample {
    Eigen::Vector3f position;
    Eigen::Vector3f vector;
    float value;
};

inline bool lexicographicLess(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    if (a.x() != b.x()) return a.x() < b.x();
    if (a.y() != b.y()) return a.y() < b.y();
    return a.z() < b.z();
}

// Interpolation always starts from the lexicographically smaller corner, so the two cells sharing
// an edge compute bit-identical vertices for it.
inline void edgeVertex(const Sample& a, const Sample& b, float iso, Eigen::Vector3f& position,
                       Eigen::Vector3f& vector) {
    const bool swap = lexicographicLess(b.position, a.position);
    const Sample& s = swap ? b : a;
    const Sample& t = swap ? a : b;
    if (std::fabs(t.value - s.value) > 1e-5f) {
        const float mu = (iso - s.value) / (t.value - s.value);
        for (int c = 0; c < 3; ++c) {
            position[c] = s.position[c] + mu * (t.position[c] - s.position[c]);
            vector[c] = s.vector[c] + mu * (t.vector[c] - s.vector[c]);
        }
    } else {
        position = s.position;
        vector = s.vector;
    }
}

inline bool inside(const Eigen::Vector3f& p, const Eigen::Vector3f& lo, const Eigen::Vector3f& hi) {
    return (p.array() >= lo.array()).all() && (p.array() <= hi.array()).all();
}

// The case index of eight samples, or −1 when a value is NaN. A value within 1e-5 of the iso level
// becomes ±1e-5 by its sign bit, whatever the iso level.
inline int caseIndex(std::array<Sample, 8>& samples, float iso) {
    int index = 0;
    for (int k = 0; k < 8; ++k) {
        float& v = samples[k].value;
        if (std::isnan(v)) return -1;
        if (std::fabs(v - iso) < 1e-5f) v = std::signbit(v) ? -1e-5f : 1e-5f;
        if (iso > v) index |= 1 << k;
    }
    return index;
}

template <class Mesh>
void appendCell(Mesh& mesh, std::array<Sample, 8>& samples, float iso, const Eigen::Vector3f& lo,
                const Eigen::Vector3f& hi, bool keepInside) {
    const int index = caseIndex(samples, iso);
    if (index <= 0 || index == 255) return;
    std::array<Eigen::Vector3f, 12> positions;
    std::array<Eigen::Vector3f, 12> vectors;
    const unsigned mask = edgeTable[static_cast<std::size_t>(index)];
    for (int e = 0; e < 12; ++e)
        if (mask & (1u << e))
            edgeVertex(samples[edgeCorners[e][0]], samples[edgeCorners[e][1]], iso, positions[e], vectors[e]);
    const auto& row = triangleTable[static_cast<std::size_t>(index)];
    for (int i = 0; i < 15 && row[i] >= 0; i += 3) {
        const int e0 = row[i], e1 = row[i + 1], e2 = row[i + 2];
        const Eigen::Vector3f& p0 = positions[e0];
        const Eigen::Vector3f& p1 = positions[e1];
        const Eigen::Vector3f& p2 = positions[e2];
        if (p0 == p1 || p1 == p2 || p0 == p2) continue;
        if (keepInside && !(inside(p0, lo, hi) && inside(p1, lo, hi) && inside(p2, lo, hi))) continue;
        for (int e : {e0, e1, e2}) {
            mesh.vertices.push_back(positions[e]);
            mesh.normals.push_back(vectors[e]);
        }
        const auto n = static_cast<std::uint32_t>(mesh.vertices.size());
        using Triangle = typename decltype(mesh.triangles)::value_type;
        mesh.triangles.push_back(Triangle{n - 3, n - 2, n - 1});
    }
}

}  // namespace marching_cubes

// Point → (position, vector, value); the meshing returns the point, the sample's normal and its
// signed distance.
using CellFunctionVect3f = std::function<std::tuple<Eigen::Vector3f, Eigen::Vector3f, float>(const Eigen::Vector3f&)>;
// Point → (position, value).
using CellFunction = std::function<std::tuple<Eigen::Vector3f, float>(const Eigen::Vector3f&)>;

// Appends the triangles of the cell [lo, hi] whose three vertices lie inside the cell (bounds
// included); the normals receive the interpolated vectors, not renormalised. Every triangle brings
// three new vertices. An empty function throws std::bad_function_call before any output. Any
// callable with the signature of CellFunctionVect3f may be passed: a lambda is inlined, where a
// std::function costs an indirect call per corner.
template <class Mesh, class Function = CellFunctionVect3f>
void triangulateVect3f(Mesh& mesh, const Function& function, float iso, const Eigen::Vector3f& lo,
                       const Eigen::Vector3f& hi) {
    std::array<marching_cubes::Sample, 8> samples;
    for (int k = 0; k < 8; ++k) {
        auto [position, vector, value] = function(marching_cubes::corner(k, lo, hi));
        samples[k] = {position, vector, value};
    }
    marching_cubes::appendCell(mesh, samples, iso, lo, hi, true);
}

// As triangulateVect3f with zero vectors, keeping triangles whose positions leave the cell; the
// callable has the signature of CellFunction.
template <class Mesh, class Function = CellFunction>
void triangulate(Mesh& mesh, const Function& function, float iso, const Eigen::Vector3f& lo,
                 const Eigen::Vector3f& hi) {
    std::array<marching_cubes::Sample, 8> samples;
    for (int k = 0; k < 8; ++k) {
        auto [position, value] = function(marching_cubes::corner(k, lo, hi));
        samples[k] = {position, Eigen::Vector3f::Zero(), value};
    }
    marching_cubes::appendCell(mesh, samples, iso, lo, hi, false);
}

struct Surface;
extern template void triangulateVect3f<Surface, CellFunctionVect3f>(Surface&, const CellFunctionVect3f&, float,
                                                                    const Eigen::Vector3f&, const Eigen::Vector3f&);
extern template void triangulate<Surface, CellFunction>(Surface&, const CellFunction&, float, const Eigen::Vector3f&,
                                                        const Eigen::Vector3f&);

}  // namespace sr
