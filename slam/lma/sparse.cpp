/*
 * Solves sparse symmetric systems with Eigen's LDLᵀ, keeping the ordering and a copy of the
 * analysed pattern between calls so that repeated solves on one pattern only refactorise the
 * values.
 */
#include "slam/lma/sparse.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

namespace lma {

template <class S>
struct SparseLdltSolver<S>::Impl {
    using Matrix = Eigen::SparseMatrix<S, Eigen::ColMajor, int>;
    Eigen::SimplicialLDLT<Matrix, Eigen::Upper, Eigen::AMDOrdering<int>> ldlt;
    bool analysed = false;
    std::vector<int> begin, rows;
};

template <class S>
SparseLdltSolver<S>::SparseLdltSolver() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr can delete Impl only where it is a complete type.
template <class S>
SparseLdltSolver<S>::~SparseLdltSolver() = default;
template <class S>
SparseLdltSolver<S>::SparseLdltSolver(SparseLdltSolver&&) noexcept = default;
template <class S>
SparseLdltSolver<S>& SparseLdltSolver<S>::operator=(SparseLdltSolver&&) noexcept = default;

template <class S>
bool SparseLdltSolver<S>::solve(const UpperColumns<S>& A, const Vector& v, Vector& u) {
    // Clears u before v is read, so the two must not be the same vector.
    u.setZero(A.n);
    if (A.n == 0) return true;
    const auto nnz = static_cast<Eigen::Index>(A.rows.size());
    const Eigen::Map<const typename Impl::Matrix> M(A.n, A.n, nnz, A.begin.data(), A.rows.data(), A.values.data());
    // No separate check of n is needed: begin has n + 1 entries, so going from 3 to 4 unknowns
    // already changes its length.
    if (!impl_->analysed || impl_->begin != A.begin || impl_->rows != A.rows) {
        impl_->ldlt.analyzePattern(M);
        impl_->begin = A.begin;
        impl_->rows = A.rows;
        impl_->analysed = true;
    }
    impl_->ldlt.factorize(M);
    if (impl_->ldlt.info() != Eigen::Success) return false;
    u = impl_->ldlt.solve(v);
    return true;
}

template class SparseLdltSolver<double>;
template class SparseLdltSolver<float>;

}  // namespace lma
