/*
 * Expresses the first camera's pixel ray in the second camera's frame, reduces it to a line at
 * depth 1 and measures other pixels against that line. The constraint's methods split this in two:
 * precompute stores the line once, and the tests reuse it.
 */
#include "slam/geometry/epipolar.h"

#include <Eigen/Geometry>

#include <cmath>

namespace w {

Eigen::Vector3d epipolar_line(const Ray& ray_in_camera) {
    // The cross product is the normal of the plane through the camera centre and the ray. Origin
    // (1, 0, 0) with direction (0, 0, 1) gives (0, −1, 0), the line y = 0.
    const Eigen::Vector3d n = ray_in_camera.origin.cross(ray_in_camera.direction);
    return n / std::sqrt(n.x() * n.x() + n.y() * n.y());
}

double epipolar_distance(const UCM& camera, const Eigen::Vector2d& pixel, const Eigen::Vector3d& line) {
    const Eigen::Vector3d r = camera.raytrace(pixel);
    const Eigen::Vector3d q(r.x() / r.z(), r.y() / r.z(), r.z() / r.z());
    return std::abs(line.dot(q));
}

}  // namespace w

Eigen::Vector3d epipolar_line(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& pixel1) {
    const Eigen::Vector3d r = pose1.ucm->raytrace(pixel1);
    w::Ray in_second;
    // Both t are camera centres, so their difference is rotated into the second frame.
    in_second.origin = pose2.R.transpose() * (pose1.t - pose2.t);
    in_second.direction = (pose2.R.transpose() * pose1.R) * r;
    return w::epipolar_line(in_second);
}

double epipolar_distance(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& pixel1,
                         const Eigen::Vector2d& pixel2) {
    return w::epipolar_distance(*pose2.ucm, pixel2, epipolar_line(pose1, pose2, pixel1));
}

void EpipolarConstraint::precompute(const Eigen::Matrix<std::uint16_t, 2, 1>& pixel1) {
    precompute(Eigen::Vector2d(pixel1.cast<double>()));
}

void EpipolarConstraint::precompute(const Eigen::Vector2f& pixel1) {
    precompute(Eigen::Vector2d(pixel1.cast<double>()));
}

// Both pointers must be set. The line is a snapshot: after either pose changes, call this again.
void EpipolarConstraint::precompute(const Eigen::Vector2d& pixel1) { line = epipolar_line(*first, *second, pixel1); }

// Call precompute first: the initial zero line puts every finite point at distance 0. A NaN line,
// as from a zero baseline, makes the comparison false.
bool EpipolarConstraint::compute(const Eigen::Vector2d& pixel2) const { return error_from_p2d(pixel2) < threshold; }

bool EpipolarConstraint::compute(const Eigen::Vector3d& q) const { return std::abs(line.dot(q)) < threshold; }

double EpipolarConstraint::error_from_p2d(const Eigen::Vector2d& pixel2) const {
    return w::epipolar_distance(*second->ucm, pixel2, line);
}
