/*
 * Converts rotations between matrices, rotation vectors, quaternions and Euler angles, and
 * supplies the derivatives and Jacobians that go with them. Exponential and logarithm work on skew
 * matrices and share sinc, which stays finite at angle 0. Raw arrays hold matrices row by row and
 * quaternions as x, y, z, w. No state is kept; the apply and re_orthogonalize functions overwrite
 * their argument.
 */
#include "slam/core/rotation.h"

#include <algorithm>
#include <cmath>

// The tolerance is relative: 1 and 1 + 1e-13 compare equal, since 0.1 <= 1, but 0 equals only 0. A
// NaN compares unequal to everything.
bool fuzzyCompare(double a, double b) { return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b)); }

namespace {

// Takes the root of whichever component is surely not small, then gets the other three by dividing
// by it. The half turn diag(-1, -1, 1) has trace -1, so i = 2, s = 2 and the quaternion is (0, 0,
// 1, 0).
template <typename T>
void rotation_to_quaternion_impl(const T* m, T* q) {
    auto M = [m](int r, int c) { return m[3 * r + c]; };
    const T tr = M(0, 0) + M(1, 1) + M(2, 2);
    if (tr >= T(0)) {
        // With a trace of at least 0, w is at least 0.5, so the division below is well
        // conditioned.
        const T w = T(0.5) * std::sqrt(tr + T(1));
        const T f = T(0.25) / w;
        q[0] = (M(2, 1) - M(1, 2)) * f;
        q[1] = (M(0, 2) - M(2, 0)) * f;
        q[2] = (M(1, 0) - M(0, 1)) * f;
        q[3] = w;
        return;
    }
    // i becomes the index of the largest diagonal entry, which keeps s away from 0; j and k follow
    // it cyclically so that the signs of the differences hold.
    int i = 0;
    if (M(0, 0) < M(1, 1)) i = 1;
    if (M(2, 2) > M(i, i)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const T s = std::sqrt(M(i, i) - M(j, j) - M(k, k) + T(1));
    const T f = T(0.5) / s;
    q[i] = s * T(0.5);
    q[3] = (M(k, j) - M(j, k)) * f;
    q[j] = (M(i, j) + M(j, i)) * f;
    q[k] = (M(i, k) + M(k, i)) * f;
}

}  // namespace

void rotation_to_quaternion_d(const double* m, double* q) { rotation_to_quaternion_impl(m, q); }
void rotation_to_quaternion_f(const float* m, float* q) { rotation_to_quaternion_impl(m, q); }

namespace w {

double sinc(double a) {
    // Below the threshold the series replaces 0/0. The first term it omits, a⁴/120, is there at
    // most about 2.2e-16, the rounding level of a double near 1.
    if (std::abs(a) >= 0.00040283203125) return std::sin(a) / a;
    return 1.0 - a * a / 6.0;
}

Eigen::Matrix3d skew_matrixd(const Eigen::Vector3d& v) { return skew_matrix<double>(v); }

// Reads one entry of each mirrored pair and ignores the rest, so W must already be skew.
Eigen::Vector3d decompose_skew(const Eigen::Matrix3d& W) { return Eigen::Vector3d(W(2, 1), W(0, 2), W(1, 0)); }

Eigen::Matrix3d skew_part(const Eigen::Matrix3d& M) {
    Eigen::Matrix3d S = 0.5 * (M - M.transpose());
    S.diagonal().setZero();
    return S;
}

Eigen::Matrix3d rotation_exp(const Eigen::Matrix3d& W) {
    // 2⁻⁵² under the root keeps the angle away from 0; only the upper entries enter it.
    const double theta = std::sqrt(W(0, 1) * W(0, 1) + W(0, 2) * W(0, 2) + W(1, 2) * W(1, 2) + 2.220446049250313e-16);
    const double A = sinc(theta);
    const double s = sinc(theta * 0.5);
    // Equals (1 − cos θ)/θ² by the half-angle identity, without the cancellation of 1 − cos θ at
    // small angles.
    const double B = 0.5 * s * s;
    return Eigen::Matrix3d::Identity() + A * W + B * (W * W);
}

namespace {

// Near π the arccos form divides the skew part, itself near 0, by sin θ: the result loses all
// precision and at θ = π it is 0. There the axis comes from the symmetric part
// R + Rᵀ − 2 cos θ·I = 2(1 − cos θ)·a·aᵀ, whose column of largest diagonal is the best conditioned,
// its sign from the skew part 2 sin θ·[a]×, and the angle from atan2, exact on the whole range.
Eigen::Matrix3d log_near_pi(const Eigen::Matrix3d& R) {
    const double c = (R.trace() - 1.0) * 0.5;
    const Eigen::Vector3d v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    // v has length 2 sin θ and c is cos θ, so atan2 receives the sine and cosine of the same
    // angle.
    const double theta = std::atan2(0.5 * v.norm(), c);
    // For R = diag(-1, -1, 1), c is -1 and B is diag(0, 0, 4): column 2 gives the axis (0, 0, 1)
    // and the angle is π.
    const Eigen::Matrix3d B = R + R.transpose() - 2.0 * c * Eigen::Matrix3d::Identity();
    int i = 0;
    B.diagonal().maxCoeff(&i);
    Eigen::Vector3d axis = B.col(i).normalized();
    // At exactly π v is zero and the sign stays as found; both signs then describe the same
    // rotation.
    if (axis.dot(v) < 0.0) axis = -axis;
    const Eigen::Vector3d w = theta * axis;
    Eigen::Matrix3d L;
    L << 0.0, -w.z(), w.y(), w.z(), 0.0, -w.x(), -w.y(), w.x(), 0.0;
    return L;
}

Eigen::Matrix3d log_clamped(const Eigen::Matrix3d& R, double upper) {
    // 1 + trace = 2(1 + cos θ) ≈ (π − θ)²: below 1e-4 the angle is within 0.01 of π.
    if (1.0 + R(0, 0) + R(1, 1) + R(2, 2) < 1e-4) return log_near_pi(R);
    double c = (R(0, 0) + R(1, 1) + R(2, 2) - 1.0) * 0.5;
    // Rounding can push the cosine slightly past 1, where acos would return NaN.
    c = std::max(-1.0, std::min(upper, c));
    const double theta = std::acos(c);
    const double k = 0.5 / sinc(theta);
    Eigen::Matrix3d L = k * (R - R.transpose());
    L.diagonal().setZero();
    return L;
}

}  // namespace

Eigen::Matrix3d rotation_log(const Eigen::Matrix3d& R) { return log_clamped(R, 1.0); }
// The bound just below 1 keeps the angle at about 2e-8 or more; for the identity R − Rᵀ is still
// zero, and so is the result.
Eigen::Matrix3d accurate_rotation_log(const Eigen::Matrix3d& R) { return log_clamped(R, 0.9999999999999998); }

Eigen::Matrix3f rotation_logf(const Eigen::Matrix3f& R) {
    float c = (R(2, 2) + R(1, 1) + R(0, 0) - 1.0f) * 0.5f;
    c = std::max(-1.0f, std::min(0.99999988f, c));
    const float theta = std::acos(c);
    float s;
    // At this threshold the omitted term θ⁴/120 is about 1.2e-7, the spacing of floats just above
    // 1.
    if (std::abs(static_cast<double>(theta)) >= 0.061318489909172054) s = std::sin(theta) / theta;
    else s = 1.0f - theta * theta / 6.0f;
    const float k = 0.5f / s;
    Eigen::Matrix3f L = k * (R - R.transpose());
    L.diagonal().setZero();
    return L;
}

// First-order form of apply_rotation, for small v only: each call stretches R slightly. A v of
// 0.01 about z lengthens the first column to about 1.00005, so repeated updates need
// re_orthogonalize.
void apply_small_rotation(Eigen::Matrix3d& R, const Eigen::Vector3d& v) {
    R = R * (Eigen::Matrix3d::Identity() + skew_matrixd(v));
}

// Multiplying on the right means that v is a rotation vector in the body frame when R maps body to
// world.
void apply_rotation(Eigen::Matrix3d& R, const Eigen::Vector3d& v) { R = R * rotation_exp(skew_matrixd(v)); }

Eigen::Matrix3d rotx(double a) {
    const double c = std::cos(a), s = std::sin(a);
    Eigen::Matrix3d m;
    m << 1, 0, 0, 0, c, -s, 0, s, c;
    return m;
}

Eigen::Matrix3d roty(double a) {
    const double c = std::cos(a), s = std::sin(a);
    Eigen::Matrix3d m;
    m << c, 0, s, 0, 1, 0, -s, 0, c;
    return m;
}

Eigen::Matrix3d rotz(double a) {
    const double c = std::cos(a), s = std::sin(a);
    Eigen::Matrix3d m;
    m << c, -s, 0, s, c, 0, 0, 0, 1;
    return m;
}

// Applied to a vector, the turn about z acts first, then x, then y. rotation_to_euler recovers a,
// b and c in this same order.
Eigen::Matrix3d rot(double a, double b, double c) { return roty(b) * rotx(a) * rotz(c); }

Eigen::Matrix3d to_rotation(double x, double y, double z) { return rotation_exp(skew_matrixd(Eigen::Vector3d(x, y, z))); }

// Entry-by-entry derivative of rotx: the constant 1 becomes 0, so the result is not a rotation.
Eigen::Matrix3d drotx(double a) {
    const double c = std::cos(a), s = std::sin(a);
    Eigen::Matrix3d m;
    m << 0, 0, 0, 0, -s, -c, 0, c, -s;
    return m;
}

Eigen::Matrix3d droty(double a) {
    const double c = std::cos(a), s = std::sin(a);
    Eigen::Matrix3d m;
    m << -s, 0, c, 0, 0, 0, -c, 0, -s;
    return m;
}

Eigen::Matrix3d drotz(double a) {
    const double c = std::cos(a), s = std::sin(a);
    Eigen::Matrix3d m;
    m << -s, -c, 0, c, -s, 0, 0, 0, 0;
    return m;
}

// Product rule on rot(a, b, c): each output replaces one factor by its derivative and leaves the
// order of the factors unchanged.
void drot(double a, double b, double c, Eigen::Matrix3d& Da, Eigen::Matrix3d& Db, Eigen::Matrix3d& Dc) {
    const Eigen::Matrix3d Rx = rotx(a), Ry = roty(b), Rz = rotz(c);
    Da = Ry * drotx(a) * Rz;
    Db = droty(b) * Rx * Rz;
    Dc = Ry * Rx * drotz(c);
}

// q must have unit length, as nothing is normalised here. (0, 0, 1, 0) gives diag(-1, -1, 1).
void quaternion_to_rotation(const double* q, double* m) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - z * w);
    m[2] = 2 * (x * z + y * w);
    m[3] = 2 * (x * y + z * w);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - x * w);
    m[6] = 2 * (x * z - y * w);
    m[7] = 2 * (y * z + x * w);
    m[8] = 1 - 2 * (x * x + y * y);
}

