// Rotation algebra of the SLAM library: skew matrices, exponential and logarithm maps, elementary
// rotations and their derivatives, quaternion and Euler conversions, re-orthonormalisation.
#pragma once

#include <Eigen/Core>

#include <cmath>

// |a − b|·1e12 ≤ min(|a|, |b|): equality up to relative rounding (0 equals only 0).
bool fuzzyCompare(double a, double b);

// Quaternion kernels: m holds nine values in row order, q is (x, y, z, w). The sign of q is not
// normalised.
void rotation_to_quaternion_d(const double* m, double* q);
void rotation_to_quaternion_f(const float* m, float* q);

namespace w {

// sin(a)/a, replaced by its series 1 − a²/6 below |a| = 0.00040283203125.
double sinc(double a);

// [v]×, so that [v]×·u = v × u.
Eigen::Matrix3d skew_matrixd(const Eigen::Vector3d& v);
template <typename T>
Eigen::Matrix<T, 3, 3> skew_matrix(const Eigen::Matrix<T, 3, 1>& v) {
    Eigen::Matrix<T, 3, 3> m;
    m << T(0), -v.z(), v.y(), v.z(), T(0), -v.x(), -v.y(), v.x(), T(0);
    return m;
}
// vee(W) = (W21, W02, W10); the opposite entries are not read.
Eigen::Vector3d decompose_skew(const Eigen::Matrix3d& W);
// (M − Mᵀ)/2.
Eigen::Matrix3d skew_part(const Eigen::Matrix3d& M);

// Rotation of the skew matrix W (Rodrigues); the angle never reaches 0 so nothing divides by 0.
Eigen::Matrix3d rotation_exp(const Eigen::Matrix3d& W);
// Skew matrix of the rotation R, cosine clamped to [−1, 1]; its vector has norm at most π and
// its exponential is R for every rotation, angles of π included.
Eigen::Matrix3d rotation_log(const Eigen::Matrix3d& R);
// As rotation_log with the cosine clamped to [−1, 1 − 2⁻⁵²], so the angle is never 0.
Eigen::Matrix3d accurate_rotation_log(const Eigen::Matrix3d& R);
Eigen::Matrix3f rotation_logf(const Eigen::Matrix3f& R);

// R ← R·(I + [v]×), first order, not re-orthonormalised.
void apply_small_rotation(Eigen::Matrix3d& R, const Eigen::Vector3d& v);
// R ← R·exp([v]×): the increment acts in R's own frame.
void apply_rotation(Eigen::Matrix3d& R, const Eigen::Vector3d& v);

Eigen::Matrix3d rotx(double a);
Eigen::Matrix3d roty(double a);
Eigen::Matrix3d rotz(double a);
// roty(b)·rotx(a)·rotz(c): a about x (pitch), b about y (yaw), c about z (roll).
Eigen::Matrix3d rot(double a, double b, double c);
Eigen::Matrix3d to_rotation(double x, double y, double z);
Eigen::Matrix3d drotx(double a);
Eigen::Matrix3d droty(double a);
Eigen::Matrix3d drotz(double a);
void drot(double a, double b, double c, Eigen::Matrix3d& Da, Eigen::Matrix3d& Db, Eigen::Matrix3d& Dc);

// q = (x, y, z, w), m nine values in row order; q is not normalised.
void quaternion_to_rotation(const double* q, double* m);
void rotation_to_quaternion(const double* m, double* q);
void rotation_to_quaternion(const float* m, float* q);

// (φ, θ, ψ) with M = rotz(ψ)·roty(θ)·rotx(φ).
Eigen::Vector3d rotation_to_eulerZYX(Eigen::Matrix3d M);
// (α, β, γ) with M = roty(β)·rotx(α)·rotz(γ): pitch, yaw, roll.
Eigen::Vector3d rotation_to_euler(Eigen::Matrix3d M);
// Heading: the yaw β − π/2.
double rotation_to_cap(const Eigen::Matrix3d& M);
// Rotation rebuilt from the ZYX angles of M: keeps heading and tilt, discards the rest.
Eigen::Matrix3d orthogonalize(const Eigen::Matrix3d& M);
void re_orthogonalize(Eigen::Matrix3d& M);
void re_orthogonalize(Eigen::Matrix3f& M);

}  // namespace w

namespace APp {
inline Eigen::Matrix3d skew_matrix(const Eigen::Vector3d& v) { return w::skew_matrixd(v); }
}  // namespace APp

// SO(3) kernels of the inertial code: the exponential on raw column-major arrays and the right
// Jacobian of the exponential with its inverse.
namespace w {

// R = I + p·[k]× + q·[k]×², nine values column by column.
template <typename T>
void rodrigues(const T* k, T p, T q, T* R) {
    const T xx = k[0] * k[0], yy = k[1] * k[1], zz = k[2] * k[2];
    const T xy = k[0] * k[1], xz = k[0] * k[2], yz = k[1] * k[2];
    R[0] = T(1) - q * (yy + zz);
    R[1] = p * k[2] + q * xy;
    R[2] = q * xz - p * k[1];
    R[3] = q * xy - p * k[2];
    R[4] = T(1) - q * (xx + zz);
    R[5] = p * k[0] + q * yz;
    R[6] = p * k[1] + q * xz;
    R[7] = q * yz - p * k[0];
    R[8] = T(1) - q * (xx + yy);
}

// Exp(φ) into nine column-major values. 2⁻⁵² under the root keeps θ positive, and (1 − cos θ)/θ²
// is formed as ½·sinc²(θ/2), free of cancellation.
template <typename T>
void rotation_exp(const T* phi, T* R) {
    using std::sin;
    using std::sqrt;
    const auto sinc_t = [](T u) {
        const T a = u < T(0) ? -u : u;
        return a >= T(0.00040283203125) ? sin(u) / u : T(1) - u * u / T(6);
    };
    const T theta = sqrt(phi[0] * phi[0] + phi[1] * phi[1] + phi[2] * phi[2] + T(2.220446049250313e-16));
    const T p = sinc_t(theta);
    const T h = sinc_t(theta / T(2));
    rodrigues(phi, p, T(0.5) * h * h, R);
}

// Jr(φ) = I − (1 − cos θ)/θ²·[φ]× + (θ − sin θ)/θ³·[φ]×², θ² = |φ|² + 2⁻⁵².
Eigen::Matrix3d right_jacob(const Eigen::Vector3d& phi);
// Jr⁻¹(φ) = I + ½[φ]× + (1/θ² − (1 + cos θ)/(2θ sin θ))·[φ]×²; exactly I when φ is zero to
// working precision, with no series for small nonzero angles.
Eigen::Matrix3d inverse_right_jacob(const Eigen::Vector3d& phi);
// The same in float: θ² = ((φ₃² + φ₂²) + φ₁²) + FLT_EPSILON summed in float, θ, sin θ and cos θ
// in float, the coefficient of [φ]×² evaluated in double from them. Exactly I when θ² equals
// FLT_EPSILON (φ = 0, or |φ|² at most 2⁻⁴⁷).
Eigen::Matrix3f inverse_right_jacobf(const Eigen::Vector3f& phi);

}  // namespace w
