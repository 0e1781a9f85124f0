// Rendered ToF frames for the plane tests: the manager's default ToF camera, a look-at pose in the
// renderer's z-up world, and the change to the y-up world of plane detection.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"
#include "tests/support/tof_scene.h"

#include <Eigen/Geometry>

#include <memory>
#include <vector>

namespace tof_planes_test {

using wq::test::TofNoise;
using wq::test::TofPrimitive;
using wq::test::TofRenderer;

// The manager's default: polynomial distortion without distortion, 224 × 172, f 190, (112, 86).
inline std::shared_ptr<fq::CameraModel_<double>> default_tof_model() {
    const std::vector<double> v = {224, 172, 190, 190, 112, 86, 0, 0, 0, 0, 0, 0, 0};
    return fq::CameraModel_<double>::create(fq::CameraModelTypeCodes::PDM, std::span<const double>(v));
}

// z-up renderer world to y-up detection world: (x, y, z) → (x, z, −y).
inline Eigen::Matrix3d z_up_to_y_up() {
    Eigen::Matrix3d A;
    A << 1, 0, 0, 0, 0, 1, 0, -1, 0;
    return A;
}

// Camera (x right, y down, z forward) at eye looking at target, z-up world.
inline fq::Transform_<double> look_at(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
    const Eigen::Vector3d f = (target - eye).normalized();
    const Eigen::Vector3d r = f.cross(Eigen::Vector3d::UnitZ()).normalized();
    const Eigen::Vector3d d = f.cross(r);
    Eigen::Matrix3d R;
    R.col(0) = r;
    R.col(1) = d;
    R.col(2) = f;
    return fq::Transform_<double>(R, eye);
}

// The body pose handed to plane detection for a camera pose of the renderer (identity extrinsic).
inline w::PoseT detection_pose(const fq::Transform_<double>& T_world_camera, double time = 0.0) {
    const Eigen::Matrix3d A = z_up_to_y_up();
    return w::PoseT(fq::Transform_<double>(A * T_world_camera.R, A * T_world_camera.t), time);
}

inline std::shared_ptr<w::Frame> as_frame(const wq::test::TofFrame& f) {
    return std::make_shared<w::Frame>(f.asFrame());
}

// A floor (z = 0) alone, or a wall (x = 2) alone, or a 45° ramp alone, seen without noise.
inline wq::test::TofScene single(wq::test::TofPrimitive p) {
    wq::test::TofScene s;
    s.primitives.push_back(p);
    return s;
}

}  // namespace tof_planes_test

namespace tof_planes_test {

// The public pose of a detection pose.
inline fq::Pose api_pose(const w::PoseT& pose) {
    fq::Pose p;
    p.timestamp = pose.time;
    for (int i = 0; i < 3; ++i) {
        p.translation[std::size_t(i)] = pose.t(i);
        for (int j = 0; j < 3; ++j) p.rotation[std::size_t(3 * i + j)] = pose.R(i, j);
    }
    return p;
}

}  // namespace tof_planes_test
