// Dense solve of a damped normal system: Eigen's LDLT with symmetric pivoting, reading only the
// upper triangle, compiled once per scalar into the library.
#pragma once

#include <Eigen/Core>

namespace lma {

// Solves A u = v from the upper triangle of A (the lower triangle is neither read nor needed).
// The factorisation's status is not examined: a pivot whose magnitude is not above the smallest
// normal number contributes 0 to u, so a singular or indefinite system still gives a finite step.
void ldlt_solve(const Eigen::MatrixXd& A, const Eigen::VectorXd& v, Eigen::VectorXd& u);
void ldlt_solve(const Eigen::MatrixXf& A, const Eigen::VectorXf& v, Eigen::VectorXf& u);

}  // namespace lma
