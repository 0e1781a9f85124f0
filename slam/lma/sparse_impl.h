// Bodies of the sparse path: the block tables' upper triangle gathered into compressed columns (the
// pattern built once per solve, the values copied in place every step), the whole damped system
// solved by sparse LDLᵀ, the solution cut back into increment blocks. Included only by solver
// instance TUs and tests.
#pragma once

#include "slam/lma/assembly.h"
#include "slam/lma/containers.h"
#include "slam/lma/dense_impl.h"
#include "slam/lma/exceptions.h"
#include "slam/lma/sparse.h"
#include "slam/lma/tags.h"
#include "slam/lma/ttt.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace lma {

namespace internal {

// Where every upper-triangle scalar of the block tables goes in the compressed columns: per table,
// one destination per scalar of its contiguous block storage (−1 for the strictly lower part of a
// diagonal block, which the upper triangle does not carry).
template <class L, class S>
struct SparseWork {
    UpperColumns<S> A;
    DenseVector<S> v, u;
    std::array<std::vector<int>, L::nb_tables> destination;
    std::array<std::size_t, L::nb_tables> table_sizes{};
    SparseLdltSolver<S> ldlt;
    bool built = false;

    template <class Tables>
    bool same_layout(const Tables& tables) const {
        bool same = built;
        ttt::unroll<L::nb_tables>([&]<std::size_t t>() { same = same && std::get<t>(tables).size() == table_sizes[t]; });
        return same;
    }

    template <class Tables>
    void build(const Tables& tables, const Offsets<L::nb_params>& off) {
        struct Entry {
            std::int64_t col, row;
            std::size_t table, source;
        };
        std::vector<Entry> entries;
        ttt::unroll<L::nb_tables>([&]<std::size_t t>() {
            constexpr auto ij = L::table_pair(t);
            const auto& table = std::get<t>(tables);
            constexpr int R = std::tuple_element_t<t, Tables>::rows_per_block;
            constexpr int C = std::tuple_element_t<t, Tables>::cols_per_block;
            table_sizes[t] = table.size();
            destination[t].assign(table.size() * std::size_t(R * C), -1);
            for (int r = 0; r < table.nb_rows(); ++r)
                for (int k = 0; k < table.row_size(r); ++k) {
                    const std::size_t p = static_cast<std::size_t>(table.row_offset(r) + k);
                    if (p >= table.size()) table_position_error(r, table.row_offset(r), k, table.size());
                    const int c = table.column_of(p);
                    const bool diagonal = ij.i == ij.j && c == r;
                    for (int b = 0; b < C; ++b)
                        for (int a = 0; a < R; ++a) {
                            std::int64_t row = std::int64_t(off[ij.i]) + std::int64_t(r) * R + a;
                            std::int64_t col = std::int64_t(off[ij.j]) + std::int64_t(c) * C + b;
                            if (row > col) {
                                if (diagonal) continue;
                                std::swap(row, col);
                            }
                            entries.push_back({col, row, t, p * std::size_t(R * C) + std::size_t(b * R + a)});
                        }
                }
        });
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& x, const Entry& y) { return x.col != y.col ? x.col < y.col : x.row < y.row; });
        A.n = static_cast<std::int64_t>(off[L::nb_params]);
        A.begin.assign(static_cast<std::size_t>(A.n) + 1, 0);
        A.rows.resize(entries.size());
        A.values.assign(entries.size(), S(0));
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (e > 0 && entries[e].col == entries[e - 1].col && entries[e].row == entries[e - 1].row)
                throw std::logic_error("sparse LDLT: two blocks at one place of the system");
            A.rows[e] = static_cast<int>(entries[e].row);
            ++A.begin[static_cast<std::size_t>(entries[e].col) + 1];
            destination[entries[e].table][entries[e].source] = static_cast<int>(e);
        }
        for (std::size_t c = 0; c < static_cast<std::size_t>(A.n); ++c) A.begin[c + 1] += A.begin[c];
        built = true;
    }

    template <class Tables>
    void gather(const Tables& tables) {
        ttt::unroll<L::nb_tables>([&]<std::size_t t>() {
            const auto& table = std::get<t>(tables);
            using Block = typename std::tuple_element_t<t, Tables>::Block;
            const S* src = table.v.empty() ? nullptr : table.v.front().data();
            const std::vector<int>& dst = destination[t];
            static_assert(sizeof(Block) == sizeof(S) * Block::SizeAtCompileTime);
            for (std::size_t s = 0; s < dst.size(); ++s)
                if (dst[s] >= 0) A.values[static_cast<std::size_t>(dst[s])] = src[s];
        });
    }
};

// Solves the block system into the increments d (left as they are, zero, when the system has no
// degree of freedom). A failed factorisation throws NAN_ERROR, which the step engine reports.
template <class L, class Tables, class Vectors, class S>
void solve_sparse(const Tables& tables, const Vectors& g, Vectors& d, SparseWork<L, S>& work) {
    const Offsets<L::nb_params> off = size_tuple<L::nb_params>(g);
    if (off[L::nb_params] == 0) return;
    if (!work.same_layout(tables)) work.build(tables, off);
    work.gather(tables);
    to_matv(g, off, work.v);
    if (!work.ldlt.solve(work.A, work.v, work.u)) throw NAN_ERROR("sparse LDLT: zero pivot");
    std::uint64_t pos = 0;
    ttt::unroll<L::nb_params>([&]<std::size_t I>() { AssignDelta(std::get<I>(d), work.u, pos); });
}

}  // namespace internal

// The whole damped system at once, by sparse LDLᵀ.
template <class Pb, class S>
struct Global<View<Pb>, SparseLDLT, BackendPair<Eig, S>> {
    using Problem = Pb;
    using Scalar = S;

    Global() = default;
    explicit Global(const SparseLdltTag<Eig, S>&) {}

    void solve(const Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) {
        internal::solve_sparse<Pb>(bas.tables, bas.g, delta, work);
    }

    internal::SparseWork<Pb, S> work;
};

}  // namespace lma
