// Maximum-likelihood perspective-n-point: the pose of one calibrated camera from bearings and world
// points, linear estimate on normalised points then Levenberg-Marquardt refinement, with its
// residual functor and the closed-form 2×2 matrix square root.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <vector>

namespace APp {

using Vectors3d = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
using Matrices3d = std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>>;
using NullSpaces = std::vector<Eigen::Matrix<double, 3, 2>, Eigen::aligned_allocator<Eigen::Matrix<double, 3, 2>>>;

// (M + q·I)/√(a + d + 2q) with q = √(a·d − c·b) for M = [a b; c d]; unchecked (a matrix that is
// not symmetric positive definite gives NaN).
Eigen::Matrix2d square_root_mat2x2(const Eigen::Matrix2d& M);

// Residual of one correspondence for the world-to-camera pose (R, t) in normalised units:
// weight·Nᵀ·(R·Y + t)/|R·Y + t|, on the blocks R (3×3 rotation, right increment) and t.
struct CF_MLPnP {
    CF_MLPnP(const Eigen::Vector3d& point, const Eigen::Matrix<double, 3, 2>& null_space_basis,
             const Eigen::Matrix2d& weight, bool weighted)
        : point(point), null_space_basis(null_space_basis), weight(weight), weighted(weighted) {}

    bool operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, Eigen::Vector2d& r) const;
    void analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, Eigen::Matrix<double, 2, 3>& J_R,
                               Eigen::Matrix<double, 2, 3>& J_t) const;

    Eigen::Vector3d point;
    Eigen::Matrix<double, 3, 2> null_space_basis;
    Eigen::Matrix2d weight;
    bool weighted;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// The pose of the camera from the correspondences (bearings[i], points[i]) for i in indices, in that
// order (the first six decide the sign and candidate choices). bearings are unit directions in the
// camera frame; covariances (3×3, per bearing, addressed like the bearings) weight the residuals
// exactly when the list has one entry per index. On success R is the camera → world rotation and t
// the camera centre in the world. False, R and t untouched, with one ERROR line, for: an index not
// below the bearing count ("ERROR: Something wrong in indice of corresponding at <i>, maxID<n>"),
// a point list shorter than the bearing list, fewer than six indices, selected points that all
// coincide, a covariance list too short for the indices it is used for, or a non-finite normal
// matrix; false after the linear estimate when the refinement throws ("ERROR: Something wrong in
// mlpnp function.", R and t then carry no result).
// This overload computes the null-space bases itself and writes its index error to standard error.
bool mlpnp(const Vectors3d& bearings, const Vectors3d& points, const Matrices3d& covariances,
           const std::vector<std::uint32_t>& indices, Eigen::Matrix3d& R, Eigen::Vector3d& t);
// null_spaces[j] belongs to indices[j]; the list must have one entry per index.
bool mlpnp(const Vectors3d& bearings, const Vectors3d& points, const Matrices3d& covariances,
           const std::vector<std::uint32_t>& indices, const NullSpaces& null_spaces, Eigen::Matrix3d& R,
           Eigen::Vector3d& t);

}  // namespace APp
