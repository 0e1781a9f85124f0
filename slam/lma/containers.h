// Block containers of the least-squares solver: the sparse index container SIC, block tables
// (diagonal, symmetric upper-triangle and cross-type) and block vectors, with their addressing.
#pragma once

#include "slam/lma/ttt.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace lma {

// Sparse index container of one parameter-type pair (A, B): for every row index a of type A the
// ascending list of column indices b of type B coupled to it by some residual, each with its
// position in the row (0, 1, 2, …). Filled by insert, then frozen by update.
class SIC {
public:
    void resize(int rows);
    // Repeated insertions are harmless.
    void insert(int row, int col) { pending_.emplace_back(row, col); }
    // Turns the inserted pairs into sorted rows and releases them.
    void update();

    int rows() const { return static_cast<int>(voffset_.size()) - 1; }
    int row_begin(int row) const { return voffset_[static_cast<std::size_t>(row)]; }
    int row_size(int row) const { return voffset_[static_cast<std::size_t>(row) + 1] - row_begin(row); }
    int nb_blocks() const { return static_cast<int>(indice_.size()); }
    // Column of the block at (row, position).
    int column(int row, int position) const { return indice_[static_cast<std::size_t>(row_begin(row) + position)]; }
    // Position of col within row, −1 when the pair is absent.
    int position(int row, int col) const;

    const std::vector<int>& offsets() const { return voffset_; }
    const std::vector<int>& columns() const { return indice_; }

private:
    std::vector<std::pair<int, int>> pending_;
    std::vector<int> voffset_{0};
    std::vector<int> indice_;
};

// Sets every scalar of a vector of fixed-size blocks to +0 in one pass: the blocks are packed
// (no padding), and a block-by-block setZero costs a string store's start-up per block.
template <class Block>
void zero_blocks(std::vector<Block>& v) {
    static_assert(sizeof(Block) == sizeof(typename Block::Scalar) * Block::SizeAtCompileTime);
    if (!v.empty()) std::memset(static_cast<void*>(v.data()), 0, v.size() * sizeof(Block));
}

// Layout tags of a same-type table.
struct Diagonal {};
struct Symetric {};

// Prints the broken-layout diagnostic on standard output and throws std::out_of_range.
[[noreturn]] void table_position_error(int row, int row_offset, int position, std::size_t nb_blocks);

// Block-sparse matrix of fixed-size R×C blocks. Diagonal: one block per index, block i = (i, i).
// Symetric: row i lists its columns ascending, the first being i itself (the upper triangle).
// void (two different types): row a lists its coupled columns of the other type ascending.
template <class S, int R, int C, class Tag>
class Table {
public:
    using Scalar = S;
    using Block = Eigen::Matrix<S, R, C>;
    using LayoutTag = Tag;
    static constexpr int rows_per_block = R;
    static constexpr int cols_per_block = C;

    // Diagonal layout: n blocks.
    void layout(int n) {
        static_assert(std::is_same_v<Tag, Diagonal>);
        voffset_.resize(static_cast<std::size_t>(n) + 1);
        indice_.resize(static_cast<std::size_t>(n));
        for (int i = 0; i <= n; ++i) voffset_[static_cast<std::size_t>(i)] = i;
        for (int i = 0; i < n; ++i) indice_[static_cast<std::size_t>(i)] = i;
        v.assign(static_cast<std::size_t>(n), Block::Zero());
    }
    // Symetric or cross layout, from the SIC of the pair.
    void layout(const SIC& sic) {
        static_assert(!std::is_same_v<Tag, Diagonal>);
        voffset_ = sic.offsets();
        indice_ = sic.columns();
        v.assign(indice_.size(), Block::Zero());
    }

    int nb_rows() const { return static_cast<int>(voffset_.size()) - 1; }
    std::size_t size() const { return v.size(); }
    int row_offset(int row) const { return voffset_[static_cast<std::size_t>(row)]; }
    int row_size(int row) const { return voffset_[static_cast<std::size_t>(row) + 1] - row_offset(row); }
    // Column index of the block stored at absolute position b.
    int column_of(std::size_t b) const { return indice_[b]; }
    const std::vector<int>& offsets() const { return voffset_; }

