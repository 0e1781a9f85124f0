/*
 * Small helpers for camera poses, points and lines, plus their text output. The line functions use
 * the direction d as given, without normalising it, and avoid_robot hands out a reference to
 * shared process state.
 */
#include "slam/geometry/frames.h"

#include <Eigen/Geometry>

#include <ostream>

Eigen::Vector3d to_p3d_world_with_same_norm(const CameraPose& pose, const Eigen::Vector3d& p,
                                            const Eigen::Vector2d& pixel) {
    // pose.ucm must be non-null here, since the ray comes from it.
    const Eigen::Vector3d r = pose.ucm->raytrace(pixel);
    // With p at distance 5 from the centre and |r| = 2, s is 2.5, so the scaled ray has length 5
    // too.
    const double s = (pose.R.transpose() * (p - pose.t)).norm() / r.norm();
    return pose.R * (s * r) + pose.t;
}

fq::Transform_<double> world_to_camera(const fq::Transform_<double>& a, const fq::Transform_<double>& b) {
    return w::to_coordinate_system_of(a, b);
}

double distance3D(const fq::Transform_<double>& a, const fq::Transform_<double>& b) { return (a.t - b.t).norm(); }

double distance3D(const fq::Transform_<double>& pose, const Eigen::Vector3d& p) { return (pose.t - p).norm(); }

double distance3D(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return (a - b).norm(); }

double distance_line_to_point(const Eigen::Vector3d& d, const Eigen::Vector3d& a, const Eigen::Vector3d& p) {
    return d.cross(p - a).norm();
}

double distance_line_to_point(const Eigen::Vector3d& d, const Eigen::Vector3d& p) { return d.cross(p).norm(); }

// For d = (2,0,0) and p = (3,5,0) this is 6/4 = 1.5, and 1.5·d = (3,0,0) is the foot of the
// perpendicular.
double line_coeff(const Eigen::Vector3d& d, const Eigen::Vector3d& p) { return d.dot(p) / d.dot(d); }

std::ostream& operator<<(std::ostream& os, const CameraPose& pose) {
    // The cast selects the transform's operator; streaming pose itself would call this function
    // again without end.
    os << "Camera:\n" << static_cast<const fq::Transform_<double>&>(pose) << "\n";
    if (pose.ucm != nullptr) os << *pose.ucm;
    return os;
}

std::ostream& operator<<(std::ostream& os, const Camera& camera) {
    return os << "Camera:\n" << camera.extrinsic() << "\n" << camera.ucm;
}

bool& avoid_robot() {
    static bool flag = false;
    return flag;
}
