// Bias-aware inertial factors of the least-squares solver: the bias-corrected 9-dimensional error
// and its functors with analytic Jacobians, the bias random-walk error and functors, and the random
// bias step.
#pragma once

#include "slam/core/transform.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/imu_factors.h"
#include "slam/preintegration/preintegrated_imu_bias.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>

// Predicted minus bias-corrected measured increments (rotation, velocity, position), whitened by
// Ω^(−1/2) without any test: a singular or indefinite Ω gives non-finite entries.
Vector9d relative_preintegrated_imu_bias_motion_error(const fq::Transform_<double>& Ti, const Velocity& vi,
                                                      const fq::Transform_<double>& Tj, const Velocity& vj,
                                                      const Bias3d& bg, const Bias3d& ba, const Eigen::Vector3d& g,
                                                      const PreIntegratedIMUnBias& preint);

// Both keyframes free, with the biases of keyframe i (gyroscope first).
struct PreintegratedImuBiasPoses {
    const PreIntegratedIMUnBias* preint = nullptr;
    const Eigen::Vector3d* gravity = nullptr;
    double weight = 1.0;
    double dt = 0.0;

    bool operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj, const Velocity& vi,
                    const Velocity& vj, const Bias3d& bg, const Bias3d& ba, Vector9d& r) const;
    void analytical_derivative(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                               const Velocity& vi, const Velocity& vj, const Bias3d& bg, const Bias3d& ba,
                               Matrix96d& JTi, Matrix96d& JTj, Matrix93d& Jvi, Matrix93d& Jvj, Matrix93d& Jbg,
                               Matrix93d& Jba) const;
};

// Keyframe j free; keyframe i's state and biases held fixed.
struct PreintegratedImuBiasPosej {
    const fq::Transform_<double>* pose = nullptr;
    const Velocity* velocity = nullptr;
    const Bias3d* gyro_bias = nullptr;
    const Bias3d* acc_bias = nullptr;
    const PreIntegratedIMUnBias* preint = nullptr;
    const Eigen::Vector3d* gravity = nullptr;
    double weight = 1.0;
    double dt = 0.0;

    bool operator()(const fq::Transform_<double>& Tj, const Velocity& vj, Vector9d& r) const;
    void analytical_derivative(const fq::Transform_<double>& Tj, const Velocity& vj, Matrix96d& JTj,
                               Matrix93d& Jvj) const;
};

// ((b − a) + (d − c)) / sigma, component by component, unguarded.
Eigen::Vector3d bias_error(const Bias3d& a, const Bias3d& b, const Bias3d& c, const Bias3d& d,
                           const Eigen::Vector3d& sigma);

// weight·((walk_j + b_j) − (walk_i + b_i))/σ, both bias blocks free.
struct BiasPoses {
    const Bias3d* walk_i = nullptr;
    const Bias3d* walk_j = nullptr;
    const Eigen::Vector3d* sigma = nullptr;
    double weight = 1.0;

    bool operator()(const Bias3d& bi, const Bias3d& bj, Eigen::Vector3d& r) const;
    void analytical_derivative(const Bias3d& bi, const Bias3d& bj, Eigen::Matrix3d& Ji, Eigen::Matrix3d& Jj) const;
};

// The same with b_j held fixed (`held_bias`), b_i free.
struct BiasPosei {
    const Bias3d* walk_i = nullptr;
    const Bias3d* walk_j = nullptr;
    const Bias3d* held_bias = nullptr;
    const Eigen::Vector3d* sigma = nullptr;
    double weight = 1.0;

    bool operator()(const Bias3d& bi, Eigen::Vector3d& r) const;
    void analytical_derivative(const Bias3d& bi, Eigen::Matrix3d& Ji) const;
};

// The same with b_i held fixed (`held_bias`), b_j free.
struct BiasPosej {
    const Bias3d* walk_i = nullptr;
    const Bias3d* walk_j = nullptr;
    const Bias3d* held_bias = nullptr;
    const Eigen::Vector3d* sigma = nullptr;
    double weight = 1.0;

    bool operator()(const Bias3d& bj, Eigen::Vector3d& r) const;
    void analytical_derivative(const Bias3d& bj, Eigen::Matrix3d& Jj) const;
};

// b plus one normal step per axis (standard deviation sigma_k), from a fresh mt19937 seeded with
// seed (the session's bias-walk stream gives one per step). An axis whose sigma is not positive and
// finite is unchanged.
Bias3d update_bias_with_brownian_motion(const Bias3d& b, const Eigen::Vector3d& sigma, std::uint32_t seed);

// diag(1/v₀, 1/v₁, 1/v₂), unguarded.
Eigen::Matrix3d vector2InvertDiagMatrix(const Eigen::Vector3d& v);
