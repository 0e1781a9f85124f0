// Rotation algebra on row-major nine-value arrays, written once over the value type and
// instantiated for float and double.
#include <wq/rotation.h>

#include "slam/core/rotation.h"

#include <algorithm>
#include <cmath>

namespace wq {
namespace {

// The threshold keeps a = 0 out of the division: sinc(0) takes the series and gives exactly 1.
// Below it the first two series terms are enough, since the next one is of order a⁴. The sign of a
// does not matter, because both forms are even.
template <typename T>
T sinc(T a) {
    if (std::abs(a) >= T(0.00040283203125)) return std::sin(a) / a;
    return T(1) - a * a / T(6);
}

template <typename T>
Matrix3<T> identity() {
    return {T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1)};
}

// Row-major product A·B. The result is built in a matrix of its own, so callers such as integrate
// may assign it back to one of the operands.
template <typename T>
Matrix3<T> multiply(const Matrix3<T>& A, const Matrix3<T>& B) {
    Matrix3<T> C{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            C[3 * r + c] = A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
    return C;
}

template <typename T>
Matrix3<T> transposed(const Matrix3<T>& M) {
    return {M[0], M[3], M[6], M[1], M[4], M[7], M[2], M[5], M[8]};
}

// The matrix S with S·x = v × x. Its layout fixes the signs that from_skew_matrix undoes: S[5] =
// −v[0], S[2] = v[1], S[1] = −v[2].
template <typename T>
Matrix3<T> skew(const Vector3<T>& v) {
    return {T(0), -v[2], v[1], v[2], T(0), -v[0], -v[1], v[0], T(0)};
}

template <typename T>
Vector3<T> cross(const Vector3<T>& a, const Vector3<T>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Rodrigues' formula, E = I + a·S + b·S², with a = sin θ/θ and b = (1 − cos θ)/θ². S must be
// skew-symmetric, as θ is read from the upper triangle alone.
template <typename T>
Matrix3<T> expOfSkew(const Matrix3<T>& S) {
    // The small constant under the root keeps θ above zero, so a zero S gives the identity without
    // a special case.
    const T theta = std::sqrt(S[1] * S[1] + S[2] * S[2] + S[5] * S[5] + T(2.220446049250313e-16));
    const T a = sinc(theta);
    const T half = sinc(theta / T(2));
    // Uses (1 − cos θ)/θ² = ½·sinc²(θ/2). The direct form would subtract two nearly equal numbers
    // at small angles and lose its digits.
    const T b = T(0.5) * half * half;
    const Matrix3<T> S2 = multiply(S, S);
    Matrix3<T> E = identity<T>();
    for (int i = 0; i < 9; ++i) E[i] += a * S[i] + b * S2[i];
    return E;
}

// Inverse of expOfSkew: L = (R − Rᵀ)·θ/(2 sin θ), with θ taken from the trace. For a quarter turn
// about z the trace is 1, so c = 0, θ = π/2 and scale = π/4; R[3] − R[1] = 2 then gives L[3] =
// π/2.
template <typename T>
Matrix3<T> logOfRotation(const Matrix3<T>& R) {
    // Rounding can push the cosine just past ±1, where acos returns NaN, hence the clamp.
    const T c = std::clamp((R[0] + R[4] + R[8] - T(1)) / T(2), T(-1), T(1));
    const T scale = T(0.5) / sinc(std::acos(c));
    Matrix3<T> L{};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) L[3 * r + col] = (R[3 * r + col] - R[3 * col + r]) * scale;
    return L;
}

// Multiplies on the right, so theta is a rotation vector in the body frame of R. A left product
// would read it in the reference frame and break the agreement with angularVelocity.
template <typename T>
void integrate(Matrix3<T>& R, const Vector3<T>& theta) {
    R = multiply(R, expOfSkew(skew(theta)));
}

// Moves from R1 along the single rotation that leads to R2: s = 0 gives R1 and s = 1 gives R2, up
// to rounding. s is not clamped, so values outside 0..1 extrapolate.
template <typename T>
Matrix3<T> interpolate(const Matrix3<T>& R1, const Matrix3<T>& R2, T s) {
    Matrix3<T> L = logOfRotation(multiply(transposed(R1), R2));
    for (auto& x : L) x *= s;
    return multiply(R1, expOfSkew(L));
}

// |s + 1|·scale ≤ min(1, |s|) decides whether s is −1 up to rounding.
template <typename T>
constexpr T kGimbalScale = T(1e12);
// Float values near 1 lie about 1e-7 apart, so the 1e-12 tolerance of the double form could not be
// resolved; this one accepts 1e-5.
template <>
constexpr float kGimbalScale<float> = 100000.f;

}  // namespace

Matrix3<double> skew_matrix(const Vector3<double>& v) { return skew(v); }
Matrix3<float> skew_matrix(const Vector3<float>& v) { return skew(v); }
Vector3<double> from_skew_matrix(const Matrix3<double>& S) { return {-S[5], S[2], -S[1]}; }

Matrix3<double> rotation_exp(const Matrix3<double>& S) { return expOfSkew(S); }
Matrix3<float> rotation_exp(const Matrix3<float>& S) { return expOfSkew(S); }
Matrix3<double> rotation_log(const Matrix3<double>& R) { return logOfRotation(R); }
Matrix3<float> rotation_log(const Matrix3<float>& R) { return logOfRotation(R); }

Matrix3<double> rotMultiply(const Matrix3<double>& A, const Matrix3<double>& B) { return multiply(A, B); }
Matrix3<float> rotMultiply(const Matrix3<float>& A, const Matrix3<float>& B) { return multiply(A, B); }
Matrix3<double> transpose(const Matrix3<double>& M) { return transposed(M); }
Matrix3<float> transpose(const Matrix3<float>& M) { return transposed(M); }

void integ_rotation(Matrix3<double>& R, const Vector3<double>& theta) { integrate(R, theta); }
void integ_rotation(Matrix3<float>& R, const Vector3<float>& theta) { integrate(R, theta); }

template <typename T>
Matrix3<T> rotPrediction_(const Matrix3<T>& R, const Vector3<T>& w, T dt) {
    Matrix3<T> out = R;
    integrate(out, Vector3<T>{w[0] * dt, w[1] * dt, w[2] * dt});
    return out;
}

// Prediction with angular velocity w at the start and constant acceleration alpha over dt. The
// rate's direction may turn during the step, so the integral of the rate alone is not the rotation
// vector; the cross products correct for that.
template <typename T>
Matrix3<T> rotPrediction_(const Matrix3<T>& R, const Vector3<T>& w, const Vector3<T>& alpha, T dt) {
    // With every component of alpha this small, the extra terms are skipped and the constant-rate
    // form is used.
    const bool noAcceleration = std::abs(alpha[0]) < T(1e-12) && std::abs(alpha[1]) < T(1e-12) &&
                                std::abs(alpha[2]) < T(1e-12);
    if (noAcceleration) return rotPrediction_(R, w, dt);
    // ω × α: the second Magnus term of Ṙ = R·[ω + α t]× (body frame, right product).
    const Vector3<T> wa = cross(w, alpha);
    const Vector3<T> aaw = cross(alpha, cross(alpha, w));
    const T dt3 = dt * dt * dt;
    const T dt5 = dt3 * dt * dt;
    Vector3<T> theta{};
    for (int i = 0; i < 3; ++i) {
        const T w1 = w[i] + alpha[i] * dt;
        // The first term is the mean rate times dt. With w = (1, 0, 0), alpha = (2, 0, 0) and dt =
        // 0.5, w1 is 2 and theta[0] = 0.5·3·0.5 = 0.75. Both cross products vanish there because
        // the axis stays fixed.
        theta[i] = T(0.5) * (w[i] + w1) * dt + wa[i] * dt3 / T(12) + aaw[i] * dt5 / T(240);
    }
    Matrix3<T> out = R;
    integrate(out, theta);
    return out;
}

// Explicit instantiation gives the double and float forms definitions that other files can link to
// without seeing the template body.
template Matrix3<double> rotPrediction_(const Matrix3<double>&, const Vector3<double>&, double);
template Matrix3<float> rotPrediction_(const Matrix3<float>&, const Vector3<float>&, float);
template Matrix3<double> rotPrediction_(const Matrix3<double>&, const Vector3<double>&,
                                        const Vector3<double>&, double);
template Matrix3<float> rotPrediction_(const Matrix3<float>&, const Vector3<float>&, const Vector3<float>&,
                                       float);

Matrix3<double> rotPrediction(const Matrix3<double>& R, const Vector3<double>& w, double dt) {
    return rotPrediction_(R, w, dt);
}
Matrix3<float> rotPrediction(const Matrix3<float>& R, const Vector3<float>& w, float dt) {
    return rotPrediction_(R, w, dt);
}
Matrix3<double> rotPrediction(const Matrix3<double>& R, const Vector3<double>& w, const Vector3<double>& alpha,
                              double dt) {
    return rotPrediction_(R, w, alpha, dt);
}
Matrix3<float> rotPrediction(const Matrix3<float>& R, const Vector3<float>& w, const Vector3<float>& alpha,
                             float dt) {
    return rotPrediction_(R, w, alpha, dt);
}

Matrix3<double> rotLinearInterpolation(const Matrix3<double>& R1, const Matrix3<double>& R2, double s) {
    return interpolate(R1, R2, s);
}
Matrix3<float> rotLinearInterpolation(const Matrix3<float>& R1, const Matrix3<float>& R2, float s) {
    return interpolate(R1, R2, s);
}

// Takes the rotation vector of R1ᵀ·R2 and divides it by dt, so the rate is in the body frame of R1
// and matches what rotPrediction expects. A turn of 0.1 rad about z in 0.05 s gives v[2] = 2
// rad/s. dt must not be zero.
Vector3<double> angularVelocity(const Matrix3<double>& R1, const Matrix3<double>& R2, double dt) {
    const Vector3<double> v = from_skew_matrix(logOfRotation(multiply(transposed(R1), R2)));
    return {v[0] / dt, v[1] / dt, v[2] / dt};
}

// The SLAM library's kernels: the trace branch, else the largest diagonal element.
void rotation_to_quaternion_d(const Matrix3<double>& R, double* q) { ::rotation_to_quaternion_d(R.data(), q); }
// The leading :: selects the global kernel; without it the name would be looked up in wq first and
// find this wrapper.
void rotation_to_quaternion_f(const Matrix3<float>& R, float* q) { ::rotation_to_quaternion_f(R.data(), q); }
Quaternion<double> rotationToQuaternion(const Matrix3<double>& R) {
    Quaternion<double> q{};
    rotation_to_quaternion_d(R, q.data());
    return q;
}
Quaternion<float> rotationToQuaternion(const Matrix3<float>& R) {
    Quaternion<float> q{};
    rotation_to_quaternion_f(R, q.data());
    return q;
}

// q is ordered x, y, z, w and must have unit length, as nothing is normalised here. For q = (0, 0,
// √½, √½) the first row is (0, −1, 0) and the second (1, 0, 0), a quarter turn about z.
template <typename T>
void quaternion_to_rotation_(const Quaternion<T>& q, Matrix3<T>& R) {
    const T x = q[0], y = q[1], z = q[2], w = q[3];
    R = {T(1) - T(2) * (y * y + z * z), T(2) * (x * y - w * z),         T(2) * (x * z + w * y),
         T(2) * (x * y + w * z),         T(1) - T(2) * (x * x + z * z), T(2) * (y * z - w * x),
         T(2) * (x * z - w * y),         T(2) * (y * z + w * x),         T(1) - T(2) * (x * x + y * y)};
}
template void quaternion_to_rotation_(const Quaternion<double>&, Matrix3<double>&);
template void quaternion_to_rotation_(const Quaternion<float>&, Matrix3<float>&);

Matrix3<double> quaternionToRotation(const Quaternion<double>& q) {
    Matrix3<double> R{};
    quaternion_to_rotation_(q, R);
    return R;
}
Matrix3<float> quaternionToRotation(const Quaternion<float>& q) {
    Matrix3<float> R{};
    quaternion_to_rotation_(q, R);
    return R;
}
Matrix3<float> quaternionsToRotation(const Quaternion<float>& q) { return quaternionToRotation(q); }

// Splits R = Ry(yaw)·Rx(pitch)·Rz(roll) and returns pitch, yaw, roll in radians. In this order
// m(1, 2) is −sin(pitch), which gives pitch directly and leaves cos(pitch) as a common factor of
// the other four elements used.
template <typename T>
Vector3<T> rotationToEuler_(const Matrix3<T>& R) {
    const auto m = [&R](int r, int c) { return R[3 * r + c]; };
    const T s = m(1, 2);
    if (std::abs(s) < T(1)) {
        const T pitch = -std::asin(s);
        const T c = std::cos(pitch);
        return {pitch, std::atan2(m(0, 2) / c, m(2, 2) / c), std::atan2(m(1, 0) / c, m(1, 1) / c)};
    }
    // At a pitch of ±90° yaw and roll turn about the same axis, so only their combination is
    // defined: yaw is set to 0 and roll takes all of it. This branch also catches |s| slightly
    // above 1 from rounding, where asin would give NaN.
    const T halfPi = T(1.5707963267948966);
    const bool minusOne = std::abs(s + T(1)) * kGimbalScale<T> <= std::min(T(1), std::abs(s)) || s < T(-1);
    return {minusOne ? halfPi : -halfPi, T(0), std::atan2(-m(0, 1), m(0, 0))};
}
template Vector3<double> rotationToEuler_(const Matrix3<double>&);
template Vector3<float> rotationToEuler_(const Matrix3<float>&);

Vector3<double> rotationToPitchYawRoll(const Matrix3<double>& R) { return rotationToEuler_(R); }
Vector3<float> rotationToPitchYawRoll(const Matrix3<float>& R) { return rotationToEuler_(R); }

float squaredNorm3(const Vector3<float>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
float norm(const Vector3<float>& v) { return std::sqrt(squaredNorm3(v)); }
// v must not be the zero vector, because its components are divided by its length.
void normalized(const Vector3<float>& v, Vector3<float>& out) {
    const float n = norm(v);
    out = {v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace wq
