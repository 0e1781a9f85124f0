// The legacy camera rig: per camera its camera-to-body extrinsic and its UCM intrinsic record,
// and the rig's IMU-to-camera time shift. This is the rig the map stores.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"

#include <Eigen/StdVector>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One camera: the transform maps camera to body (IMU) coordinates, p_body = R·p_cam + t.
// Copies clone the models (UCM copy).
struct Camera : fq::Transform_<double> {
    UCM ucm;

    Camera() = default;
    Camera(const fq::Transform_<double>& extrinsic, const UCM& intrinsic)
        : fq::Transform_<double>(extrinsic), ucm(intrinsic) {}

    const fq::Transform_<double>& extrinsic() const { return *this; }

    // The camera's pose in the world for the body pose (world ← body): R = Rb·Rc, t = Rb·tc + tb.
    // The pose points to this camera's intrinsics without owning them.
    CameraPose compose(const fq::Transform_<double>& body_pose) const;
};

using LegacyCameras = std::vector<Camera, Eigen::aligned_allocator<Camera>>;

// A posed camera that keeps its intrinsic record with it (a UCM sharing the models, which are
// immutable) instead of pointing into a rig, so that it outlives the rig it came from.
struct PlainCameraPose {
    UCM ucm;
    fq::Transform_<double> pose;  // camera to world

    PlainCameraPose() = default;
    PlainCameraPose(UCM intrinsic, const fq::Transform_<double>& camera_to_world)
        : ucm(std::move(intrinsic)), pose(camera_to_world) {}
    // Copies the transform and the pose's UCM (none when the pose has no camera).
    explicit PlainCameraPose(const CameraPose& camera_pose);
    PlainCameraPose(const PlainCameraPose&) = default;
    PlainCameraPose& operator=(const PlainCameraPose&) = default;
    PlainCameraPose(PlainCameraPose&&) = default;
    // Assigns the UCM (its models replace this one's) and takes the transform.
    PlainCameraPose& operator=(PlainCameraPose&& other);

    // The transform with a pointer to this object's ucm: valid while this object lives.
    CameraPose to_camera_pose() const { return CameraPose(pose, &ucm); }
};

struct MultiCameras {
    // Microseconds, copied from the calibration the rig was built from.
    std::int32_t time_shift_us = 0;
    LegacyCameras cameras;

    // std::out_of_range for an index at or past size().
    const Camera& camera(std::size_t index) const;
    std::size_t size() const { return cameras.size(); }

    // Every camera's pose in the world for the body pose, in camera order, pointing to the rig's
    // intrinsics; and one of them (std::out_of_range for an index at or past size()).
    std::vector<CameraPose> compose(const fq::Transform_<double>& body_pose) const;
    CameraPose compose(const fq::Transform_<double>& body_pose, std::size_t index) const;
};

namespace w {

// The point where the viewing ray of the pixel through the pose's camera meets the plane
// a·x + b·y + c·z + d = 0 given as (a, b, c, d): C + λ·R·r with C = t and λ = −(n·C + d)/(n·R·r).
// Not tested: a ray parallel to the plane gives non-finite values, a plane behind the camera a
// point on the ray's backward extension, and a pixel the camera model rejects a NaN point. A pose
// without intrinsics gives a NaN point.
Eigen::Vector3d project_on_plan(const Eigen::Vector4d& plane, const CameraPose& pose, const Eigen::Vector2d& pixel);

}  // namespace w