    // Diagonal block of row i (Diagonal: block i; Symetric: the row's first block).
    Block& diagonal(int i) {
        static_assert(!std::is_void_v<Tag>);
        return v[static_cast<std::size_t>(voffset_[static_cast<std::size_t>(i)])];
    }
    const Block& diagonal(int i) const { return const_cast<Table*>(this)->diagonal(i); }

    // Unchecked: row offset + position, for positions recorded when the problem was indexed.
    Block& at(int row, int position) { return v[static_cast<std::size_t>(voffset_[static_cast<std::size_t>(row)] + position)]; }
    const Block& at(int row, int position) const { return const_cast<Table*>(this)->at(row, position); }

    // Checked row-offset access; a position outside the table is a broken layout: diagnostic,
    // then std::out_of_range, and the block is never read.
    Block& checked(int row, int position) {
        if (row < 0 || row >= nb_rows()) table_position_error(row, -1, position, v.size());
        const int offset = voffset_[static_cast<std::size_t>(row)];
        if (position < 0 || static_cast<std::size_t>(offset + position) >= v.size())
            table_position_error(row, offset, position, v.size());
        return v[static_cast<std::size_t>(offset + position)];
    }
    const Block& checked(int row, int position) const { return const_cast<Table*>(this)->checked(row, position); }

    // One pass over the contiguous storage (all-zero bytes are +0, as setZero writes).
    void set_zero() { zero_blocks(v); }

    std::vector<Block> v;

private:
    std::vector<int> voffset_{0};
    std::vector<int> indice_;
};

// One fixed-size block of N scalars per parameter of a type, in index order.
template <class S, int N>
class VectorColumn {
public:
    using Scalar = S;
    using Block = Eigen::Matrix<S, N, 1>;
    static constexpr int dof = N;

    void resize(int n) { v.assign(static_cast<std::size_t>(n), Block::Zero()); }
    int size() const { return static_cast<int>(v.size()); }
    Block& operator[](int i) { return v[static_cast<std::size_t>(i)]; }
    const Block& operator[](int i) const { return v[static_cast<std::size_t>(i)]; }
    void set_zero() { zero_blocks(v); }

    std::vector<Block> v;
};

// Work block vector of the Schur and conjugate-gradient paths.
template <class S, int N>
using Vector = VectorColumn<S, N>;

// to_block: Diagonal ignores the position; the other layouts address row offset + position, checked.
template <class S, int R, int C, class Tag>
typename Table<S, R, C, Tag>::Block& to_block(Table<S, R, C, Tag>& t, int i, int position) {
    if constexpr (std::is_same_v<Tag, Diagonal>)
        return t.checked(i, 0);
    else
        return t.checked(i, position);
}

template <class M>
void set_zero(Eigen::MatrixBase<M>& m) {
    m.setZero();
}

namespace detail {
struct SetZero {
    template <class T>
    void operator()(T& container) const {
        container.set_zero();
    }
};
}  // namespace detail

// Total scalar count of a tuple of block vectors: Σ blocks × dof.
template <class... V>
std::size_t nb_element(const std::tuple<V...>& vs) {
    return std::apply([](const auto&... x) { return (std::size_t{0} + ... + (x.v.size() * std::size_t(x.dof))); }, vs);
}

// The m + 1 segment offsets of the flat numbering: 0, n1·N1, n1·N1 + n2·N2, …, total.
template <std::size_t M, class... V>
std::array<std::uint64_t, M + 1> size_tuple(const std::tuple<V...>& vs) {
    static_assert(M == sizeof...(V), "lma::size_tuple: M is the number of parameter types");
    std::array<std::uint64_t, M + 1> out{};
    ttt::unroll<M>([&]<std::size_t I>() {
        const auto& x = std::get<I>(vs);
        out[I + 1] = out[I] + x.v.size() * std::uint64_t(x.dof);
    });
    return out;
}

}  // namespace lma
