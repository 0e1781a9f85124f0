// Maximum-likelihood perspective-n-point for a rigid multi-camera rig: the rig pose from bearings
// seen by any of its cameras and world points, with its residual functor.
#pragma once

#include "slam/geometry/mlpnp.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace APp {

// Residual of one correspondence for the world-to-rig pose (R, t) in normalised units, seen by a
// camera with rotation camera_rotation (camera → rig) at camera_centre (scaled into normalised
// units): weight·Nᵀ·w/|w| with w = camera_rotationᵀ·(R·Y + t − camera_centre).
struct CF_MCS_MLPnP {
    CF_MCS_MLPnP(const Eigen::Matrix3d& camera_rotation, const Eigen::Vector3d& camera_centre,
                 const Eigen::Vector3d& point, const Eigen::Matrix<double, 3, 2>& null_space_basis,
                 const Eigen::Matrix2d& weight, bool weighted)
        : camera_rotation(camera_rotation), camera_centre(camera_centre), point(point),
          null_space_basis(null_space_basis), weight(weight), weighted(weighted) {}

    bool operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, Eigen::Vector2d& r) const;
    void analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, Eigen::Matrix<double, 2, 3>& J_R,
                               Eigen::Matrix<double, 2, 3>& J_t) const;

    Eigen::Matrix3d camera_rotation;
    Eigen::Vector3d camera_centre;
    Eigen::Vector3d point;
    Eigen::Matrix<double, 3, 2> null_space_basis;
    Eigen::Matrix2d weight;
    bool weighted;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// The rig pose from the correspondences of every camera i: (bearings[i][m], points[i][m]) for m in
// indices[i], cameras in order (the first six of this global order decide the sign and candidate
// choices). camera_rotations[i] maps camera i's directions into the rig frame and
// camera_centres[i] is its centre in the rig; cameras that all share one centre form a central rig.
// covariances weight the residuals exactly when there is one list per camera, each addressed like
// that camera's bearings. On success R is the rig → world rotation and t the rig origin in the
// world. False, R and t untouched, with one ERROR line, for: lists of the wrong shape (index and
// point lists per camera, one rotation and centre per camera, point lists shorter than their
// bearing lists, a null-space list without one entry per correspondence), an index not below its
// camera's bearing count ("ERROR: Something wrong in indice of corresponding at <m>, maxID<n>"),
// fewer than six correspondences, selected points that all coincide, a covariance list too short
// for its indices, or a non-finite normal matrix; false after the linear estimate when the
// refinement throws ("ERROR: Something wrong in mlpnp function.").
// This overload computes the null-space bases itself and writes its index error to standard error.
bool mcs_mlpnp(const std::vector<Vectors3d>& bearings, const std::vector<Vectors3d>& points,
               const std::vector<Matrices3d>& covariances, const std::vector<std::vector<std::uint32_t>>& indices,
               const Matrices3d& camera_rotations, const Vectors3d& camera_centres, Eigen::Matrix3d& R,
               Eigen::Vector3d& t);
// null_spaces: one basis per correspondence, cameras in order then indices in order.
bool mcs_mlpnp(const std::vector<Vectors3d>& bearings, const std::vector<Vectors3d>& points,
               const std::vector<Matrices3d>& covariances, const std::vector<std::vector<std::uint32_t>>& indices,
               const NullSpaces& null_spaces, const Matrices3d& camera_rotations, const Vectors3d& camera_centres,
               Eigen::Matrix3d& R, Eigen::Vector3d& t);

}  // namespace APp
