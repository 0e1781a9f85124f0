// Planar robot poses of the SLAM loop's lidar handler: fq::PoseXY, the planar pose of a body
// whose vertical axis is y (fq::pr::to_pose_xy), and the composition fq::local_to_common_frame.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

namespace fq {

struct PoseXY {
    Eigen::Matrix2d R = Eigen::Matrix2d::Identity();
    Eigen::Vector2d t = Eigen::Vector2d::Zero();
    double further = 0.0;  // set to 0 by every operation here

    PoseXY() = default;
    PoseXY(const Eigen::Matrix2d& R_, const Eigen::Vector2d& t_) : R(R_), t(t_) {}
    // Rotation by yaw (radians) and translation (x, y).
    static PoseXY from_yaw(double yaw, double x, double y);
    // atan2(R10, R00).
    double heading() const;
};

namespace pr {
// The planar pose of T, whose vertical axis is the body y axis: rotation rows (R22, R02) and
// (−R02, R22), translation (tz, −tx).
PoseXY to_pose_xy(const fq::Transform_<double>& T);
}  // namespace pr

// b expressed through a: rotation Ra·Rb, translation Ra·tb + ta.
PoseXY local_to_common_frame(const PoseXY& a, const PoseXY& b);

}  // namespace fq
