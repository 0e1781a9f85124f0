/*
 * Converts between corner indices, board units and world positions of a flat board, and finds the
 * corner that a world point belongs to. Both directions go through pose and square_size, and
 * distance builds on get_association.
 */
#include "slam/map/chessboard.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace w {

ChessBoard::ChessBoard(std::int32_t cols_, std::int32_t rows_, double square_size_,
                       const fq::Transform_<double>& pose_)
    : cols(cols_),
      rows(rows_),
      pose(pose_),
      square_size(square_size_),
      diagonal(std::sqrt(double(cols_) * double(cols_) + double(rows_) * double(rows_))) {}

// Row-major numbering: with 5 columns, corner 7 is (2, 1, 0). cols must not be zero.
Eigen::Vector3d ChessBoard::object_coordinate(std::size_t corner) const {
    const auto c = static_cast<std::size_t>(cols);
    return Eigen::Vector3d(double(corner % c), double(corner / c), 0.0);
}

// The transpose inverts the rotation, so this undoes world_coordinate; the third component is the
// height above the board, also in squares.
Eigen::Vector3d ChessBoard::object_coordinate(const Eigen::Vector3d& world) const {
    return pose.R.transpose() * (world - pose.t) / square_size;
}

Eigen::Vector3d ChessBoard::world_coordinate(std::size_t corner) const {
    return world_coordinate(object_coordinate(corner));
}

Eigen::Vector3d ChessBoard::world_coordinate(const Eigen::Vector3d& board) const {
    return pose.R * (square_size * board) + pose.t;
}

std::int32_t ChessBoard::get_association(const Eigen::Vector3d& world) const {
    const Eigen::Vector3d o = object_coordinate(world);
    const std::int64_t n = std::int64_t(numel());
    // Beyond this the rounded values cannot name a corner and the product could overflow.
    constexpr double kLimit = 1e9;
    const double r0 = std::round(o[0]);
    const double r1 = std::round(o[1]);
    // A NaN fails both comparisons, so it never reaches the integer casts, where it would be
    // undefined.
    if (std::abs(r0) < kLimit && std::abs(r1) < kLimit) {
        const std::int64_t k = std::int64_t(r0) + std::int64_t(cols) * std::int64_t(r1);
        // With 5 columns, (1.2, 1.9) rounds to (1, 2) and gives 11, while (-2, 0) gives -2 and
        // goes on to the search.
        if (k >= 0 && k < n) return std::int32_t(k);
    }
    if (n <= 0) return 0;
    std::int64_t best = 0;
    double best_d = std::numeric_limits<double>::quiet_NaN();
    for (std::int64_t i = 0; i < n; ++i) {
        const double dx = double(i % cols) - o[0];
        const double dy = double(i / cols) - o[1];
        const double d = dx * dx + dy * dy + o[2] * o[2];
        // The first corner is taken unconditionally; if the distances are NaN, no later comparison
        // succeeds and 0 remains.
        if (i == 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return std::int32_t(best);
}

double ChessBoard::distance(const Eigen::Vector3d& world) const {
    return (world - world_coordinate(std::size_t(get_association(world)))).norm();
}

std::ostream& operator<<(std::ostream& os, const ChessBoard& board) {
    os << board.pose.R << "\n" << board.pose.t.transpose() << "\n";
    os << " Square size : " << board.square_size << " (" << board.diagonal << ")" << "\n";
    return os;
}

}  // namespace w
