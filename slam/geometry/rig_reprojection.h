// Residual functors of a rigid multi-camera rig for the least-squares solver: a world point seen
// by one camera of the rig against that camera's observed bearing, with analytic Jacobians.
#pragma once

#include <Eigen/Core>

// Frames: the rig pose (R, t) maps a world point P into the rig frame as R·P + t; a camera sits at
// camera_translation in the rig frame with rotation camera_rotation (camera → rig). The residual is
// the predicted unit direction in the camera frame projected onto the null-space basis of the
// observed bearing (two orthonormal columns orthogonal to it), times weight when weighted. A point
// behind the camera gives the same residual as one in front; a point at the camera centre gives a
// zero residual and zero Jacobians.
//
// Lifetime: the functors hold references, not copies. lma::Solver::add copies the functor value,
// so every referenced matrix must stay alive and unchanged until Solver::solve returns.
//
// Parameter order: the two 3-vector blocks share one table of the solver, so callers pass the
// lower-addressed one first: CF_MCS (R, t, P) when &t < &P, CF_MCS_Reverse (R, P, t) otherwise.

// The data of one observation by one camera, held by reference.
struct McsObservation {
    McsObservation(const Eigen::Matrix3d& camera_rotation, const Eigen::Vector3d& camera_translation,
                   const Eigen::Matrix<double, 3, 2>& null_space_basis, const Eigen::Matrix2d& weight, bool weighted)
        : camera_rotation(camera_rotation), camera_translation(camera_translation),
          null_space_basis(null_space_basis), weight(weight), weighted(weighted) {}

    const Eigen::Matrix3d& camera_rotation;
    const Eigen::Vector3d& camera_translation;
    const Eigen::Matrix<double, 3, 2>& null_space_basis;
    const Eigen::Matrix2d& weight;
    bool weighted;
};

struct CF_MCS : McsObservation {
    using McsObservation::McsObservation;

    bool operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const Eigen::Vector3d& P,
                    Eigen::Vector2d& e) const;
    void analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const Eigen::Vector3d& P,
                               Eigen::Matrix<double, 2, 3>& J_R, Eigen::Matrix<double, 2, 3>& J_t,
                               Eigen::Matrix<double, 2, 3>& J_P) const;
};

// CF_MCS with its 3-vector blocks in the order (point, translation).
struct CF_MCS_Reverse : McsObservation {
    using McsObservation::McsObservation;

    bool operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& P, const Eigen::Vector3d& t,
                    Eigen::Vector2d& e) const;
    void analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& P, const Eigen::Vector3d& t,
                               Eigen::Matrix<double, 2, 3>& J_R, Eigen::Matrix<double, 2, 3>& J_P,
                               Eigen::Matrix<double, 2, 3>& J_t) const;
};

// The rig pose is fixed data (rig_rotation, rig_translation); the point is the only block.
struct CF_MCS_FixRt {
    CF_MCS_FixRt(const Eigen::Matrix3d& camera_rotation, const Eigen::Vector3d& camera_translation,
                 const Eigen::Matrix3d& rig_rotation, const Eigen::Vector3d& rig_translation,
                 const Eigen::Matrix<double, 3, 2>& null_space_basis, const Eigen::Matrix2d& weight, bool weighted)
        : camera_rotation(camera_rotation), camera_translation(camera_translation), rig_rotation(rig_rotation),
          rig_translation(rig_translation), null_space_basis(null_space_basis), weight(weight), weighted(weighted) {}

    bool operator()(const Eigen::Vector3d& P, Eigen::Vector2d& e) const;
    void analytical_derivative(const Eigen::Vector3d& P, Eigen::Matrix<double, 2, 3>& J_P) const;

    const Eigen::Matrix3d& camera_rotation;
    const Eigen::Vector3d& camera_translation;
    const Eigen::Matrix3d& rig_rotation;
    const Eigen::Vector3d& rig_translation;
    const Eigen::Matrix<double, 3, 2>& null_space_basis;
    const Eigen::Matrix2d& weight;
    bool weighted;
};
