// The 3-degree-of-freedom parameter blocks of the inertial optimisations: `Velocity` (world frame,
// m/s) and `Bias3d` (one IMU bias), both corrected additively by the least-squares solver.
#pragma once

#include "slam/lma/adapters.h"
#include "slam/lma/type_name.h"

#include <Eigen/Core>

#include <string_view>

namespace detail_preint {

// A 3-vector of double with Eigen's arithmetic, zero when default-built, built from any 3-vector
// expression; the solver moves it by additive steps.
template <class Tag>
struct Vector3Block : Eigen::Vector3d {
    Vector3Block() : Eigen::Vector3d(Eigen::Vector3d::Zero()) {}
    Vector3Block(double x, double y, double z) : Eigen::Vector3d(x, y, z) {}
    template <typename D>
    Vector3Block(const Eigen::MatrixBase<D>& other) : Eigen::Vector3d(other) {}
    template <typename D>
    Vector3Block& operator=(const Eigen::MatrixBase<D>& other) {
        Eigen::Vector3d::operator=(other);
        return *this;
    }

    void apply_increment(const double* d) {
        (*this)[0] += d[0];
        (*this)[1] += d[1];
        (*this)[2] += d[2];
    }
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        static_assert(K >= 0 && K < 3);
        (*this)[K] += h;
    }
};

struct VelocityTag {};
struct BiasTag {};

}  // namespace detail_preint

// Velocity of the body in the world frame (m/s).
struct Velocity : detail_preint::Vector3Block<detail_preint::VelocityTag> {
    using Vector3Block::Vector3Block;
    using Vector3Block::operator=;
};

// One IMU bias, per sensor axis: gyroscope (rad/s) or accelerometer (m/s², after scaling by |g|).
struct Bias3d : detail_preint::Vector3Block<detail_preint::BiasTag> {
    using Vector3Block::Vector3Block;
    using Vector3Block::operator=;
};

static_assert(sizeof(Velocity) == 3 * sizeof(double));
static_assert(sizeof(Bias3d) == 3 * sizeof(double));

template <>
struct lma::Size<Velocity> {
    static constexpr int value = 3;
};
template <>
struct lma::Size<Bias3d> {
    static constexpr int value = 3;
};

template <>
struct ttt::TypeName<Velocity> {
    static constexpr std::string_view value = "Velocity (3dof)";
};
template <>
struct ttt::TypeName<Bias3d> {
    static constexpr std::string_view value = "Bias3d (3dof)";
};
