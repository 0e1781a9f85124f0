/*
 * Builds the increment matrix from the rotation vector in closed form and multiplies it onto the
 * caller's nine floats in place.
 */
#include "slam/lma/apply_rotation.h"

#include <Eigen/Core>

#include <cmath>

namespace fq {

void apply_rotation(float* R, const float* w) {
    const float x = w[0], y = w[1], z = w[2];
    const float theta = std::sqrt(x * x + y * y + z * z + 1.1920929e-7f);
    const float a = std::sin(theta) / theta;
    const float half = 0.5f * theta;
    const float sh = std::sin(half) / half;
    // Equals (1 - cos θ)/θ²; the half-angle form avoids the cancellation of 1 - cos θ at small θ.
    const float b = 0.5f * sh * sh;
    Eigen::Matrix3f K;
    K << 0.f, -z, y, z, 0.f, -x, -y, x, 0.f;
    const Eigen::Matrix3f E = Eigen::Matrix3f::Identity() + a * K + b * (K * K);
    Eigen::Map<Eigen::Matrix3f> M(R);
    const Eigen::Matrix3f out = M * E;
    M = out;
}

}  // namespace fq
