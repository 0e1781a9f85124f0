// sr::triangulateVect3f and sr::triangulate: marching cubes on one axis-aligned voxel cell, appending
// the cell's triangles to any mesh with `vertices`, `normals` and `triangles` lists.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

// The eight corner samples of one call, one array per field so that the case test reads eight
// consecutive values.
struct CornerSamples {
    std::array<Eigen::Vector3f, 8> position;
    std::array<Eigen::Vector3f, 8> vector;
    std::array<float, 8> value;
};

inline bool lexicographicLess(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    if (a.x() != b.x()) return a.x() < b.x();
    if (a.y() != b.y()) return a.y() < b.y();
    return a.z() < b.z();
}

// Interpolation always starts from the lexicographically smaller corner, so the two cells sharing
// an edge compute bit-identical vertices for it.
inline void edgeVertex(const CornerSamples& samples, int a, int b, float iso, Eigen::Vector3f& position,
                       Eigen::Vector3f& vector) {
    const int s = lexicographicLess(samples.position[b], samples.position[a]) ? b : a;
    const int t = s == a ? b : a;
    const float vs = samples.value[s], vt = samples.value[t];
    const Eigen::Vector3f& ps = samples.position[s];
    const Eigen::Vector3f& pt = samples.position[t];
    const Eigen::Vector3f& ns = samples.vector[s];
    const Eigen::Vector3f& nt = samples.vector[t];
    if (std::fabs(vt - vs) > 1e-5f) {
        const float mu = (iso - vs) / (vt - vs);
        for (int c = 0; c < 3; ++c) {
            position[c] = ps[c] + mu * (pt[c] - ps[c]);
            vector[c] = ns[c] + mu * (nt[c] - ns[c]);
        }
    } else {
        position = ps;
        vector = ns;
    }
}

inline bool inside(const Eigen::Vector3f& p, const Eigen::Vector3f& lo, const Eigen::Vector3f& hi) {
    return (p.array() >= lo.array()).all() && (p.array() <= hi.array()).all();
}

// The case index of eight values, or −1 when a value is NaN. A value within 1e-5 of the iso level
// becomes ±1e-5 by its sign bit, whatever the iso level. Branch-free over the eight corners: most
// cells of a grid are empty, and their cost is this test.
inline int caseIndex(std::array<float, 8>& values, float iso) {
#if defined(__SSE2__)
    // Four corners at a time: the same comparisons and replacements as the scalar form below.
    const __m128 isoV = _mm_set1_ps(iso), near = _mm_set1_ps(1e-5f), sign = _mm_set1_ps(-0.0f);
    int index = 0, nan = 0;
    for (int h = 0; h < 2; ++h) {
        // Gathered from scalars: the values were just stored one by one, and one 16-byte load of
        // them cannot be served from those pending stores; it would wait for them to reach the cache.
        const float* p = values.data() + 4 * h;
        const __m128 v = _mm_setr_ps(p[0], p[1], p[2], p[3]);
        nan |= _mm_movemask_ps(_mm_cmpunord_ps(v, v));
        const __m128 close = _mm_cmplt_ps(_mm_andnot_ps(sign, _mm_sub_ps(v, isoV)), near);
        const __m128 signedNear = _mm_or_ps(_mm_and_ps(v, sign), near);
        const __m128 u = _mm_or_ps(_mm_and_ps(close, signedNear), _mm_andnot_ps(close, v));
        _mm_storeu_ps(values.data() + 4 * h, u);
        index |= _mm_movemask_ps(_mm_cmplt_ps(u, isoV)) << (4 * h);
    }
    return nan ? -1 : index;
#else
    int index = 0;
    bool nan = false;
    for (int k = 0; k < 8; ++k) {
        const float v = values[k];
        nan |= std::isnan(v);
        const float u = std::fabs(v - iso) < 1e-5f ? (std::signbit(v) ? -1e-5f : 1e-5f) : v;
        values[k] = u;
        index |= int(iso > u) << k;
    }
    return nan ? -1 : index;
#endif
}

