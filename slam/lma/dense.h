// Dense solve of a damped normal system: Eigen's LDLT with symmetric pivoting, reading only the
// upper triangle, compiled once per scalar into the library.
#pragma once

#include <Eigen/Core>

#include <memory>

namespace lma {

// Solves A u = v from the upper triangle of A (the lower triangle is neither read nor needed).
// The factorisation's status is not examined: a pivot whose magnitude is not above the smallest
// normal number contributes 0 to u, so a singular or indefinite system still gives a finite step.
void ldlt_solve(const Eigen::MatrixXd& A, const Eigen::VectorXd& v, Eigen::VectorXd& u);
void ldlt_solve(const Eigen::MatrixXf& A, const Eigen::VectorXf& v, Eigen::VectorXf& u);

// The same solve with a factorisation kept between calls: its storage is reused while the size
// stays the same, and the result is bit-identical to ldlt_solve.
template <class S>
class LdltSolver {
public:
    using Matrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;
    using Vector = Eigen::Matrix<S, Eigen::Dynamic, 1>;

    LdltSolver();
    ~LdltSolver();
    LdltSolver(LdltSolver&&) noexcept;
    LdltSolver& operator=(LdltSolver&&) noexcept;

    void solve(const Matrix& A, const Vector& v, Vector& u);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

extern template class LdltSolver<double>;
extern template class LdltSolver<float>;

}  // namespace lma
