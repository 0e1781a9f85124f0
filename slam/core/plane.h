// Planes a·x + b·y + c·z + d = 0 as 4-vectors (a, b, c, d): orthogonal projection of a point and
// the least-squares plane through a set of points.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cstddef>
#include <iterator>

namespace w {

// p − s·(a, b, c) with s = a·p_x + b·p_y + c·p_z + d: the orthogonal projection when (a, b, c) has
// unit length. Nothing is normalised.
Eigen::Vector3d project_on_plan(const Eigen::Vector4d& plane, const Eigen::Vector3d& p);

// Least-squares plane fit. Holds the centroid and the plane of its last fit; not to be shared
// between threads while fitting.
template <typename T>
class PlaneEquationFrom3DPoints;

template <>
class PlaneEquationFrom3DPoints<double> {
public:
    using Matrix3X = Eigen::Matrix<double, 3, Eigen::Dynamic>;

    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    Eigen::Vector4d equation = Eigen::Vector4d::Zero();

    // Fits the plane to the points [first, last): the centroid is their sum divided by count (the
    // caller's number of points), the matrix one column per point of the range.
    template <typename It>
    const Eigen::Vector4d& compute_plane(It first, It last, std::size_t count) {
        Matrix3X P(3, static_cast<Eigen::Index>(std::distance(first, last)));
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        for (It it = first; it != last; ++it) sum += *it;
        centroid = sum / static_cast<double>(count);
        Eigen::Index j = 0;
        for (It it = first; it != last; ++it) P.col(j++) = *it - centroid;
        return solve(P);
    }

    // P: the centred points, one per column (not modified). The normal is the left singular
    // vector of the smallest singular value, made unit when it is not zero; d = −n·centroid. Its
    // sign is whatever the decomposition yields. With fewer than three distinct points the data
    // do not fix the normal: any unit vector orthogonal to their span may come out. Returns the
    // stored plane, valid until the next fit.
    const Eigen::Vector4d& solve(const Matrix3X& P);
};

}  // namespace w
