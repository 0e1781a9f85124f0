#include "slam/lma/containers.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

namespace lma {

void SIC::resize(int rows) {
    pending_.clear();
    voffset_.assign(static_cast<std::size_t>(rows) + 1, 0);
    indice_.clear();
}

void SIC::update() {
    std::sort(pending_.begin(), pending_.end());
    pending_.erase(std::unique(pending_.begin(), pending_.end()), pending_.end());
    const int n = rows();
    std::fill(voffset_.begin(), voffset_.end(), 0);
    indice_.clear();
    indice_.reserve(pending_.size());
    for (const auto& [row, col] : pending_) {
        if (row < 0 || row >= n) throw std::out_of_range("lma::SIC: row index outside the container");
        ++voffset_[static_cast<std::size_t>(row) + 1];
        indice_.push_back(col);
    }
    for (int r = 0; r < n; ++r) voffset_[static_cast<std::size_t>(r) + 1] += voffset_[static_cast<std::size_t>(r)];
    std::vector<std::pair<int, int>>().swap(pending_);
}

int SIC::position(int row, int col) const {
    const auto first = indice_.begin() + row_begin(row);
    const auto last = first + row_size(row);
    const auto it = std::lower_bound(first, last, col);
    return it != last && *it == col ? static_cast<int>(it - first) : -1;
}

void table_position_error(int row, int row_offset, int position, std::size_t nb_blocks) {
    std::cout << " voffset[indice1()] + indice2()) < v.size() " << std::endl;
    std::cout << " voffset[" << row << "]=" << row_offset << " + " << position << "  )" << " <   " << nb_blocks
              << std::endl;
    throw std::out_of_range("lma::Table: block position " + std::to_string(position) + " of row " +
                           std::to_string(row) + " lies outside the table");
}

}  // namespace lma
