// Finite-difference kinematics over three consecutive single-precision body poses A, B, C (times
// t_A < t_B < t_C) and the residuals built on them: the IMU residual LastChanceError0/
// LastChanceError (the accelerometer and gyroscope reading at B) and the velocity residual
// LastChanceErrorVelocity0/LastChanceErrorVelocity, on the least-squares solver's pose blocks.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/lma/functor.h"

#include <Eigen/Core>

#include <array>

// (p1 − p0)/float(t1 − t0), the time difference taken in double.
Eigen::Vector3f fqworld_velocity(const Eigen::Vector3f& p0, const Eigen::Vector3f& p1, double t0, double t1);
// ((p2 − p1)/float(t2 − t1) − (p1 − p0)/float(t1 − t0))/float(t2 − t1): the change of the two
// interval velocities divided by the later interval, not by the mean of the two.
Eigen::Vector3f fqworld_acceleration(const Eigen::Vector3f& p0, const Eigen::Vector3f& p1, const Eigen::Vector3f& p2,
                                     double t0, double t1, double t2);

// The shaping of the IMU residual (e_a, e_g): a component c with |c| > τ (τ = 0.002 for the
// accelerometer, 0.004 for the gyroscope, single-precision constants) becomes
// c·(1 + (κ(|c| − τ))²), κ = 5 and 2, the factor in double, and its flag is set; the others are
// left and their flags cleared.
Eigen::Matrix<float, 6, 1> shape_inertial_error(const Eigen::Matrix<float, 6, 1>& e, std::array<bool, 6>& shaped);

// C refined, A and B fixed; the sample is the one taken at t_B, its biases removed by the builder.
// Gravity lies along the world's +y. Every evaluation writes a trace line on standard output
// (" error before ", the norm, "; ", " after  ", the shaped norm, " // ", per component its flag in
// red (1) or green (0), " diff " and the shaped minus unshaped components). The residual is
// 20·shape(e_a, e_g), always valid: equal times or G = 0 make it non-finite, which the solver
// reports as its NaN error.
struct LastChanceError0 {
    static constexpr lma::Difference difference = lma::Difference::Central;
    using Vec6 = Eigen::Matrix<float, 6, 1>;

    const fq::Transform_<float>* pose_a = nullptr;
    const fq::Transform_<float>* pose_b = nullptr;
    double t_a = 0.0, t_b = 0.0, t_c = 0.0;
    const ImuData* imu = nullptr;
    double gravity = 0.0;
    double unused_1 = 0.0, unused_2 = 0.0;  // carried, never read

    LastChanceError0(const fq::Transform_<float>& a, const fq::Transform_<float>& b, double ta, double tb, double tc,
                     const ImuData& sample, double g, double d1, double d2)
        : pose_a(&a), pose_b(&b), t_a(ta), t_b(tb), t_c(tc), imu(&sample), gravity(g), unused_1(d1), unused_2(d2) {}

    bool operator()(const fq::Transform_<float>& C, Vec6& r) const;
    // R_Bᵀ(a/G − (0, 1, 0)), a = (v_BC − v_AB)/h2: the accelerometer reading predicted at B in
    // units of G.
    Eigen::Vector3f linear_acceleration(const fq::Transform_<float>& C) const;
    // vee(log(M1ᵀ M2))/D: M1, M2 the rotations halfway along each interval, D the time between the
    // interval midpoints; the body rate at B in rad/s.
    Eigen::Vector3f angular_velocity(const fq::Transform_<float>& C) const;
};

// The same with B a block too: the blocks are (B, C).
struct LastChanceError {
    static constexpr lma::Difference difference = lma::Difference::Central;
    using Vec6 = Eigen::Matrix<float, 6, 1>;

    const fq::Transform_<float>* pose_a = nullptr;
    double t_a = 0.0, t_b = 0.0, t_c = 0.0;
    const ImuData* imu = nullptr;
    double gravity = 0.0;
    double unused_1 = 0.0, unused_2 = 0.0;

    LastChanceError(const fq::Transform_<float>& a, double ta, double tb, double tc, const ImuData& sample, double g,
                    double d1, double d2)
        : pose_a(&a), t_a(ta), t_b(tb), t_c(tc), imu(&sample), gravity(g), unused_1(d1), unused_2(d2) {}

    bool operator()(const fq::Transform_<float>& B, const fq::Transform_<float>& C, Vec6& r) const;
    Eigen::Vector3f linear_acceleration(const fq::Transform_<float>& B, const fq::Transform_<float>& C) const;
    Eigen::Vector3f angular_velocity(const fq::Transform_<float>& B, const fq::Transform_<float>& C) const;

private:
    LastChanceError0 at(const fq::Transform_<float>& B) const {
        return LastChanceError0(*pose_a, B, t_a, t_b, t_c, *imu, gravity, unused_1, unused_2);
    }
};

// C refined: float(w)·(v_B − float(s)·v_ref), v_B the mean of the two interval velocities.
// Weight 0 gives (0, 0, 0), invalid.
struct LastChanceErrorVelocity0 {
    static constexpr lma::Difference difference = lma::Difference::Central;

    const fq::Transform_<float>* pose_a = nullptr;
    const fq::Transform_<float>* pose_b = nullptr;
    const Eigen::Vector3f* velocity = nullptr;
    double t_a = 0.0, t_b = 0.0, t_c = 0.0;
    double weight = 0.0;
    double scale = 1.0;

    bool operator()(const fq::Transform_<float>& C, Eigen::Vector3f& r) const;
    // 0.5·((p_B − p_A)/float(t_B − t_A) + (p_C − p_B)/float(t_C − t_B)).
    Eigen::Vector3f get_velocity(const fq::Transform_<float>& C) const;
};

// The same with B a block too: the blocks are (B, C).
struct LastChanceErrorVelocity {
    static constexpr lma::Difference difference = lma::Difference::Central;

    const fq::Transform_<float>* pose_a = nullptr;
    const Eigen::Vector3f* velocity = nullptr;
    double t_a = 0.0, t_b = 0.0, t_c = 0.0;
    double weight = 0.0;
    double scale = 1.0;

    LastChanceErrorVelocity(const fq::Transform_<float>& a, const Eigen::Vector3f& v_ref, double ta, double tb,
                            double tc, double w, double s)
        : pose_a(&a), velocity(&v_ref), t_a(ta), t_b(tb), t_c(tc), weight(w), scale(s) {}

    bool operator()(const fq::Transform_<float>& B, const fq::Transform_<float>& C, Eigen::Vector3f& r) const;
    Eigen::Vector3f get_velocity(const fq::Transform_<float>& B, const fq::Transform_<float>& C) const;

private:
    LastChanceErrorVelocity0 at(const fq::Transform_<float>& B) const {
        return LastChanceErrorVelocity0{pose_a, &B, velocity, t_a, t_b, t_c, weight, scale};
    }
};