void rotation_to_quaternion(const double* m, double* q) { rotation_to_quaternion_d(m, q); }
void rotation_to_quaternion(const float* m, float* q) { rotation_to_quaternion_f(m, q); }

// Inverts M = rotz(psi)·roty(theta)·rotx(phi), whose last row is (−sin θ, cos θ sin φ, cos θ cos
// φ). Dividing by the positive cosine leaves the atan2 angles unchanged.
Eigen::Vector3d rotation_to_eulerZYX(Eigen::Matrix3d M) {
    double phi, theta, psi;
    if (std::abs(M(2, 0)) < 1.0) {
        theta = -std::asin(M(2, 0));
        const double c = std::cos(theta);
        phi = std::atan2(M(2, 1) / c, M(2, 2) / c);
        psi = std::atan2(M(1, 0) / c, M(0, 0) / c);
    } else {
        // Gimbal lock (or a NaN entry): the heading is folded into φ.
        psi = 0.0;
        // The test on < -1 catches entries that rounding has carried further than the relative
        // tolerance allows.
        if (fuzzyCompare(M(2, 0), -1.0) || M(2, 0) < -1.0) {
            theta = M_PI / 2;
            phi = std::atan2(M(0, 1), M(0, 2));
        } else {
            theta = -M_PI / 2;
            phi = std::atan2(-M(0, 1), -M(0, 2));
        }
    }
    return Eigen::Vector3d(phi, theta, psi);
}

