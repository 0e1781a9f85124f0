/*
 * Solves dense symmetric systems with Eigen's LDLT, factorised afresh on every call; a solver
 * object carries over the factorisation's storage, not its values.
 */
#include "slam/lma/dense.h"

#include <Eigen/Cholesky>

namespace lma {

namespace {
template <class M, class V>
void solve_upper(const M& A, const V& v, V& u) {
    if (A.rows() == 0) {
        u.resize(0);
        return;
    }
    const Eigen::LDLT<M, Eigen::Upper> ldlt(A);
    u = ldlt.solve(v);
}
}  // namespace

void ldlt_solve(const Eigen::MatrixXd& A, const Eigen::VectorXd& v, Eigen::VectorXd& u) { solve_upper(A, v, u); }
void ldlt_solve(const Eigen::MatrixXf& A, const Eigen::VectorXf& v, Eigen::VectorXf& u) { solve_upper(A, v, u); }

template <class S>
struct LdltSolver<S>::Impl {
    Eigen::LDLT<Matrix, Eigen::Upper> ldlt;
};

template <class S>
LdltSolver<S>::LdltSolver() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can delete Impl only where that type is complete.
template <class S>
LdltSolver<S>::~LdltSolver() = default;
template <class S>
LdltSolver<S>::LdltSolver(LdltSolver&&) noexcept = default;
template <class S>
LdltSolver<S>& LdltSolver<S>::operator=(LdltSolver&&) noexcept = default;

// A moved-from solver has a null impl_, so assign to it before solving a non-empty system.
template <class S>
void LdltSolver<S>::solve(const Matrix& A, const Vector& v, Vector& u) {
    if (A.rows() == 0) {
        u.resize(0);
        return;
    }
    impl_->ldlt.compute(A);
    u = impl_->ldlt.solve(v);
}

// Another scalar needs its own instantiation here, as the header shows no bodies.
template class LdltSolver<double>;
template class LdltSolver<float>;

}  // namespace lma
