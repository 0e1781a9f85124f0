/*
 * Builds, converts and chains planar poses made of a 2×2 rotation and a translation.
 */
#include "slam/loop/pose_xy.h"

#include <cmath>

namespace fq {

PoseXY PoseXY::from_yaw(double yaw, double x, double y) {
    Eigen::Matrix2d R;
    R << std::cos(yaw), -std::sin(yaw), std::sin(yaw), std::cos(yaw);
    return PoseXY(R, Eigen::Vector2d(x, y));
}

double PoseXY::heading() const { return std::atan2(R(1, 0), R(0, 0)); }

namespace pr {

PoseXY to_pose_xy(const fq::Transform_<double>& T) {
    Eigen::Matrix2d R;
    // The body's z axis becomes planar x and its −x axis planar y. A turn of +30° about y has R02
    // = 0.5 and R22 = 0.87, so heading() gives −30°.
    R << T.R(2, 2), T.R(0, 2), -T.R(0, 2), T.R(2, 2);
    return PoseXY(R, Eigen::Vector2d(T.t.z(), -T.t.x()));
}

}  // namespace pr

PoseXY local_to_common_frame(const PoseXY& a, const PoseXY& b) { return PoseXY(a.R * b.R, a.R * b.t + a.t); }

}  // namespace fq
