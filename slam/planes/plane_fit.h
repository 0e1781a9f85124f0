// Plane fitting and point-to-plane values of plane detection: the least-squares w::Plan of a point
// container, the signed and absolute values of an equation at a point, and a display wire grid.
#pragma once

#include "slam/core/plane.h"
#include "slam/planes/plan.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cmath>
#include <utility>
#include <vector>

namespace w {

// The least-squares plane of all points of the container (one point or more), reset with its
// centroid so that its origin is the centroid's projection. Fewer than three distinct points leave
// the normal to the decomposition.
template <typename Container>
Plan compute_plane(const Container& points) {
    PlaneEquationFrom3DPoints<double> fit;
    const Eigen::Vector4d equation = fit.compute_plane(points.begin(), points.end(), points.size());
    Plan plan;
    plan.reset(equation, fit.centroid);
    return plan;
}

// a·x + b·y + c·z + d; a metric distance only for a unit normal.
template <typename T>
T compute_signed_distance(const Eigen::Matrix<T, 4, 1>& equation, const Eigen::Matrix<T, 3, 1>& p) {
    return equation.template head<3>().dot(p) + equation(3);
}

template <typename T>
T compute_distance(const Eigen::Matrix<T, 4, 1>& equation, const Eigen::Matrix<T, 3, 1>& p) {
    using std::abs;
    return abs(compute_signed_distance(equation, p));
}

using Segments3d = std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>,
                               Eigen::aligned_allocator<std::pair<Eigen::Vector3d, Eigen::Vector3d>>>;

// Wire grid of 0.2 m cells over [−s, s)² of the plane's coordinates, four segments per cell (the
// steps accumulate by repeated addition); s ≤ 0 gives none.
Segments3d fqcompute_lines(const Plan& plan, double half_size);

}  // namespace w
