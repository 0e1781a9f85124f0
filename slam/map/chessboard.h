// w::ChessBoard: a planar board of cols × rows corners placed in the map, with the association of
// world points to its corners; its point history and the named board record of the map objects.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <vector>

namespace w {

// Map point ids tied to an object and their positions, for display.
struct PointHistory {
    std::set<std::int32_t> p3ds;
    std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> display;
};

struct ChessBoardHistorique : PointHistory {};

// Corner i lies at board coordinates (i mod cols, i div cols, 0), in units of square_size; the
// board frame maps to the world by pose.
struct ChessBoard {
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    fq::Transform_<double> pose;
    double square_size = 0.0;
    double diagonal = 0.0;  // √(cols² + rows²)

    ChessBoard(std::int32_t cols_, std::int32_t rows_, double square_size_, const fq::Transform_<double>& pose_);

    std::size_t width() const { return static_cast<std::size_t>(cols); }
    std::size_t height() const { return static_cast<std::size_t>(rows); }
    std::size_t numel() const { return static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows); }
    // World length of the board's diagonal.
    double size() const { return diagonal * square_size; }

    // Board units; the corner index is not checked.
    Eigen::Vector3d object_coordinate(std::size_t corner) const;
    Eigen::Vector3d object_coordinate(const Eigen::Vector3d& world) const;
    Eigen::Vector3d world_coordinate(std::size_t corner) const;
    Eigen::Vector3d world_coordinate(const Eigen::Vector3d& board) const;

    // The corner a world point belongs to: the rounded board position (halves away from zero)
    // as index r(o₀) + cols·r(o₁) when that lies in [0, numel) (a point past the last column
    // wraps to the next row); otherwise the corner nearest in board units (the first of equal
    // minima), 0 for a board without corners. Non-finite or huge positions take the nearest-
    // corner rule, so a NaN point gives 0.
    std::int32_t get_association(const Eigen::Vector3d& world) const;
    // Distance from the point to the world position of its associated corner.
    double distance(const Eigen::Vector3d& world) const;

    class iterator {
    public:
        iterator(const ChessBoard* board_, std::size_t index_) : board(board_), index(index_) {}
        Eigen::Vector3d operator*() const { return board->world_coordinate(index); }
        iterator& operator++() {
            ++index;
            return *this;
        }
        bool operator==(const iterator& other) const { return index == other.index; }
        bool operator!=(const iterator& other) const { return index != other.index; }

    private:
        const ChessBoard* board;
        std::size_t index;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, numel()); }
};

// Rotation matrix, translation row, then " Square size : " size " (" diagonal ")".
std::ostream& operator<<(std::ostream& os, const ChessBoard& board);

}  // namespace w

// A named board of the map objects: the board, its point history and the SLAM time (seconds) at
// which it was added.
struct ConstraintChessboard {
    w::ChessBoard board;
    w::ChessBoardHistorique history;
    double time = 0.0;
};
