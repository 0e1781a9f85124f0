#include "slam/lma/containers.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

namespace lma {

void SIC::resize(int rows) {
    pending_.clear();
    voffset_.assign(static_cast<std::size_t>(rows) + 1, 0);
    indice_.clear();
}

// Two stable counting sorts, by column and then by row, leave every row's columns ascending with
// their repeats side by side: linear in the insertions, rows and columns. A bundle window
// inserts every observation's pairs, most of them repeated.
void SIC::update() {
    const int n = rows();
    std::fill(voffset_.begin(), voffset_.end(), 0);
    indice_.clear();
    if (pending_.empty()) return;
    int min_col = pending_.front().second, max_col = min_col;
    for (const auto& [row, col] : pending_) {
        if (row < 0 || row >= n) throw std::out_of_range("lma::SIC: row index outside the container");
        min_col = std::min(min_col, col);
        max_col = std::max(max_col, col);
    }
    const std::size_t nb_cols = static_cast<std::size_t>(static_cast<std::int64_t>(max_col) - min_col) + 1;

    std::vector<int> by_col(pending_.size());
    {
        std::vector<int> start(nb_cols + 1, 0);
        for (const auto& rc : pending_) ++start[static_cast<std::size_t>(rc.second - min_col) + 1];
        for (std::size_t c = 0; c < nb_cols; ++c) start[c + 1] += start[c];
        for (std::size_t x = 0; x < pending_.size(); ++x)
            by_col[static_cast<std::size_t>(start[static_cast<std::size_t>(pending_[x].second - min_col)]++)] =
                static_cast<int>(x);
    }
    std::vector<int> start(static_cast<std::size_t>(n) + 1, 0);
    for (const auto& rc : pending_) ++start[static_cast<std::size_t>(rc.first) + 1];
    for (int r = 0; r < n; ++r) start[static_cast<std::size_t>(r) + 1] += start[static_cast<std::size_t>(r)];
    std::vector<int> sorted(pending_.size());
    {
        std::vector<int> cursor(start.begin(), start.end() - 1);
        for (const int x : by_col) {
            const auto& [row, col] = pending_[static_cast<std::size_t>(x)];
            sorted[static_cast<std::size_t>(cursor[static_cast<std::size_t>(row)]++)] = col;
        }
    }
    std::vector<std::pair<int, int>>().swap(pending_);

    indice_.reserve(sorted.size());
    for (int r = 0; r < n; ++r) {
        const std::size_t first = indice_.size();
        for (int x = start[static_cast<std::size_t>(r)]; x < start[static_cast<std::size_t>(r) + 1]; ++x) {
            const int col = sorted[static_cast<std::size_t>(x)];
            if (indice_.size() == first || indice_.back() != col) indice_.push_back(col);
        }
        voffset_[static_cast<std::size_t>(r) + 1] = static_cast<int>(indice_.size());
    }
}

// Binary search without a data-dependent branch (the step is a conditional move): the indexing
// and the Schur set-up look up every observation's pair in rows of thousands of columns.
int SIC::position(int row, int col) const {
    const int* const first = indice_.data() + row_begin(row);
    int len = row_size(row);
    if (len <= 0) return -1;
    const int* base = first;
    while (len > 1) {
        const int half = len / 2;
        base = base[half - 1] < col ? base + half : base;
        len -= half;
    }
    return *base == col ? static_cast<int>(base - first) : -1;
}

void table_position_error(int row, int row_offset, int position, std::size_t nb_blocks) {
    std::cout << " voffset[indice1()] + indice2()) < v.size() " << std::endl;
    std::cout << " voffset[" << row << "]=" << row_offset << " + " << position << "  )" << " <   " << nb_blocks
              << std::endl;
    throw std::out_of_range("lma::Table: block position " + std::to_string(position) + " of row " +
                           std::to_string(row) + " lies outside the table");
}

}  // namespace lma
