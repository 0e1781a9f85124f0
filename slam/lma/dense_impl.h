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

// Writes every block of table t of a block system with layout L at its place: rows of its row
// block, columns of its column block. Same-type rows start with their diagonal block and list
// ascending columns, and cross tables go from an earlier type to a later one, so every block lands
// on or above the diagonal.
template <std::size_t t, class L, class Tables>
struct ConvertToMat {
    template <class S>
    static void add_to_mat(const Tables& tables, const Offsets<L::nb_params>& off, DenseMatrix<S>& A) {
        constexpr auto ij = L::table_pair(t);
        const auto& table = std::get<t>(tables);
        constexpr int R = std::tuple_element_t<t, Tables>::rows_per_block;
        constexpr int C = std::tuple_element_t<t, Tables>::cols_per_block;
        for (int r = 0; r < table.nb_rows(); ++r)
            for (int k = 0; k < table.row_size(r); ++k) {
                const auto& block = table.checked(r, k);
                const int c = table.column_of(static_cast<std::size_t>(table.row_offset(r) + k));
                set_<S>(A, off[ij.i] + std::uint64_t(r) * R, off[ij.j] + std::uint64_t(c) * C, block);
            }
    }
};

// The tables as one N×N matrix carried by its upper triangle, written into A (resized when its
// size differs, so a kept matrix is reused); the rest is zero.
template <class L, class Tables, class S>
void tables_to_mat(const Tables& tables, const Offsets<L::nb_params>& off, DenseMatrix<S>& A) {
    const auto n = static_cast<Eigen::Index>(off[L::nb_params]);
    A.setZero(n, n);
    ttt::unroll<L::nb_tables>([&]<std::size_t t>() { ConvertToMat<t, L, Tables>::add_to_mat(tables, off, A); });
}

// The damped tables of the store as one N×N matrix, carried by its upper triangle.
template <class Pb, class S>
DenseMatrix<S> to_mat(const Bas<Pb, S>& bas, const Offsets<Pb::nb_params>& off) {
    DenseMatrix<S> A;
    tables_to_mat<Pb>(bas.tables, off, A);
    return A;
}

// One type's blocks at its offset.
template <class S, int N>
void AddVec(const VectorColumn<S, N>& g, std::uint64_t offset, DenseVector<S>& v) {
    for (int i = 0; i < g.size(); ++i)
        for (int k = 0; k < N; ++k) v[static_cast<Eigen::Index>(offset + std::uint64_t(i) * N + std::uint64_t(k))] = g[i][k];
}

// The right-hand-side blocks of all types, in type order and index order, written into v.
template <class S, class... V>
void to_matv(const std::tuple<V...>& g, const Offsets<sizeof...(V)>& off, DenseVector<S>& v) {
    constexpr std::size_t M = sizeof...(V);
    v.resize(static_cast<Eigen::Index>(off[M]));
    ttt::unroll<M>([&]<std::size_t I>() { AddVec(std::get<I>(g), off[I], v); });
}
template <class... V>
auto to_matv(const std::tuple<V...>& g, const Offsets<sizeof...(V)>& off) {
    DenseVector<typename std::tuple_element_t<0, std::tuple<V...>>::Scalar> v;
    to_matv(g, off, v);
    return v;
}

// Takes the next dof values of u for every block of one type; pos runs across types.
template <class S, int N>
void AssignDelta(VectorColumn<S, N>& delta, const DenseVector<S>& u, std::uint64_t& pos) {
    for (int i = 0; i < delta.size(); ++i)
        for (int k = 0; k < N; ++k) delta[i][k] = u[static_cast<Eigen::Index>(pos++)];
}

namespace internal {

// The dense system, its right side, solution and factorisation, kept from one step to the next:
// sized on the first step and reused while the size stays the same.
template <class S>
struct DenseWork {
    DenseMatrix<S> A;
    DenseVector<S> v, u;
    LdltSolver<S> ldlt;
};

// Solves the block system (tables of layout L, right side g) into the increments d (left as they
// are, zero, when the system has no degree of freedom).
template <class L, class Tables, class Vectors, class S>
void solve_dense(const Tables& tables, const Vectors& g, Vectors& d, DenseWork<S>& work) {
    const Offsets<L::nb_params> off = size_tuple<L::nb_params>(g);
    if (off[L::nb_params] == 0) return;
    tables_to_mat<L>(tables, off, work.A);
    to_matv(g, off, work.v);
    work.ldlt.solve(work.A, work.v, work.u);
    std::uint64_t pos = 0;
    ttt::unroll<L::nb_params>([&]<std::size_t I>() { AssignDelta(std::get<I>(d), work.u, pos); });
}

template <class Pb, class S>
struct LDLT {
    // Solves the damped system held by the store into the increment blocks (left as they are,
    // zero, when the problem has no degree of freedom).
    static void compute(const Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) {
        DenseWork<S> work;
        compute(bas, delta, work);
    }
    static void compute(const Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta, DenseWork<S>& work) {
        solve_dense<Pb>(bas.tables, bas.g, delta, work);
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
        internal::LDLT<Pb, S>::compute(bas, delta, work);
    }

    internal::DenseWork<S> work;
};

}  // namespace lma
