// Sparse solve of a damped normal system: Eigen's simplicial LDLᵀ under an approximate minimum
// degree ordering, reading only the upper triangle, compiled once per scalar into the library.
#pragma once

#include "slam/lma/tags.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace lma {

// A symmetric N×N matrix given by its upper triangle in compressed columns: column c holds rows
// rows[begin[c]] … rows[begin[c + 1] − 1], ascending, each ≤ c, with their values.
template <class S>
struct UpperColumns {
    std::int64_t n = 0;
    std::vector<int> begin{0};
    std::vector<int> rows;
    std::vector<S> values;
};

// Solves A u = v. The pattern (n, begin, rows) is ordered and analysed on the first call and kept
// while it stays the same; later calls only factorise the values. A factorisation that fails (a
// zero pivot) leaves u at zero and returns false.
template <class S>
class SparseLdltSolver {
public:
    using Vector = Eigen::Matrix<S, Eigen::Dynamic, 1>;

    SparseLdltSolver();
    ~SparseLdltSolver();
    SparseLdltSolver(SparseLdltSolver&&) noexcept;
    SparseLdltSolver& operator=(SparseLdltSolver&&) noexcept;

    bool solve(const UpperColumns<S>& A, const Vector& v, Vector& u);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

extern template class SparseLdltSolver<double>;
extern template class SparseLdltSolver<float>;

// solve(SparseLdltTag<Eig, S>{}, …): the whole damped system as one sparse LDLT (minimum-degree
// ordering), for problems whose coupling is sparse, such as pose graphs; a zero pivot is a
// NAN_ERROR of the step. The algorithm's body is in sparse_impl.h.
struct SparseLDLT {};
template <class Backend, class S>
struct SparseLdltTag {
    using Scalar = S;
    static constexpr int k = 0;
};
template <class S, class Pb>
struct AlgorithmOf<SparseLdltTag<Eig, S>, Pb> {
    using type = Global<View<Pb>, SparseLDLT, BackendPair<Eig, S>>;
};

}  // namespace lma
