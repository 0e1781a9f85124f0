// Image points lifted to 3-D from a ToF depth image: a march along each point's viewing ray (fast)
// and a search over every projected depth pixel (slow); with the small geometry helpers they use.
#pragma once

#include <wq/camera_model.h>
#include <wq/pose.h>
#include <wq/tof_camera.h>
#include <wq/transform.h>

#include <array>
#include <vector>

namespace wq {

// A rotation (row by row) and a translation read from a transform. Their Eigen forms (toEigen,
// toXv) are in wq/hand_lifting_eigen.h, so that this header needs no Eigen.
struct Attitude {
    std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> translation{0, 0, 0};

    Attitude() = default;
    explicit Attitude(const Transform& transform);
};

// The ray rotated by the attitude (no translation).
std::array<double, 3> ray_local_to_common_frame(const Attitude& attitude, const std::array<double, 3>& ray);
// Distance in the image plane between p and the first two values of q.
double calc_euc_distance(const std::array<double, 2>& p, const std::array<double, 4>& q);

// Fast search. Poses are camera to world and ToF camera to world. Each point's ray is marched in
// 2 mm steps from 0.1 to 1.6 along its direction (z = 1 for a depth image, unit length for an
// RGB-D image); at each step the depth at the candidate's rounded ToF pixel is compared with the
// candidate's distance from the ToF camera. The result is the best candidate with its depth (return
// depth) or its residual; (camera centre, 0.8), or depth 1.0 with return depth, when no step beats
// 0.8; (0, 0, 0, 0.8) for a point without a viewing ray.
// Depth images: type 0 (mm) and type 1 (float m) are read; other types match nothing. An image
// whose dataSize is below w·h·2 (type 0) or w·h·4 (type 1) gives the start values with an error
// line. An RGB-D image is trusted to hold w·h·7 bytes, as the pairing worker builds it.
std::vector<std::array<double, 4>> fast2dTo3dHand(const PolynomialDistortionCameraModel& cameraModel,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const std::vector<std::array<double, 2>>& points,
                                                  const Transform& cameraPose, const DepthColorImage& image,
                                                  const Transform& tofPose, bool returnDepth);
std::vector<std::array<double, 4>> fast2dTo3dHand(const PolynomialDistortionCameraModel& cameraModel,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const std::vector<std::array<double, 2>>& points,
                                                  const Transform& cameraPose, const DepthImage& image,
                                                  const Transform& tofPose, bool returnDepth);

// Slow search. Every depth pixel is moved into the world (ToF-time pose · ToF extrinsic) and
// projected into the camera (camera-time pose, camera extrinsic); a point takes the depth of the
// nearest projection within 20 px in x and y (first in row order on ties), and its result is its
// camera ray scaled by that depth, in the world, with the depth as fourth value. A point that met
// no depth pixel, or cannot be back-projected, holds NaN in all four places. A depth image of a
// type other than 0 or 1, or shorter than its size needs (error line), gives one (0, 0, 0, 0).
std::vector<std::array<double, 4>> slow2dTo3dHand(const std::vector<std::array<double, 2>>& points,
                                                  const PolynomialDistortionCameraModel& cameraModel,
                                                  const Transform& cameraExtrinsic,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const Transform& tofExtrinsic, const Pose& cameraPose,
                                                  const Pose& tofPose, const DepthColorImage& image);
std::vector<std::array<double, 4>> slow2dTo3dHand(const std::vector<std::array<double, 2>>& points,
                                                  const PolynomialDistortionCameraModel& cameraModel,
                                                  const Transform& cameraExtrinsic,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const Transform& tofExtrinsic, const Pose& cameraPose,
                                                  const Pose& tofPose, const DepthImage& image);

}  // namespace wq
