// The gravity direction as a parameter block of the window adjustments, and the inertial factors
// that read gravity from it: every IMU factor's residual depends on g through the predicted
// velocity and position increments. The block has two degrees of freedom, rotations about the map
// frame's horizontal axes x and z (gravity points along +y in the map frame until estimated); a
// rotation about the vertical leaves g unchanged and is not a degree of freedom.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/adapters.h"
#include "slam/lma/type_name.h"
#include "slam/preintegration/imu_bias_factors.h"
#include "slam/preintegration/imu_factors.h"

#include <Eigen/Core>

#include <string_view>

using Matrix92d = Eigen::Matrix<double, 9, 2>;

// g = norm · R · (0, 1, 0). The solver's step (a, b) turns R by Exp(a·x̂ + b·ẑ) on the left, in the
// map frame.
struct GravityDirection {
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    double norm = 9.80665;

    GravityDirection() = default;
    // The smallest rotation taking (0, 1, 0) to the direction of `direction` (the vertical when it
    // is zero or not finite).
    GravityDirection(const Eigen::Vector3d& direction, double norm);

    Eigen::Vector3d direction() const { return R.col(1); }
    Eigen::Vector3d vector() const { return norm * R.col(1); }
    // ∂g/∂(a, b) at the current R.
    Eigen::Matrix<double, 3, 2> d_vector() const;

    void apply_increment(const double* d);
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        static_assert(K >= 0 && K < 2);
        double d[2] = {0.0, 0.0};
        d[K] = h;
        apply_increment(d);
    }
};

template <>
struct lma::Size<GravityDirection> {
    static constexpr int value = 2;
};
template <>
struct ttt::TypeName<GravityDirection> {
    static constexpr std::string_view value = "GravityDirection (2dof)";
};

// The whitened IMU error's derivative with respect to the gravity block, from the derivatives of
// the same error with respect to keyframe j's velocity (Jvj) and position (Jpj): g enters the
// predicted increments as −Rᵢᵀg·dt (velocity) and −½Rᵢᵀg·dt² (position), where vⱼ and pⱼ enter
// as Rᵢᵀvⱼ and Rᵢᵀpⱼ.
Matrix92d gravity_jacobian(const Matrix93d& Jvj, const Matrix93d& Jpj, const GravityDirection& G, double dt);

// The two bias-aware increment factors, their `gravity` pointer replaced by the block.
struct GravityImuBiasPoses {
    PreintegratedImuBiasPoses base;
    bool operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj, const Velocity& vi,
                    const Velocity& vj, const Bias3d& bg, const Bias3d& ba, const GravityDirection& G,
                    Vector9d& r) const;
    void analytical_derivative(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                               const Velocity& vi, const Velocity& vj, const Bias3d& bg, const Bias3d& ba,
                               const GravityDirection& G, Matrix96d& JTi, Matrix96d& JTj, Matrix93d& Jvi,
                               Matrix93d& Jvj, Matrix93d& Jbg, Matrix93d& Jba, Matrix92d& JG) const;
};

struct GravityImuBiasPosej {
    PreintegratedImuBiasPosej base;
    bool operator()(const fq::Transform_<double>& Tj, const Velocity& vj, const GravityDirection& G,
                    Vector9d& r) const;
    void analytical_derivative(const fq::Transform_<double>& Tj, const Velocity& vj, const GravityDirection& G,
                               Matrix96d& JTj, Matrix93d& Jvj, Matrix92d& JG) const;
};

// What earlier windows knew of the direction: r = S·A⁻¹·h(u − u₀), u the block's unit direction, u₀
// the prior one, h() the horizontal (x, z) components, A = h(∂u/∂(a, b)) at u₀ (so that A⁻¹·h(u − u₀)
// is the step from u₀ to first order) and S an upper square root of the prior's information.
struct GravityPrior {
    Eigen::Vector3d direction = Eigen::Vector3d::UnitY();
    Eigen::Matrix2d A_inverse = Eigen::Matrix2d::Identity();
    Eigen::Matrix2d S = Eigen::Matrix2d::Zero();

    // From the prior direction and its information (symmetric, positive semi-definite).
    GravityPrior(const Eigen::Vector3d& direction, const Eigen::Matrix2d& information);
    bool operator()(const GravityDirection& G, Eigen::Vector2d& r) const;
    void analytical_derivative(const GravityDirection& G, Eigen::Matrix2d& J) const;
};
