/*
 * Measures, blends and averages rotations and poses with the exponential and logarithm maps of
 * rotation.h. Residuals and interpolation start from the relative rotation Aᵀ·B, whose logarithm
 * is either read out as a vector or scaled and mapped back. The angle and distance functions need
 * only its trace and skip the logarithm. No function keeps state between calls.
 */
#include "slam/core/rotation_stats.h"

#include <algorithm>
#include <cmath>

namespace w {

double dR(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    double c = ((A.transpose() * B).trace() - 1.0) * 0.5;
    c = std::max(-1.0, std::min(0.9999999999999998, c));
    return std::acos(c);
}

double geodesic_distance(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    // The sum of entrywise products equals trace(Aᵀ·B) without forming the matrix product. A
    // quarter turn has trace 1, so x = 0 and the result is √2·π/2 ≈ 2.2214.
    const double x = (A.cwiseProduct(B).sum() - 1.0) * 0.5;
    if (x > 1.0) return 0.0;
    // √2·π, the value for a half turn; rounding can push x just past ±1, where acos would give
    // NaN.
    if (x < -1.0) return 4.442882938158366;
    return 1.4142135623730951 * std::abs(std::acos(x));
}

double geodesic_distance(const fq::Transform_<double>& A, const fq::Transform_<double>& B) {
    return geodesic_distance(A.R, B.R);
}

Eigen::Vector3d rotation_residual(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return decompose_skew(rotation_log(A.transpose() * B));
}

Eigen::Vector3f rotation_residual(const Eigen::Matrix3f& A, const Eigen::Matrix3f& B) {
    const Eigen::Matrix3f L = rotation_logf(A.transpose() * B);
    return Eigen::Vector3f(L(2, 1), L(0, 2), L(1, 0));
}

Eigen::Vector3d erreur_velocity_rotation(const Eigen::Matrix3d& W1, const Eigen::Matrix3d& W2) {
    return decompose_skew(W1) - decompose_skew(W2);
}

Eigen::Vector3d erreur_velocity_rotation(const Eigen::Matrix3d& W, const Eigen::Vector3d& v) {
    return decompose_skew(W) - v;
}

bool erreur_pose(const fq::Transform_<double>& A, const fq::Transform_<double>& B, double* e) {
    const Eigen::Vector3d dt = B.t - A.t;
    const Eigen::Vector3d dr = rotation_residual(B.R, A.R);
    for (int i = 0; i < 3; ++i) {
        e[i] = dt(i);
        e[3 + i] = dr(i);
    }
    return true;
}

Eigen::Matrix3d rotation_linear_interpolation(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B, double s) {
    return A * rotation_exp(s * rotation_log(A.transpose() * B));
}

Eigen::Matrix3f rotation_linear_interpolation(const Eigen::Matrix3f& A, const Eigen::Matrix3f& B, double s) {
    return rotation_linear_interpolation(Eigen::Matrix3d(A.cast<double>()), Eigen::Matrix3d(B.cast<double>()), s)
        .cast<float>();
}

template <typename T>
T median(std::vector<T> values, double q) {
    if (values.empty()) return T(0);
    // With q = 0.5 and the values {1, 2, 3, 4} the rank is 2, which selects 3: the upper middle
    // value, with no averaging.
    const double rank = std::floor(static_cast<double>(values.size()) * q);
    std::size_t k = 0;
    // The range is tested before the cast, because converting a negative or too large double to
    // size_t is undefined. q = 1 lands here and takes the maximum.
    if (rank >= static_cast<double>(values.size())) k = values.size() - 1;
    else if (rank > 0) k = static_cast<std::size_t>(rank);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

template float median<float>(std::vector<float>, double);
template double median<double>(std::vector<double>, double);

void apply_rotation(fq::Transform_<double>& T, const Eigen::Vector3d& v) {
    apply_rotation(T, rotation_exp(skew_matrixd(v)));
}

void apply_rotation(fq::Transform_<double>& T, const Eigen::Matrix3d& M) {
    // Eigen evaluates a matrix product into a temporary before assigning, so T.R may stand on both
    // sides; noalias() would break this.
    T.R = M * T.R;
    T.t = M * T.t;
}

Eigen::Matrix<double, 6, 1> pose_to_coords(const fq::Transform_<double>& T) {
    const Eigen::Vector3d a = rotation_to_euler(T.R) * (180.0 / 3.141592653589793);
    Eigen::Matrix<double, 6, 1> c;
    c << T.t, a;
    return c;
}

}  // namespace w

w::PoseT smooth_pose(const w::Poses& poses, int n) {
    w::PoseT result;
    if (n <= 0 || poses.empty()) return result;
    // n must already be known positive: −1 would convert to a huge count and select every pose.
    // Three poses with n = 10 give m = 3.
    const std::size_t m = std::min(poses.size(), static_cast<std::size_t>(n));
    const auto first = poses.end() - static_cast<std::ptrdiff_t>(m);
    std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>> rotations;
    rotations.reserve(m);
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    double time = 0.0;
    for (auto it = first; it != poses.end(); ++it) {
        rotations.push_back(it->R);
        t += it->t;
        time += it->time;
    }
    result.R = w::rotation_mean(rotations.begin(), rotations.end());
    result.t = t / static_cast<double>(m);
    result.time = time / static_cast<double>(m);
    return result;
}
