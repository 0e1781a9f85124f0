// The stages that single-camera and multi-camera MLPnP share: normalisation, planarity test,
// stochastic model, linear estimate with its sign and candidate choice, and the return to world
// units. Internal to the geometry solvers.
#pragma once

#include "slam/geometry/mlpnp.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace APp::mlpnp_core {

// The correspondences in the estimator's global order (one camera for mlpnp).
struct Input {
    const char* origin = "";  // the entry point's signature, the origin of every log line
    bool rig = false;         // multi-camera: every progress line at VERBOSE, and the "t = " line
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector3d> bearings;
    std::vector<unsigned> cameras;
    const NullSpaces* null_spaces = nullptr;           // one per correspondence
    const Matrices3d* camera_rotations = nullptr;      // one per camera
    const Vectors3d* camera_centres = nullptr;         // one per camera
    std::vector<const Eigen::Matrix3d*> covariances;  // one per correspondence, or empty: unweighted
};

// The normalisation of the points and the weights of the refinement.
struct Normalised {
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    double scale = 1.0;
    Eigen::Matrix3Xd points;  // s·(p_j − c), column j
    std::vector<Eigen::Matrix2d, Eigen::aligned_allocator<Eigen::Matrix2d>> sqrt_weights;
    bool weighted = false;
};

// The linear estimate, written to (R, t) as the world-to-sensor pose in normalised units. False,
// with one ERROR line and (R, t) untouched, for fewer than six correspondences, points that all
// coincide or a non-finite normal matrix.
bool linear(const Input& in, Normalised& out, Eigen::Matrix3d& R, Eigen::Vector3d& t);

// Undoes the normalisation and turns the world-to-sensor pose into sensor-to-world, with its
// VERBOSE lines.
void finish(const char* origin, const Normalised& n, Eigen::Matrix3d& R, Eigen::Vector3d& t);

// One VERBOSE line holding the whole text when that level is enabled.
void log_report(const char* origin, const std::string& text);
void log_error(const char* origin, const std::string& text);

}  // namespace APp::mlpnp_core
