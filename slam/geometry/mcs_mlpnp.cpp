/*
 * Estimates a rig pose by flattening the per-camera correspondences into one list, solving a
 * linear estimate on it and refining that estimate iteratively. The first mcs_mlpnp overload
 * computes the null-space bases and passes everything to the second, which does the solving.
 * Position j in the flattened list ties together point, bearing, camera, basis and weight, so each
 * walk over the indices must go through cameras first and then through their indices. R and t
 * serve as output of the linear step, as the solver's variables and as the final result.
 */
#include "slam/geometry/mcs_mlpnp.h"

#include "slam/geometry/bearing_residual.h"
#include "slam/geometry/mlpnp_core.h"
#include "slam/geometry/pose_solvers.h"

#include <iostream>
#include <string>

namespace APp {

namespace {

// The shape checks of both overloads: per-camera lists, one mounting per camera and point lists
// covering their bearing lists. Empty when they hold, else the ERROR text naming the list.
std::string shape_error(const std::vector<Vectors3d>& bearings, const std::vector<Vectors3d>& points,
                        const std::vector<std::vector<std::uint32_t>>& indices, const Matrices3d& camera_rotations,
                        const Vectors3d& camera_centres) {
    const std::size_t cameras = bearings.size();
    if (indices.size() != cameras) return "ERROR: mcs_mlpnp: the index lists need one entry per camera";
    if (points.size() != cameras) return "ERROR: mcs_mlpnp: the point lists need one entry per camera";
    if (camera_rotations.size() != cameras) return "ERROR: mcs_mlpnp: the camera rotations need one entry per camera";
    if (camera_centres.size() != cameras) return "ERROR: mcs_mlpnp: the camera centres need one entry per camera";
    // Reading points[i] relies on the count checks above having passed. A point list longer than
    // its bearing list is accepted.
    for (std::size_t i = 0; i < cameras; ++i)
        if (points[i].size() < bearings[i].size())
            return "ERROR: mcs_mlpnp: the point list of camera " + std::to_string(i) +
                   " is shorter than its bearing list";
    return {};
}

}  // namespace

bool CF_MCS_MLPnP::operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, Eigen::Vector2d& r) const {
    // camera_centre, t and point must share one unit, as they are combined in a single sum; the
    // caller below scales the centre for this reason.
    r = bearing_residual::residual(camera_rotation, camera_centre, R, t, point, null_space_basis, weight, weighted);
    return true;
}

void CF_MCS_MLPnP::analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& t,
                                         Eigen::Matrix<double, 2, 3>& J_R, Eigen::Matrix<double, 2, 3>& J_t) const {
    const auto J =
        bearing_residual::jacobians(camera_rotation, camera_centre, R, t, point, null_space_basis, weight, weighted);
    J_R = J.rotation;
    J_t = J.translation;
}

bool mcs_mlpnp(const std::vector<Vectors3d>& bearings, const std::vector<Vectors3d>& points,
               const std::vector<Matrices3d>& covariances, const std::vector<std::vector<std::uint32_t>>& indices,
               const Matrices3d& camera_rotations, const Vectors3d& camera_centres, Eigen::Matrix3d& R,
               Eigen::Vector3d& t) {
    // The shape check comes before the loop because the loop uses the camera number of indices to
    // address bearings.
    const std::string shape = shape_error(bearings, points, indices, camera_rotations, camera_centres);
    if (!shape.empty()) {
        mlpnp_core::log_error(__PRETTY_FUNCTION__, shape);
        return false;
    }
    NullSpaces null_spaces;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        for (const std::uint32_t m : indices[i]) {
            if (m >= bearings[i].size()) {
                std::cerr << "ERROR: Something wrong in indice of corresponding at " << m << ", maxID"
                          << bearings[i].size() << std::endl;
                return false;
            }
            // Bases are appended in visiting order, not by bearing number: indices {{4,0},{2}}
            // give the bases of camera 0's bearings 4 and 0, then of camera 1's bearing 2.
            null_spaces.push_back(bearing_residual::null_space(bearings[i][m]));
        }
    }
    return mcs_mlpnp(bearings, points, covariances, indices, null_spaces, camera_rotations, camera_centres, R, t);
}

