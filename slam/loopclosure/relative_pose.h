// The relative-pose residual of the pose-graph problems (measured minus predicted pose of B seen
// from A, translation first, then the rotation vector) and its first-order analytic Jacobians.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

namespace relative_pose {

using Vector6 = Eigen::Matrix<double, 6, 1>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

// With the prediction P = A⁻¹·B: r[0..2] = w·(t_M − t_P), r[3..5] = w·w_r·v(R_Mᵀ·R_P), v the
// rotation vector (axis times angle). Never fails.
void residual(const fq::Transform_<double>& a, const fq::Transform_<double>& b, const fq::Transform_<double>& measured,
              double weight, double rotation_weight, Vector6& r);

// Jacobians with respect to the increments of A and B (translation columns 0-2, then rotation
// R ← R·exp([δω]×)). The rotation rows differentiate R_Mᵀ·R_P to first order and read it through
// vee (N(2,1), N(0,2), N(1,0)), which matches the residual's derivative while its rotation is
// small. Both matrices are overwritten entirely.
void jacobians(const fq::Transform_<double>& a, const fq::Transform_<double>& b, const fq::Transform_<double>& measured,
               double weight, double rotation_weight, Matrix6& J_a, Matrix6& J_b);

}  // namespace relative_pose
