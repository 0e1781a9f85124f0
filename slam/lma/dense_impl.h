// Bodies of the dense path (block tables to one dense upper-triangular matrix, right-hand side to
// one dense vector, solution cut back into increment blocks). Included only by solver instance TUs
// and tests.
#pragma once

#include "slam/lma/assembly.h"
#include "slam/lma/bundle.h"
#include "slam/lma/containers.h"
#include "slam/lma/dense.h"
#include "slam/lma/tags.h"
#include "slam/lma/ttt.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>

namespace lma {

template <class S>
using DenseMatrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;
template <class S>
using DenseVector = Eigen::Matrix<S, Eigen::Dynamic, 1>;

// Segment offsets of the dense numbering: type I starts at offsets[I], its block i at
// offsets[I] + i·dof(I); offsets[M] = N.
template <std::size_t M>
using Offsets = std::array<std::uint64_t, M + 1>;

// Copies one column-major R×C block to rows row0… and columns col0… of A (plain loops, see jtj).
template <class S, class Block>
void set_(DenseMatrix<S>& A, std::uint64_t row0, std::uint64_t col0, const Block& b) {
    constexpr int R = Block::RowsAtCompileTime, C = Block::ColsAtCompileTime;
    const S* src = b.data();
    for (int c = 0; c < C; ++c) {
        S* dst = A.data() + (col0 + std::uint64_t(c)) * std::uint64_t(A.rows()) + row0;
        for (int r = 0; r < R; ++r) dst[r] = src[c * R + r];
    }
}

// Writes every block of table t of the store at its place: rows of its row block, columns of its
// column block. Same-type rows start with their diagonal block and list ascending columns, and
// cross tables go from an earlier type to a later one, so every block lands on or above the
// diagonal.
template <std::size_t t, class Pb, class S>
struct ConvertToMat {
    static void add_to_mat(const Bas<Pb, S>& bas, const Offsets<Pb::nb_params>& off, DenseMatrix<S>& A) {
        constexpr auto ij = Pb::table_pair(t);
        constexpr int R = Pb::template dof<ij.i>, C = Pb::template dof<ij.j>;
        const auto& table = bas.template h<ij.i, ij.j>();
        for (int r = 0; r < table.nb_rows(); ++r)
            for (int k = 0; k < table.row_size(r); ++k) {
                const auto& block = table.checked(r, k);
                const int c = table.column_of(static_cast<std::size_t>(table.row_offset(r) + k));
                set_<S>(A, off[ij.i] + std::uint64_t(r) * R, off[ij.j] + std::uint64_t(c) * C, block);
            }
    }
};

// The damped tables as one N×N matrix, carried by its upper triangle; the rest is zero.
template <class Pb, class S>
DenseMatrix<S> to_mat(const Bas<Pb, S>& bas, const Offsets<Pb::nb_params>& off) {
    const auto n = static_cast<Eigen::Index>(off[Pb::nb_params]);
    DenseMatrix<S> A = DenseMatrix<S>::Zero(n, n);
    ttt::unroll<Pb::nb_tables>([&]<std::size_t t>() { ConvertToMat<t, Pb, S>::add_to_mat(bas, off, A); });
    return A;
}

// One type's blocks at its offset.
template <class S, int N>
void AddVec(const VectorColumn<S, N>& g, std::uint64_t offset, DenseVector<S>& v) {
    for (int i = 0; i < g.size(); ++i)
        for (int k = 0; k < N; ++k) v[static_cast<Eigen::Index>(offset + std::uint64_t(i) * N + std::uint64_t(k))] = g[i][k];
}

// The right-hand-side blocks of all types, in type order and index order.
template <class... V>
auto to_matv(const std::tuple<V...>& g, const Offsets<sizeof...(V)>& off) {
    constexpr std::size_t M = sizeof...(V);
    using S = typename std::tuple_element_t<0, std::tuple<V...>>::Scalar;
    DenseVector<S> v(static_cast<Eigen::Index>(off[M]));
    ttt::unroll<M>([&]<std::size_t I>() { AddVec(std::get<I>(g), off[I], v); });
    return v;
}

// Takes the next dof values of u for every block of one type; pos runs across types.
template <class S, int N>
void AssignDelta(VectorColumn<S, N>& delta, const DenseVector<S>& u, std::uint64_t& pos) {
    for (int i = 0; i < delta.size(); ++i)
        for (int k = 0; k < N; ++k) delta[i][k] = u[static_cast<Eigen::Index>(pos++)];
}

namespace internal {

template <class Pb, class S>
struct LDLT {
    // Solves the damped system held by the store into the increment blocks (left as they are,
    // zero, when the problem has no degree of freedom).
    static void compute(const Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) {
        const Offsets<Pb::nb_params> off = size_tuple<Pb::nb_params>(bas.g);
        if (off[Pb::nb_params] == 0) return;
        const DenseMatrix<S> A = to_mat(bas, off);
        const DenseVector<S> v = to_matv(bas.g, off);
        DenseVector<S> u;
        ldlt_solve(A, v, u);
        std::uint64_t pos = 0;
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() { AssignDelta(std::get<I>(delta), u, pos); });
    }
};

}  // namespace internal

// The whole damped system at once, by dense LDLT.
template <class Pb, class S>
struct Global<View<Pb>, LDLT, BackendPair<Eig, S>> {
    using Problem = Pb;
    using Scalar = S;

    Global() = default;
    explicit Global(const LdltTag<Eig, S, 0>&) {}

    void solve(const Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) {
        internal::LDLT<Pb, S>::compute(bas, delta);
    }
};

}  // namespace lma
