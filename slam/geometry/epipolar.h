// Epipolar lines of a pixel in a second camera, the distance of a pixel from such a line, and the
// precomputed constraint that tests many candidate pixels against one reference pixel.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"
#include "slam/core/triangulation.h"

#include <Eigen/Core>

#include <cstdint>

namespace w {

// The line (a, b, c) through the projections of a ray given in a camera's frame, in that camera's
// normalised image plane (depth 1), scaled so that a² + b² = 1: for a normalised point q = (x, y,
// 1), line·q is its signed distance from the line. A ray through the camera centre (zero baseline)
// gives a non-finite line.
Eigen::Vector3d epipolar_line(const Ray& ray_in_camera);
// |line·q| for q the normalised image point of the pixel's ray.
double epipolar_distance(const UCM& camera, const Eigen::Vector2d& pixel, const Eigen::Vector3d& line);

}  // namespace w

// The line, in pose2's normalised image plane, on which the point seen at pixel1 by pose1 lies.
Eigen::Vector3d epipolar_line(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& pixel1);
double epipolar_distance(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& pixel1,
                         const Eigen::Vector2d& pixel2);

// The epipolar line of one reference pixel of the first camera, precomputed to test many pixels of
// the second. The constraint points to both poses without owning them: both must outlive it
// (temporaries are refused at compile time).
struct EpipolarConstraint {
    const CameraPose* first = nullptr;
    const CameraPose* second = nullptr;
    // Largest distance from the line in the second camera's normalised image plane (exclusive).
    double threshold = 0.0;
    // Set by precompute.
    Eigen::Vector3d line = Eigen::Vector3d::Zero();

    EpipolarConstraint() = default;
    EpipolarConstraint(const CameraPose* first_, const CameraPose* second_, double threshold_)
        : first(first_), second(second_), threshold(threshold_) {}
    EpipolarConstraint(const CameraPose& first_, const CameraPose& second_, double threshold_)
        : first(&first_), second(&second_), threshold(threshold_) {}
    EpipolarConstraint(CameraPose&&, const CameraPose&, double) = delete;
    EpipolarConstraint(const CameraPose&, CameraPose&&, double) = delete;
    EpipolarConstraint(CameraPose&&, CameraPose&&, double) = delete;

    void precompute(const Eigen::Matrix<std::uint16_t, 2, 1>& pixel1);
    void precompute(const Eigen::Vector2f& pixel1);
    void precompute(const Eigen::Vector2d& pixel1);

    // The pixel's distance from the line is strictly below the threshold.
    bool compute(const Eigen::Vector2d& pixel2) const;
    // |line·q| < threshold for q as given (a normalised image point, third component 1; not rescaled).
    bool compute(const Eigen::Vector3d& q) const;
    double error_from_p2d(const Eigen::Vector2d& pixel2) const;
};