Eigen::Vector3d rotation_to_euler(Eigen::Matrix3d M) {
    double alpha, beta, gamma;
    if (std::abs(M(1, 2)) < 1.0) {
        alpha = -std::asin(M(1, 2));
        const double c = std::cos(alpha);
        beta = std::atan2(M(0, 2) / c, M(2, 2) / c);
        gamma = std::atan2(M(1, 0) / c, M(1, 1) / c);
    } else {
        // With M(1,2) at ±1 the turns about y and z share one axis and cannot be told apart, so
        // gamma takes the whole turn.
        beta = 0.0;
        gamma = std::atan2(-M(0, 1), M(0, 0));
        alpha = (fuzzyCompare(M(1, 2), -1.0) || M(1, 2) < -1.0) ? M_PI / 2 : -M_PI / 2;
    }
    return Eigen::Vector3d(alpha, beta, gamma);
}

// The angle beta of rotation_to_euler less a quarter turn, not wrapped: the result runs from −3π/2
// to π/2, and the identity gives −π/2. At gimbal lock beta counts as 0.
double rotation_to_cap(const Eigen::Matrix3d& M) {
    if (std::abs(M(1, 2)) < 1.0) {
        const double c = std::cos(-std::asin(M(1, 2)));
        return std::atan2(M(0, 2) / c, M(2, 2) / c) - M_PI / 2;
    }
    return -M_PI / 2;
}

