/*
 * Computes the residuals that tie a pose under refinement to a previous state and an expected
 * motion. Each functor writes its residual and returns whether it is valid, so a caller has to
 * look at the return value before using the numbers.
 */
#include "slam/localisation/pose_priors.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/preintegration/imu_factors.h"

bool ErrorVelocity::operator()(const fq::Transform_<float>& T, Vec6& r) const {
    // The times are subtracted in double before narrowing: near 100000 s adjacent floats lie about
    // 0.008 s apart, too coarse for frame intervals.
    const float dt = static_cast<float>(current_time - previous_time);
    r.head<3>() = weight * ((T.t - previous->t) / dt - velocity);
    r.tail<3>() = weight * w::rotation_residual(T.R, expected_rotation);
    return current_time - previous_time > 0.0;
}

void ErrorVelocity::analytical_derivative(const fq::Transform_<float>& T, Mat66& J) const {
    J.setZero();
    const float dt = static_cast<float>(current_time - previous_time);
    // With weight 20 and dt 0.05 s each diagonal entry is 400.
    for (int k = 0; k < 3; ++k) J(k, k) = weight / dt;
    const Eigen::Vector3f phi = w::rotation_residual(T.R, expected_rotation);
    // R_T ← R_T·Exp(δ) turns R_Tᵀ R_ref into Exp(−δ)·Exp(φ), whose logarithm moves by −Jl⁻¹(φ)·δ.
    J.bottomRightCorner<3, 3>() = -weight * w::inverse_right_jacobf(-phi);
}

bool ErrorVelocity2::operator()(const fq::Transform_<float>& T, Eigen::Vector3f& r) const {
    const float dt = static_cast<float>(time - previous->time);
    // A displacement of 1 over 0.5 s against an expected velocity of 1 gives (2 - 1) / 50 = 0.02.
    for (int j = 0; j < 3; ++j)
        r[j] = ((T.t[j] - static_cast<float>(previous->t[j])) / dt - static_cast<float>(velocity[j])) / 50.0f;
    return time - previous->time > 0.0;
}

bool ErrorPreInt::operator()(const fq::Transform_<float>& T, Vec9& r) const {
    const w::PoseT current(T.cast<double>(), time);
    const Vector9d e = relative_preintegrated_imu_motion_error(*previous, *previous_velocity, current,
                                                               *current_velocity, Eigen::Vector3d(0.0, gravity, 0.0),
                                                               *preintegration);
    for (int i = 0; i < 9; ++i) r[i] = static_cast<float>(e[i]) / 50.0f;
    // One non-finite component would make the whole problem's cost NaN.
    return r.allFinite();
}
