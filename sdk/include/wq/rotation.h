// Rotation algebra on the public records' arrays: skew matrices, exponential and logarithm maps,
// quaternions, pitch/yaw/roll, interpolation, angular velocity and rotation prediction.
//
// A rotation is nine values row by row (element (r, c) at 3r + c), a quaternion (qx, qy, qz, qw),
// angles radians, angular velocity rad/s, angular acceleration rad/s², time steps seconds.
#pragma once

#include <array>

namespace wq {

template <typename T>
using Matrix3 = std::array<T, 9>;
template <typename T>
using Vector3 = std::array<T, 3>;
template <typename T>
using Quaternion = std::array<T, 4>;

// For v = (a, b, c): rows (0, −c, b), (c, 0, −a), (−b, a, 0).
Matrix3<double> skew_matrix(const Vector3<double>& v);
Matrix3<float> skew_matrix(const Vector3<float>& v);
// (−S[5], S[2], −S[1]); no other entry is read.
Vector3<double> from_skew_matrix(const Matrix3<double>& S);

// exp(S) = I + sinc(θ)·S + ½·sinc(θ/2)²·S², θ = √(S[1]² + S[2]² + S[5]² + 2⁻⁵²).
Matrix3<double> rotation_exp(const Matrix3<double>& S);
Matrix3<float> rotation_exp(const Matrix3<float>& S);
// log(R) = (R − Rᵀ)·½/sinc(θ), θ = acos((trace − 1)/2) with the cosine clamped to [−1, 1].
// Not special-cased near θ = π, where the result degrades.
Matrix3<double> rotation_log(const Matrix3<double>& R);
Matrix3<float> rotation_log(const Matrix3<float>& R);

Matrix3<double> rotMultiply(const Matrix3<double>& A, const Matrix3<double>& B);
Matrix3<float> rotMultiply(const Matrix3<float>& A, const Matrix3<float>& B);
Matrix3<double> transpose(const Matrix3<double>& M);
Matrix3<float> transpose(const Matrix3<float>& M);

// R ← R·exp(skew(θ)): θ acts in R's own (body) frame.
void integ_rotation(Matrix3<double>& R, const Vector3<double>& theta);
void integ_rotation(Matrix3<float>& R, const Vector3<float>& theta);

// R·exp(skew(ω·dt)).
template <typename T>
Matrix3<T> rotPrediction_(const Matrix3<T>& R, const Vector3<T>& w, T dt);
// With angular acceleration α, the Magnus expansion of Ṙ = R·[ω + α t]× up to dt⁵:
// θ = ½(ω + ω + α·dt)·dt + (ω × α)·dt³/12 + (α × (α × ω))·dt⁵/240 (θ = ω·dt when every
// |α_i| < 1e-12), then R·exp(skew(θ)).
template <typename T>
Matrix3<T> rotPrediction_(const Matrix3<T>& R, const Vector3<T>& w, const Vector3<T>& alpha, T dt);
Matrix3<double> rotPrediction(const Matrix3<double>& R, const Vector3<double>& w, double dt);
Matrix3<float> rotPrediction(const Matrix3<float>& R, const Vector3<float>& w, float dt);
Matrix3<double> rotPrediction(const Matrix3<double>& R, const Vector3<double>& w,
                              const Vector3<double>& alpha, double dt);
Matrix3<float> rotPrediction(const Matrix3<float>& R, const Vector3<float>& w, const Vector3<float>& alpha,
                             float dt);

// R1·exp(s·log(R1ᵀ·R2)): s = 0 gives R1, s = 1 gives R2.
Matrix3<double> rotLinearInterpolation(const Matrix3<double>& R1, const Matrix3<double>& R2, double s);
Matrix3<float> rotLinearInterpolation(const Matrix3<float>& R1, const Matrix3<float>& R2, float s);
// The body-frame angular velocity that turns R1 into R2 in dt.
Vector3<double> angularVelocity(const Matrix3<double>& R1, const Matrix3<double>& R2, double dt);

// Quaternion of R; the sign of qw is not normalised.
Quaternion<double> rotationToQuaternion(const Matrix3<double>& R);
Quaternion<float> rotationToQuaternion(const Matrix3<float>& R);
void rotation_to_quaternion_d(const Matrix3<double>& R, double* q);
void rotation_to_quaternion_f(const Matrix3<float>& R, float* q);
// Rotation of q, which is not normalised first.
template <typename T>
void quaternion_to_rotation_(const Quaternion<T>& q, Matrix3<T>& R);
Matrix3<double> quaternionToRotation(const Quaternion<double>& q);
Matrix3<float> quaternionToRotation(const Quaternion<float>& q);
Matrix3<float> quaternionsToRotation(const Quaternion<float>& q);

// (pitch, yaw, roll) with R = Ry(yaw)·Rx(pitch)·Rz(roll); at gimbal lock yaw is 0.
template <typename T>
Vector3<T> rotationToEuler_(const Matrix3<T>& R);
Vector3<double> rotationToPitchYawRoll(const Matrix3<double>& R);
Vector3<float> rotationToPitchYawRoll(const Matrix3<float>& R);

float norm(const Vector3<float>& v);
float squaredNorm3(const Vector3<float>& v);
// v / norm(v); the zero vector gives NaN components.
void normalized(const Vector3<float>& v, Vector3<float>& out);

extern template Matrix3<double> rotPrediction_(const Matrix3<double>&, const Vector3<double>&, double);
extern template Matrix3<float> rotPrediction_(const Matrix3<float>&, const Vector3<float>&, float);
extern template Matrix3<double> rotPrediction_(const Matrix3<double>&, const Vector3<double>&,
                                               const Vector3<double>&, double);
extern template Matrix3<float> rotPrediction_(const Matrix3<float>&, const Vector3<float>&,
                                              const Vector3<float>&, float);
extern template void quaternion_to_rotation_(const Quaternion<double>&, Matrix3<double>&);
extern template void quaternion_to_rotation_(const Quaternion<float>&, Matrix3<float>&);
extern template Vector3<double> rotationToEuler_(const Matrix3<double>&);
extern template Vector3<float> rotationToEuler_(const Matrix3<float>&);

}  // namespace wq
