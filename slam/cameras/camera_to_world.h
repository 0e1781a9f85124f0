// Composition of a body pose with a camera's extrinsic: the camera's pose in the world.
// Shared by the rig cameras and the two-view functions.
#pragma once

#include "slam/core/transform.h"

struct Camera;

// body: the body (IMU) pose in the world; extrinsic: the camera's pose in the body (camera to
// body). Returns world ← camera: R = Rb·Rc, t = Rb·tc + tb.
inline fq::Transform_<double> camera_to_world(const fq::Transform_<double>& body,
                                              const fq::Transform_<double>& extrinsic) {
    return fq::Transform_<double>(body.R * extrinsic.R, body.R * extrinsic.t + body.t);
}

// The rig camera's pose in the world for the body pose, with a non-owning pointer to the camera's
// intrinsics (Camera::compose).
CameraPose camera_to_world(const fq::Transform_<double>& body, const Camera& camera);
