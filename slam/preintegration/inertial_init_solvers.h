// The local least-squares problems of the inertial map initialisation (gravity rotation and the
// first and last velocities against one IMU increment) and of the velocity smoothing (one
// translation against a velocity), both dense LDLT, instantiated under
// slam/preintegration/instances/.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/solver.h"
#include "slam/preintegration/imu_factors.h"
#include "slam/preintegration/preintegrated_imu.h"

#include <Eigen/Core>

namespace inertial_init {

// Blocks: the gravity rotation R, v_first, v_last. The whitened 9-dimensional error of the
// increment from the first to the last keyframe under the gravity R·(0, g, 0); std::runtime_error
// "Cannot get IMU" when its first entry is NaN. Central differences.
struct ErrorPreIntegrated {
    static constexpr lma::Difference difference = lma::Difference::Central;

    PreIntegratedIMU preint;
    const w::Poses* poses = nullptr;
    const double* gravity = nullptr;

    bool operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& v_first, const Eigen::Vector3d& v_last,
                    Vector9d& r) const;
};

// Block: the translation u of the later pose. (u − earlier.t)/Δ − v, valid only for Δ > 0, with
// Δ the time of the later pose (taken when built) minus the earlier pose's. Central differences.
struct ErrorVelocity {
    static constexpr lma::Difference difference = lma::Difference::Central;

    const w::PoseT* earlier = nullptr;
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    double time = 0.0;

    bool operator()(const Eigen::Vector3d& u, Eigen::Vector3d& r) const;
};

using InitSolver = lma::Solver<ErrorPreIntegrated>;
using VelocitySolver = lma::Solver<ErrorVelocity>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace inertial_init

template <>
struct ttt::TypeName<inertial_init::ErrorPreIntegrated> {
    static constexpr std::string_view value = "ErrorPreIntegrated";
};
template <>
struct ttt::TypeName<inertial_init::ErrorVelocity> {
    static constexpr std::string_view value = "ErrorVelocity";
};

extern template class lma::Bundle<inertial_init::InitSolver::Problem>;
extern template struct lma::Assembly<inertial_init::InitSolver::Problem, double>;
extern template inertial_init::InitSolver& inertial_init::InitSolver::solve(const inertial_init::Ldlt&,
                                                                           lma::enable_verbose_output);
extern template class lma::Bundle<inertial_init::VelocitySolver::Problem>;
extern template struct lma::Assembly<inertial_init::VelocitySolver::Problem, double>;
extern template inertial_init::VelocitySolver& inertial_init::VelocitySolver::solve(const inertial_init::Ldlt&,
                                                                                   lma::default_callbacks_for_solver);
