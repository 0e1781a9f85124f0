// w::PlanarSurface: one detected plane as the plane maps hold it and the session's plane
// callbacks read it (normal, distance, centre and the points on it), world frame.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <vector>

namespace w {

struct PlanarSurface {
    // Points p on the plane satisfy normal · p + distance = 0.
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();
    double distance = 0.0;
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> points;
};

}  // namespace w
