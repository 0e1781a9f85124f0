// Priors on a single-precision body-pose block of the least-squares solver: the velocity-and-
// rotation prior ErrorVelocity (analytic Jacobian), the velocity prior ErrorVelocity2 and the IMU
// pre-integration prior ErrorPreInt (both differentiated numerically by central differences).
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/functor.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/preintegrated_imu.h"

#include <Eigen/Core>

// Ties the pose T to the previous pose and the expected motion: residuals 0-2 are
// w·((p_T − p_prev)/dt − v), residuals 3-5 w·vee(log(R_Tᵀ R_ref)), dt = float(t_cur − t_prev).
// Valid when t_cur − t_prev > 0 (in double); the residual is written in either case.
struct ErrorVelocity {
    using Vec6 = Eigen::Matrix<float, 6, 1>;
    using Mat66 = Eigen::Matrix<float, 6, 6>;

    const fq::Transform_<float>* previous = nullptr;  // fixed, outlives the solve
    Eigen::Vector3f velocity = Eigen::Vector3f::Zero();  // world frame, length unit per second
    Eigen::Matrix3f expected_rotation = Eigen::Matrix3f::Identity();
    double previous_time = 0.0;  // seconds
    double current_time = 0.0;
    float weight = 1.0f;

    bool operator()(const fq::Transform_<float>& T, Vec6& r) const;
    // w/dt on the translation diagonal; −w·Jl⁻¹(φ) in the rotation block (φ the rotation
    // residual, Jl⁻¹(φ) = Jr⁻¹(−φ)); zero elsewhere.
    void analytical_derivative(const fq::Transform_<float>& T, Mat66& J) const;
};

// Residual j = ((t_j − p_j)/dt − v_j)/50 of the block's translation t against the previous pose's
// position p and the velocity v, dt = float(time − previous time). Valid when the time is after
// the previous pose's time.
struct ErrorVelocity2 {
    static constexpr lma::Difference difference = lma::Difference::Central;

    const w::PoseT* previous = nullptr;
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    double time = 0.0;

    bool operator()(const fq::Transform_<float>& T, Eigen::Vector3f& r) const;
};

// The pre-integrated IMU increment from the previous state to the current one: the nine
// components of relative_preintegrated_imu_motion_error(previous pose and velocity, the block
// widened to double at the stored time, current velocity, gravity (0, G, 0)), each narrowed to
// float and divided by 50. Valid only when all nine are finite.
struct ErrorPreInt {
    static constexpr lma::Difference difference = lma::Difference::Central;
    using Vec9 = Eigen::Matrix<float, 9, 1>;

    const PreIntegratedIMU* preintegration = nullptr;
    const w::PoseT* previous = nullptr;
    const Velocity* previous_velocity = nullptr;
    const Velocity* current_velocity = nullptr;
    double time = 0.0;     // the refined pose's time, seconds
    double gravity = 0.0;  // G, along the world's +y

    bool operator()(const fq::Transform_<float>& T, Vec9& r) const;
};