// Rebuilding from three angles yields a rotation up to rounding. Away from gimbal lock only the
// first column and last row of M enter, so errors elsewhere are discarded rather than averaged.
Eigen::Matrix3d orthogonalize(const Eigen::Matrix3d& M) {
    const Eigen::Vector3d a = rotation_to_eulerZYX(M);
    return rotz(a(2)) * roty(a(1)) * rotx(a(0));
}

void re_orthogonalize(Eigen::Matrix3d& M) { M = orthogonalize(M); }

void re_orthogonalize(Eigen::Matrix3f& M) { M = orthogonalize(M.cast<double>()).cast<float>(); }

}  // namespace w

// SO(3) Jacobians of the inertial code.
namespace w {

Eigen::Matrix3d right_jacob(const Eigen::Vector3d& phi) {
    // The added 2⁻⁵² keeps the divisions finite at phi = 0, where K is zero and the identity
    // results.
    const double theta2 = phi.squaredNorm() + 2.220446049250313e-16;
    const double theta = std::sqrt(theta2);
    const Eigen::Matrix3d K = skew_matrixd(phi);
    return Eigen::Matrix3d::Identity() - ((1.0 - std::cos(theta)) / theta2) * K +
           ((theta - std::sin(theta)) / theta2 / theta) * (K * K);
}

Eigen::Matrix3d inverse_right_jacob(const Eigen::Vector3d& phi) {
    constexpr double eps = 2.220446049250313e-16;
    const double theta2 = phi.squaredNorm() + eps;
    const double theta = std::sqrt(theta2);
    Eigen::Matrix3d J = Eigen::Matrix3d::Identity();
    // Taken when |phi| is at most about 1.5e-14. The K² factor below is a difference of two terms
    // near 1/θ², which cancel almost entirely at small angles.
    if (fuzzyCompare(theta2, eps)) return J;
    const Eigen::Matrix3d K = skew_matrixd(phi);
    J += 0.5 * K + (1.0 / theta2 - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta))) * (K * K);
    return J;
}

Eigen::Matrix3f inverse_right_jacobf(const Eigen::Vector3f& phi) {
    constexpr float eps = 1.1920928955078125e-7f;  // FLT_EPSILON, 2⁻²³
    const float theta2 = ((phi[2] * phi[2] + phi[1] * phi[1]) + phi[0] * phi[0]) + eps;
    const float theta = std::sqrt(theta2);
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    Eigen::Matrix3f J = Eigen::Matrix3f::Identity();
    // Exact equality is intended: it holds once |phi|² is lost when added to eps, for |phi| up to
    // about 8e-8.
    if (theta2 == eps) return J;
    // Combined in double because two large, nearly equal terms are subtracted at small angles.
    const double beta = 1.0 / double(theta2) - ((double(c) + 1.0) * 0.5 / double(theta)) / double(s);
    const Eigen::Matrix3f K = skew_matrix<float>(phi);
    J += 0.5f * K + static_cast<float>(beta) * (K * K);
    return J;
}

}  // namespace w
