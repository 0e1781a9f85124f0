// Pose fits of a controller from LED-to-blob matches: the six-degree-of-freedom refinement
// (German-McClure robust from four matches on) and the translation-only fit with rotation held.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <sstream>
#include <vector>

namespace ctrl {

// One LED of a pattern matched to a blob seen by one rig camera.
struct Constraint {
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    Eigen::Vector3d point = Eigen::Vector3d::Zero();  // LED position, controller coordinates (m)
    Eigen::Vector2d pixel = Eigen::Vector2d::Zero();  // blob centre in that camera's image
    const Camera* camera = nullptr;  // not owned; alive and unchanged during a fit
    std::int32_t cameraIndex = 0;
    std::int32_t ledIndex = 0;
};

using Constraints = std::vector<Constraint, Eigen::aligned_allocator<Constraint>>;

// pixel − projection of the LED for T (body → controller), or the largest finite double in both
// components when the camera model cannot project it.
Eigen::Vector2d constraintResidual(const Constraint& c, const Eigen::Matrix3d& R, const Eigen::Vector3d& t);

// Refines pose (body → controller) in place to the least-squares optimum of the pixel residuals:
// for 3 matches of all of them; from 4 on, of the matches within 2 × threshold (pixels) of their
// projection, found by German-McClure passes (multiplier 2 × threshold, the scale renewed each
// pass) while some match lies outside. Levenberg-Marquardt with the damping taken from the normal
// matrix, so that starts some centimetres and degrees off converge. Writes every solve's
// iteration report into `report` when given. False (one ERROR line) when a solver throws, the
// pose holding what it last wrote; std::runtime_error "poseRefinement: not enough constraints"
// below 3 matches, pose untouched.
bool poseRefinement(const Constraints& constraints, double threshold, fq::Transform_<double>& pose,
                    std::stringstream* report = nullptr);

// Refines the translation of pose only (rotation bit for bit unchanged): 5 iterations from damping
// 0.001, German-McClure with multiplier 4. True for an empty list; false (one ERROR line) when the
// solver throws. The report is logged at VERBOSE.
bool registerPositionOnMatches(const Constraints& constraints, fq::Transform_<double>& pose);

}  // namespace ctrl
