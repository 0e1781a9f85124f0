// The residuals of the hand fit: detected keypoints and bone directions in the keypoint image,
// ToF depth along the fingers, and the joint limits, on the hand model and its length scale.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"
#include "slam/hand/hand_model.h"

#include <Eigen/Core>

#include <vector>

namespace hg {

// Pixels, in joint order.
using Keypoints = std::vector<Eigen::Vector2d>;

// The median of the ToF depths of the 2 × 2 block with columns u−1, u and rows v−1, v around
// (x, y) rounded half away from zero, pixels outside the image left out; only depths in
// [0.1, 0.8] m count. 0 (no depth) with fewer than two of them; the upper middle value for an
// even count. The image holds 32-bit floats, row by row.
float depth_median(const fqMat& depth, double x, double y);

// Strictly inside: x > −0.5, y > −0.5, x < width − 0.5, y < height − 0.5 of the model.
bool inside_image(const fq::CameraModel_<double>& camera, const Eigen::Vector2d& p);

// Residual block of 3 values on (model, scale): for joint j, the keypoint minus the projection of
// the joint (pixels) and a bone-direction term in [0, 1] from the projected and the detected bone
// to the parent; weights 0.1, 0.1, 2 for the wrist and 1, 1, 5 for the other joints. Zero when the
// joint projects outside the image.
struct ErrorWrtDetectedBones {
    int joint;
    const Keypoints* keypoints;
    const fq::Transform_<double>* cameraPose;  // keypoint camera to common frame
    const fq::CameraModel_<double>* camera;

    ErrorWrtDetectedBones(int joint_, const Keypoints& keypoints_, const fq::Transform_<double>& cameraPose_,
                          const fq::CameraModel_<double>* camera_)
        : joint(joint_), keypoints(&keypoints_), cameraPose(&cameraPose_), camera(camera_) {}

    bool operator()(const HandModel& model, const double& scale, Eigen::Vector3d& r) const {
        return error_(model, scale, r);
    }
    bool error_(const HandModel& model, double scale, Eigen::Vector3d& r) const;
};

// Residual block of 3 values on (model, scale), metres × 200: the joint moved onto its keypoint's
// viewing ray and seen from the ToF camera; ToF depth (plus the scaled joint radius) minus that
// distance at the joint's pixel and at one and two thirds of the way to the parent's pixel. Zero
// when the joint projects outside the ToF image; a term without depth is zero.
struct ErrorWrtDepthSensing {
    int joint;
    const fq::Transform_<double>* depthPose;  // ToF camera to common frame
    const fq::CameraModel_<double>* depthCamera;
    const w::Frame* depthFrame;
    Eigen::Vector3d ray;        // unit viewing ray of keypoint j, common frame
    Eigen::Vector3d parentRay;  // the same for the keypoint of j's parent (unused for j = 0)
    const Eigen::Vector3d* rayOrigin;  // keypoint camera position, common frame

    ErrorWrtDepthSensing(int joint_, const fq::Transform_<double>& depthPose_, const fq::CameraModel_<double>* depthCamera_,
                         const w::Frame& depthFrame_, const Eigen::Vector3d& ray_, const Eigen::Vector3d& parentRay_,
                         const Eigen::Vector3d& rayOrigin_)
        : joint(joint_), depthPose(&depthPose_), depthCamera(depthCamera_), depthFrame(&depthFrame_), ray(ray_),
          parentRay(parentRay_), rayOrigin(&rayOrigin_) {}

    bool operator()(const HandModel& model, const double& scale, Eigen::Vector3d& r) const {
        return error_(model, scale, r);
    }
    bool error_(const HandModel& model, double scale, Eigen::Vector3d& r) const;
};

using Vector17d = Eigen::Matrix<double, 17, 1>;

// Residual block of 17 values on the model: component k − 6 is 1000 × how far parameter k
// (k = 6 … 22) lies beyond its joint's limits, read from the articulation's translation or
// rotation logarithm.
struct ErrorJointLimit {
    bool operator()(const HandModel& model, Vector17d& r) const;
};

}  // namespace hg
