// The chessboard as a solver block (pose and square size, 7 degrees of freedom), the point-to-corner
// residual with its Jacobians and its four functor families, and the fits of a board to 3-D points.
#pragma once

#include "slam/lma/adapters.h"
#include "slam/lma/type_name.h"
#include "slam/map/chessboard.h"

#include <Eigen/Core>

#include <string_view>
#include <vector>

// Increment δ = (δt, δω, δs): t += δt, R ← R·exp([δω]×), s += δs. Columns, rows and the diagonal
// never change.
template <>
struct lma::Size<w::ChessBoard> {
    static constexpr int value = 7;
};
template <>
struct ttt::TypeName<w::ChessBoard> {
    static constexpr std::string_view value = "ChessBoard";
};

namespace lma {
void apply_increment(w::ChessBoard& board, const double* d, Adl);
}  // namespace lma

namespace w {

using BoardJacobian = Eigen::Matrix<double, 3, 7>;
using PointJacobian = Eigen::Matrix<double, 3, 3>;

// r = weight·(c_corner − p), c_corner the corner's world position; always true. corner must be in
// [0, numel) (not checked: the factor builders take it from get_association).
bool residual_chessboard(const ChessBoard& board, const Eigen::Vector3d& p, int corner, double weight,
                         Eigen::Vector3d& r);

// J_p = −weight·I.
void derive_chessboard(const ChessBoard& board, const Eigen::Vector3d& p, PointJacobian& J_p, double weight);
// With o = Rᵀ(p − t)/s, the board coordinates of p (not of the corner): weight·[I | −s·R·[o]× | R·o].
// It is the exact derivative of the corner term when p lies on its corner.
void derive_chessboard(const ChessBoard& board, const Eigen::Vector3d& p, BoardJacobian& J_b, double weight);
void derive_chessboard(const ChessBoard& board, const Eigen::Vector3d& p, BoardJacobian& J_b, PointJacobian& J_p,
                       double weight);

// Board and point free.
struct MinimiseChessBoardP3D {
    double weight = 1.0;
    int corner = 0;

    MinimiseChessBoardP3D(double weight_, int corner_) : weight(weight_), corner(corner_) {}
    bool operator()(const ChessBoard& board, const Eigen::Vector3d& p, Eigen::Vector3d& r) const;
    void analytical_derivative(const ChessBoard& board, const Eigen::Vector3d& p, BoardJacobian& J_b,
                               PointJacobian& J_p) const;
};

// Point free, the board held (it must outlive the solve).
struct MinimiseNoChessBoardP3D {
    double weight = 1.0;
    int corner = 0;
    const ChessBoard* board = nullptr;

    MinimiseNoChessBoardP3D(double weight_, int corner_, const ChessBoard& board_)
        : weight(weight_), corner(corner_), board(&board_) {}
    bool operator()(const Eigen::Vector3d& p, Eigen::Vector3d& r) const;
    void analytical_derivative(const Eigen::Vector3d& p, PointJacobian& J_p) const;
};

// Board free, the point held (it must outlive the solve).
struct MinimiseChessBoardNoP3D {
    double weight = 1.0;
    int corner = 0;
    const Eigen::Vector3d* point = nullptr;

    MinimiseChessBoardNoP3D(double weight_, int corner_, const Eigen::Vector3d& point_)
        : weight(weight_), corner(corner_), point(&point_) {}
    bool operator()(const ChessBoard& board, Eigen::Vector3d& r) const;
    void analytical_derivative(const ChessBoard& board, BoardJacobian& J_b) const;
};

// Board free, the point held, weight 1; the corner is the point's association on the board as it
// is at each evaluation, so the correspondence follows the board while it moves.
struct MinimiseChessBoardNoP3D2 {
    const Eigen::Vector3d* point = nullptr;

    explicit MinimiseChessBoardNoP3D2(const Eigen::Vector3d& point_) : point(&point_) {}
    bool operator()(const ChessBoard& board, Eigen::Vector3d& r) const;
    void analytical_derivative(const ChessBoard& board, BoardJacobian& J_b) const;
};

// Fits the board's pose and square size to the points (one MinimiseChessBoardNoP3D2 each), whole-
// system LDLT from automatic damping, at most 1000 iterations; the iteration report goes to
// standard error. Returns the cost of the last accepted state, 0 at once for no points. A
// non-finite cost raises lma::NAN_ERROR, the board keeping its last accepted values.
double optimise(ChessBoard& board, const std::vector<Eigen::Vector3d>& points);

// Scales the square size by a/b, a the largest distance between two points and b the largest
// between two corners, printing both spans, both ratios and the new span to standard output.
// Fewer than two points or corners, or a span that is zero or not finite: one WARNING, the board
// unchanged, nothing printed.
void re_scalage(ChessBoard& board, const std::vector<Eigen::Vector3d>& points);

// Disabled: always throws std::runtime_error("Optimise chessboard is disable").
double recalage(ChessBoard& board, const std::vector<Eigen::Vector3d>& points);

}  // namespace w

template <>
struct ttt::TypeName<w::MinimiseChessBoardP3D> {
    static constexpr std::string_view value = "MinimiseChessBoardP3D";
};
template <>
struct ttt::TypeName<w::MinimiseNoChessBoardP3D> {
    static constexpr std::string_view value = "MinimiseNoChessBoardP3D";
};
template <>
struct ttt::TypeName<w::MinimiseChessBoardNoP3D> {
    static constexpr std::string_view value = "MinimiseChessBoardNoP3D";
};
