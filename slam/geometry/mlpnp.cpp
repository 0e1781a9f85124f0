/*
 * Estimates the pose of a single camera from bearings and points, with a linear estimate followed
 * by iterative refinement. The first mlpnp overload computes the null-space bases and the second
 * does the work, presenting the camera to the shared linear code as one mounted at the origin
 * without rotation. Bases, weights and normalised points are addressed by position in indices,
 * whereas bearings, points and covariances are addressed by the index stored there.
 */
#include "slam/geometry/mlpnp.h"

#include "slam/core/rotation.h"
#include "slam/geometry/bearing_residual.h"
#include "slam/geometry/mlpnp_core.h"
#include "slam/geometry/pose_solvers.h"

#include <iostream>

namespace APp {

bool CF_MLPnP::operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, Eigen::Vector2d& r) const {
    r = bearing_residual::of_direction(R * point + t, null_space_basis, weight, weighted);
    return true;
}

void CF_MLPnP::analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& t,
                                     Eigen::Matrix<double, 2, 3>& J_R, Eigen::Matrix<double, 2, 3>& J_t) const {
    // The direction is R·point + t, whose derivative by t is the identity, so the direction
    // derivative is J_t itself.
    J_t = bearing_residual::direction_derivative(R * point + t, null_space_basis, weight, weighted);
    // Chain rule for a small rotation applied on the right of R: R·(ω × point) = −R·[point]ₓ·ω.
    // The solver's rotation update has to follow the same convention.
    J_R = -J_t * R * w::skew_matrixd(point);
}

bool mlpnp(const Vectors3d& bearings, const Vectors3d& points, const Matrices3d& covariances,
           const std::vector<std::uint32_t>& indices, Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    NullSpaces null_spaces;
    null_spaces.reserve(indices.size());
    for (const std::uint32_t i : indices) {
        // Tested before the bearing is read; one bad index ends the call with R and t untouched.
        if (i >= bearings.size()) {
            std::cerr << "ERROR: Something wrong in indice of corresponding at " << i << ", maxID" << bearings.size()
                      << std::endl;
            return false;
        }
        null_spaces.push_back(bearing_residual::null_space(bearings[i]));
    }
    return mlpnp(bearings, points, covariances, indices, null_spaces, R, t);
}

bool mlpnp(const Vectors3d& bearings, const Vectors3d& points, const Matrices3d& covariances,
           const std::vector<std::uint32_t>& indices, const NullSpaces& null_spaces, Eigen::Matrix3d& R,
           Eigen::Vector3d& t) {
    const char* origin = __PRETTY_FUNCTION__;
    if (points.size() < bearings.size()) {
        mlpnp_core::log_error(origin, "ERROR: mlpnp: the point list is shorter than the bearing list");
        return false;
    }
    if (null_spaces.size() != indices.size()) {
        mlpnp_core::log_error(origin, "ERROR: mlpnp: the null-space list needs one entry per index");
        return false;
    }
    // Weighting depends on the number of covariances matching the number of indices; any other
    // count gives an unweighted solve without an error.
    const bool weighted = covariances.size() == indices.size();

    mlpnp_core::Input in;
    in.origin = origin;
    // These locals are named because the input stores their addresses, so they must outlive the
    // linear step. Each correspondence is assigned to camera 0, the single entry of both lists.
    const Matrices3d rotations(1, Eigen::Matrix3d::Identity());
    const Vectors3d centres(1, Eigen::Vector3d::Zero());
    in.null_spaces = &null_spaces;
    in.camera_rotations = &rotations;
    in.camera_centres = &centres;
    in.cameras.assign(indices.size(), 0u);
    for (const std::uint32_t i : indices) {
        if (i >= bearings.size()) {
            mlpnp_core::log_error(origin, "ERROR: Something wrong in indice of corresponding at " + std::to_string(i) +
                                              ", maxID" + std::to_string(bearings.size()));
            return false;
        }
        // The lookup uses the index itself: six covariances for six indices switch weighting on,
        // yet an index of 9 has no entry and ends the call here.
        if (weighted && i >= covariances.size()) {
            mlpnp_core::log_error(origin, "ERROR: mlpnp: index " + std::to_string(i) +
                                              " has no entry in the covariance list");
            return false;
        }
        in.points.push_back(points[i]);
        in.bearings.push_back(bearings[i]);
        if (weighted) in.covariances.push_back(&covariances[i]);
    }

    mlpnp_core::Normalised normalised;
    if (!mlpnp_core::linear(in, normalised, R, t)) return false;

    geometry_solvers::MlpnpSolver solver(-1.0, 100, 0.999999, 1e-16);
    // The functor's point comes from the normalised set, not from points, so that it matches the
    // units of the t estimated by the linear step.
    for (std::size_t j = 0; j < indices.size(); ++j)
        solver.add(CF_MLPnP(normalised.points.col(j), null_spaces[j], normalised.sqrt_weights[j], normalised.weighted),
                   &R, &t);
    if (!geometry_solvers::refine_mlpnp(solver, origin)) return false;
    // Converts the refined pose from the normalised units back for the caller, so it has to follow
    // the refinement.
    mlpnp_core::finish(origin, normalised, R, t);
    return true;
}

}  // namespace APp