// Corner K of the cell [lo, hi], its choice of bounds fixed at compile time.
template <int K>
Eigen::Vector3f corner(const Eigen::Vector3f& lo, const Eigen::Vector3f& hi) {
    constexpr bool x = K == 1 || K == 2 || K == 5 || K == 6;
    constexpr bool y = K >= 4;
    constexpr bool z = K == 2 || K == 3 || K == 6 || K == 7;
    return {x ? hi.x() : lo.x(), y ? hi.y() : lo.y(), z ? hi.z() : lo.z()};
}

// The function at the eight corners, in the order 0 to 7 (the elements of a braced list are
// evaluated left to right), kept as they come in one local array: the copy by field that the
// triangulation reads is made only for a crossed cell, and most cells of a grid are empty.
template <class Function, std::size_t... K>
auto cornerResults(const Function& function, const Eigen::Vector3f& lo, const Eigen::Vector3f& hi,
                   std::index_sequence<K...>) {
    using Result = decltype(function(lo));
    return std::array<Result, 8>{function(corner<int(K)>(lo, hi))...};
}

// The case index of the eight results' values, as caseIndex, the adjusted values stored in `values`.
template <class Results>
int caseIndexOf(const Results& results, std::array<float, 8>& values, float iso) {
    constexpr std::size_t kValue = std::tuple_size_v<typename Results::value_type> - 1;
    for (std::size_t k = 0; k < 8; ++k) values[k] = std::get<kValue>(results[k]);
    return caseIndex(values, iso);
}

// The triangles of case `index` (1 to 254) from the corner samples, their values already adjusted
// by caseIndex.
template <class Mesh>
void appendCase(Mesh& mesh, const CornerSamples& samples, int index, float iso, const Eigen::Vector3f& lo,
                const Eigen::Vector3f& hi, bool keepInside) {
    std::array<Eigen::Vector3f, 12> positions;
    std::array<Eigen::Vector3f, 12> vectors;
    const unsigned mask = edgeTable[static_cast<std::size_t>(index)];
    for (int e = 0; e < 12; ++e)
        if (mask & (1u << e)) edgeVertex(samples, edgeCorners[e][0], edgeCorners[e][1], iso, positions[e], vectors[e]);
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
    const auto results = marching_cubes::cornerResults(function, lo, hi, std::make_index_sequence<8>());
    marching_cubes::CornerSamples samples;
    const int index = marching_cubes::caseIndexOf(results, samples.value, iso);
    if (index <= 0 || index == 255) return;
    for (std::size_t k = 0; k < 8; ++k) {
        samples.position[k] = std::get<0>(results[k]);
        samples.vector[k] = std::get<1>(results[k]);
    }
    marching_cubes::appendCase(mesh, samples, index, iso, lo, hi, true);
}

// As triangulateVect3f with zero vectors, keeping triangles whose positions leave the cell; the
// callable has the signature of CellFunction.
template <class Mesh, class Function = CellFunction>
void triangulate(Mesh& mesh, const Function& function, float iso, const Eigen::Vector3f& lo,
                 const Eigen::Vector3f& hi) {
    const auto results = marching_cubes::cornerResults(function, lo, hi, std::make_index_sequence<8>());
    marching_cubes::CornerSamples samples;
    const int index = marching_cubes::caseIndexOf(results, samples.value, iso);
    if (index <= 0 || index == 255) return;
    for (std::size_t k = 0; k < 8; ++k) {
        samples.position[k] = std::get<0>(results[k]);
        samples.vector[k].setZero();
    }
    marching_cubes::appendCase(mesh, samples, index, iso, lo, hi, false);
}

struct Surface;
extern template void triangulateVect3f<Surface, CellFunctionVect3f>(Surface&, const CellFunctionVect3f&, float,
                                                                    const Eigen::Vector3f&, const Eigen::Vector3f&);
extern template void triangulate<Surface, CellFunction>(Surface&, const CellFunction&, float, const Eigen::Vector3f&,
                                                        const Eigen::Vector3f&);

}  // namespace sr
