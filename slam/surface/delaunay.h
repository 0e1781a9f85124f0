// sr::delaunay_triangulation: Bowyer-Watson triangulation of 2-D points inside a super-triangle,
// with a grid over the faces' circumcircles that finds the same faces, in the same order, as testing all.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace sr {

struct DelaunayEdge {
    std::int32_t first = 0;
    std::int32_t second = 0;
    // Another edge of the same cavity is this one, in either direction.
    bool shared = false;
};

// A face of the working list with its edges, as the loop that tests every face keeps it (the grid
// form keeps the corners with the face's circle instead).
struct DelaunayFace {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    DelaunayEdge ab;
    DelaunayEdge bc;
    DelaunayEdge ca;
    // The circumcircle holds the point being inserted.
    bool bad = false;

    DelaunayFace() = default;
    DelaunayFace(std::int32_t a_, std::int32_t b_, std::int32_t c_)
        : a(a_), b(b_), c(c_), ab{a_, b_, false}, bc{b_, c_, false}, ca{c_, a_, false} {}
};

// Indices into the input list.
using DelaunayTriple = std::array<std::int32_t, 3>;

// P is a 2-D point whose p[0] and p[1] are the float x and y. Points are inserted in list order;
// a face is bad when the single-precision squared distance of its corner a to its circumcentre is at
// least that of the new point (a point on the circle counts as inside), both taken from a, the
// centre by the closed formula on the corners moved so that a is the origin (pixel coordinates far
// from the origin keep their precision). The result is the one of the loop that tests every face.
// The triples come in the order their faces were made, without the faces that touch a
// super-triangle corner, repeat an index, or whose corners are collinear in single precision (their
// circumcircle is not finite: no triangle).
//
// The super-triangle's three corners are appended to `points` during the call and removed by a
// scope guard on every exit, an exception included: on return the list holds what it held on entry.
// No triangle comes from: no point, one point, points that all coincide, points that are all
// collinear, or more than 2^31 − 4 points. A point with a NaN or infinite coordinate is left out of
// the bounding box and never inserted: it neither moves the super-triangle nor makes a face bad.
template <typename P>
std::vector<DelaunayTriple> delaunay_triangulation(std::vector<P>& points);

extern template std::vector<DelaunayTriple> delaunay_triangulation(std::vector<Eigen::Vector2f>& points);

}  // namespace sr
