// Comparing, interpolating and averaging rotations and poses: geodesic distances, residuals,
// interpolation, the iterative rotation mean, quantiles and the coordinate form of a pose.
#pragma once

#include "slam/core/rotation.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <vector>

namespace w {

// Angle of Aᵀ·B in radians; the cosine is clamped below 1, so equal rotations give ≈ 2.1e-8.
double dR(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B);
// √2 times the angle between A and B (the Frobenius norm of log(Aᵀ·B)).
double geodesic_distance(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B);
double geodesic_distance(const fq::Transform_<double>& A, const fq::Transform_<double>& B);

// vee(log(Aᵀ·B)): the rotation vector taking A to B in A's frame.
Eigen::Vector3d rotation_residual(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B);
Eigen::Vector3f rotation_residual(const Eigen::Matrix3f& A, const Eigen::Matrix3f& B);

Eigen::Vector3d erreur_velocity_rotation(const Eigen::Matrix3d& W1, const Eigen::Matrix3d& W2);
Eigen::Vector3d erreur_velocity_rotation(const Eigen::Matrix3d& W, const Eigen::Vector3d& v);

// e[0..2] = t_B − t_A, e[3..5] = rotation_residual(R_B, R_A); always true.
bool erreur_pose(const fq::Transform_<double>& A, const fq::Transform_<double>& B, double* e);

// A·exp(s·log(Aᵀ·B)): s = 0 gives A, s = 1 gives B, other s extrapolate along the geodesic.
Eigen::Matrix3d rotation_linear_interpolation(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B, double s);
Eigen::Matrix3f rotation_linear_interpolation(const Eigen::Matrix3f& A, const Eigen::Matrix3f& B, double s);

// Mean of equally weighted rotations by at most 10 Gauss-Newton passes on the manifold,
// starting from the first; an empty range gives the identity.
template <typename It>
Eigen::Matrix3d rotation_mean(It first, It last) {
    const auto n = std::distance(first, last);
    if (n <= 0) return Eigen::Matrix3d::Identity();
    Eigen::Matrix3d M = *first;
    for (int pass = 0; pass < 10; ++pass) {
        Eigen::Matrix3d S = Eigen::Matrix3d::Zero();
        for (It it = first; it != last; ++it) S += rotation_log(M.transpose() * Eigen::Matrix3d(*it));
        S /= static_cast<double>(n);
        if (S.squaredNorm() / 1.4142135623730951 < 1e-16) return M;
        M = M * rotation_exp(S);
    }
    return M;
}

// Element of rank ⌊n·q⌋ in ascending order (0 for no values); a rank past either end is
// clamped to that end. The caller's vector is not reordered.
template <typename T>
T median(std::vector<T> values, double q);
extern template float median<float>(std::vector<float>, double);
extern template double median<double>(std::vector<double>, double);

// T ← exp([v]×)·T: the whole transform, position included, turns about the common origin.
void apply_rotation(fq::Transform_<double>& T, const Eigen::Vector3d& v);
// R ← M·R, t ← M·t.
void apply_rotation(fq::Transform_<double>& T, const Eigen::Matrix3d& M);

// (t_x, t_y, t_z, pitch, yaw, roll) with the YXZ angles in degrees.
Eigen::Matrix<double, 6, 1> pose_to_coords(const fq::Transform_<double>& T);

}  // namespace w

// Average of the last n poses: rotation mean, mean translation, mean time; the default pose when
// there is nothing to average.
w::PoseT smooth_pose(const w::Poses& poses, int n);
