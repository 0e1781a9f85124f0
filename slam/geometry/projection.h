// Projection of world points through posed cameras with the visibility rules the SLAM library
// shares (depth, model, image bounds), and the pixel reprojection residual in its three forms.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"
#include "slam/core/triangulation.h"

#include <Eigen/Core>

// A point is projectable from this depth on (camera frame, map units); exactly 0.01 passes.
inline constexpr double kMinProjectionDepth = 0.01;

// The squared reprojection error (pixels²) and whether the projection passed every test; the error
// means something only when valid.
struct Residual {
    double squared_error = 0.0;
    bool valid = false;
};

// Visibility tests, in order; the first failing one gives false:
//   depth < 0.01 (the model is not called, the pixel is not written);
//   the model rejects the point;
//   u < 0 or v < 0, then u ≥ width, then v ≥ height (the pixel stays written).
// Every test is written so that a NaN depth or pixel fails it. A pose without camera gives false.
bool project(const CameraPose& pose, const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel);
// The same with the camera and its camera-to-world pose given apart.
bool project(const UCM& camera, const fq::Transform_<double>& pose, const Eigen::Vector3d& p_world,
             Eigen::Vector2d& pixel);
// Exactly project; the distance takes part in no test.
bool project_with_distance_check(const CameraPose& pose, const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel,
                                 int distance);
bool project_with_distance_check(const UCM& camera, const fq::Transform_<double>& pose,
                                 const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel, int distance);
// The depth test and the model's own verdict, without the image bounds.
bool project_without_check(const CameraPose& pose, const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel);
// project's result, pixel discarded.
bool seen_in_camera(const CameraPose& pose, const Eigen::Vector3d& p_world);
bool seen_in_camera(const UCM& camera, const fq::Transform_<double>& pose, const Eigen::Vector3d& p_world);

// Rᵀ·(p − t) and R·p + t.
Eigen::Vector3d to_camera_frame(const CameraPose& pose, const Eigen::Vector3d& p_world);
Eigen::Vector3d to_world_frame(const CameraPose& pose, const Eigen::Vector3d& p_camera);

// out = projected − observed, with project's result. out is written in every case: after a failed
// depth test (no pixel was projected) both values are quiet NaN; after a later failure they hold
// the real difference, so a caller ignoring the result still sees where the point fell. A float
// observation is widened to double first.
bool residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2d& observed,
              Eigen::Vector2d& out);
bool residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2f& observed,
              Eigen::Vector2d& out);
// The camera point is T2⁻¹·(T1·p): T1 brings p into the frame in which T2 is the camera's pose (the
// reprojection functors pass their pose parameter as T1 and the camera's extrinsic as T2). out is
// written only when every test passed.
bool residual(const fq::Transform_<double>& T1, const fq::Transform_<double>& T2, const UCM& camera,
              const Eigen::Vector3d& p, const Eigen::Vector2d& observed, Eigen::Vector2d& out);
bool residual(const fq::Transform_<double>& T1, const fq::Transform_<double>& T2, const UCM& camera,
              const Eigen::Vector3d& p, const Eigen::Vector2f& observed, Eigen::Vector2d& out);
// {dx² + dy², validity} from the first form ({NaN, false} after a failed depth test).
Residual residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2d& observed);
Residual residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2f& observed);