bool mcs_mlpnp(const std::vector<Vectors3d>& bearings, const std::vector<Vectors3d>& points,
               const std::vector<Matrices3d>& covariances, const std::vector<std::vector<std::uint32_t>>& indices,
               const NullSpaces& null_spaces, const Matrices3d& camera_rotations, const Vectors3d& camera_centres,
               Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    // Taken here so that the shared helpers receive this overload's signature as the origin, not
    // their own.
    const char* origin = __PRETTY_FUNCTION__;
    // Checked again because this overload can also be called directly with the caller's own bases.
    const std::string shape = shape_error(bearings, points, indices, camera_rotations, camera_centres);
    if (!shape.empty()) {
        mlpnp_core::log_error(origin, shape);
        return false;
    }
    // n counts selected correspondences, not bearings, so a bearing that is listed twice counts
    // twice and needs two bases.
    std::size_t n = 0;
    for (const auto& list : indices) n += list.size();
    if (null_spaces.size() != n) {
        mlpnp_core::log_error(origin, "ERROR: mcs_mlpnp: the null-space list needs one entry per correspondence");
        return false;
    }
    // The number of covariance lists alone switches weighting on. With three cameras, three lists
    // give a weighted solve, while none or two give an unweighted one without an error.
    const bool weighted = covariances.size() == bearings.size();

    mlpnp_core::Input in;
    in.origin = origin;
    in.rig = true;
    // The input keeps addresses, here and for the covariances below, so the lists behind them must
    // stay alive and unchanged while it is in use.
    in.null_spaces = &null_spaces;
    in.camera_rotations = &camera_rotations;
    in.camera_centres = &camera_centres;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        for (const std::uint32_t m : indices[i]) {
            if (m >= bearings[i].size()) {
                mlpnp_core::log_error(origin, "ERROR: Something wrong in indice of corresponding at " +
                                                  std::to_string(m) + ", maxID" + std::to_string(bearings[i].size()));
                return false;
            }
            // The covariance lists are not part of the shape check, so their lengths are tested
            // per index before an address is taken.
            if (weighted && m >= covariances[i].size()) {
                mlpnp_core::log_error(origin, "ERROR: mcs_mlpnp: index " + std::to_string(m) + " of camera " +
                                                  std::to_string(i) + " has no entry in its covariance list");
                return false;
            }
            in.points.push_back(points[i][m]);
            in.bearings.push_back(bearings[i][m]);
            in.cameras.push_back(unsigned(i));
            if (weighted) in.covariances.push_back(&covariances[i][m]);
        }
    }

    mlpnp_core::Normalised normalised;
    // Supplies the starting pose that the solver refines, along with the normalised points, scale
    // and weights. The residuals below are built from these, so this step has to come first.
    if (!mlpnp_core::linear(in, normalised, R, t)) return false;

    geometry_solvers::McsMlpnpSolver solver(-1.0, 100, 0.999999, 1e-16);
    for (std::size_t j = 0; j < n; ++j) {
        const unsigned cam = in.cameras[j];
        // The centre is multiplied by the same scale that normalises the points: with scale 0.5, a
        // centre at (0.2,0,0) enters as (0.1,0,0). Each residual refers to the same R and t, so
        // the solver adjusts one pose in place.
        solver.add(CF_MCS_MLPnP(camera_rotations[cam], normalised.scale * camera_centres[cam], normalised.points.col(j),
                                null_spaces[j], normalised.sqrt_weights[j], normalised.weighted),
                   &R, &t);
    }
    // On failure R and t no longer hold the caller's values, because the linear step has already
    // written them.
    if (!geometry_solvers::refine_mlpnp(solver, origin)) return false;
    // Until this call R and t are the world-to-rig pose in normalised units; the returned pose is
    // rig-to-world in the caller's units, so a success must not return before it.
    mlpnp_core::finish(origin, normalised, R, t);
    return true;
}

}  // namespace APp
