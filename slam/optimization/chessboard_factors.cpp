/*
 * Gives the least-squares solvers their view of a chessboard: how a step changes its pose and
 * square size, and how far a corner lies from a map point. One residual and one set of derivatives
 * serve all the factor types here, which differ in whether board, point or both are free and in
 * whether the corner is stored or looked up. Two further functions work on a single board and a
 * list of points, one fitting it by a solve and one rescaling it by a ratio of spans.
 */
#include "slam/optimization/chessboard_factors.h"

#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"
#include "slam/optimization/objects_ba_solvers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <stdexcept>

namespace lma {

// The seven steps are translation (0-2), rotation vector (3-5) and square size (6). The columns of
// BoardJacobian follow the same order, so a change to one needs the same change in the other.
void apply_increment(w::ChessBoard& board, const double* d, Adl) {
    board.pose.t += Eigen::Vector3d(d[0], d[1], d[2]);
    w::apply_rotation(board.pose.R, Eigen::Vector3d(d[3], d[4], d[5]));
    board.square_size += d[6];
}

}  // namespace lma

namespace w {

// The residual points from p to the corner, which sets the signs of the derivatives below. It
// returns true for every input, so no point is rejected here.
bool residual_chessboard(const ChessBoard& board, const Eigen::Vector3d& p, int corner, double weight,
                         Eigen::Vector3d& r) {
    r = weight * (board.world_coordinate(static_cast<std::size_t>(corner)) - p);
    return true;
}

void derive_chessboard(const ChessBoard&, const Eigen::Vector3d&, PointJacobian& J_p, double weight) {
    J_p = -weight * PointJacobian::Identity();
}

// Differentiates t + s·R·o with o held constant: the identity for t, −s·R·[o]× for a small
// rotation multiplied on the right of R, and R·o for s. With R the identity and o = (2, 1, 0), 1
// mm more square size moves the corner by (2, 1, 0) mm.
void derive_chessboard(const ChessBoard& board, const Eigen::Vector3d& p, BoardJacobian& J_b, double weight) {
    const Eigen::Matrix3d& R = board.pose.R;
    const double s = board.square_size;
    const Eigen::Vector3d o = board.object_coordinate(p);
    J_b.leftCols<3>() = weight * Eigen::Matrix3d::Identity();
    J_b.block<3, 3>(0, 3) = -weight * s * R * w::skew_matrixd(o);
    J_b.col(6) = weight * R * o;
}

void derive_chessboard(const ChessBoard& board, const Eigen::Vector3d& p, BoardJacobian& J_b, PointJacobian& J_p,
                       double weight) {
    derive_chessboard(board, p, J_b, weight);
    derive_chessboard(board, p, J_p, weight);
}

bool MinimiseChessBoardP3D::operator()(const ChessBoard& board, const Eigen::Vector3d& p, Eigen::Vector3d& r) const {
    return residual_chessboard(board, p, corner, weight, r);
}
void MinimiseChessBoardP3D::analytical_derivative(const ChessBoard& board, const Eigen::Vector3d& p,
                                                  BoardJacobian& J_b, PointJacobian& J_p) const {
    derive_chessboard(board, p, J_b, J_p, weight);
}

// Only the point is free; the board is read through a pointer and must outlive the factor.
bool MinimiseNoChessBoardP3D::operator()(const Eigen::Vector3d& p, Eigen::Vector3d& r) const {
    return residual_chessboard(*board, p, corner, weight, r);
}
void MinimiseNoChessBoardP3D::analytical_derivative(const Eigen::Vector3d& p, PointJacobian& J_p) const {
    derive_chessboard(*board, p, J_p, weight);
}

// The reverse case: the point is read through a pointer and stays fixed while the board moves.
bool MinimiseChessBoardNoP3D::operator()(const ChessBoard& board, Eigen::Vector3d& r) const {
    return residual_chessboard(board, *point, corner, weight, r);
}
void MinimiseChessBoardNoP3D::analytical_derivative(const ChessBoard& board, BoardJacobian& J_b) const {
    derive_chessboard(board, *point, J_b, weight);
}

// Looks the corner up again at every evaluation, so a point may change corner as the board moves
// during the fit. With weight 1 the residual stays in the unit of the points.
bool MinimiseChessBoardNoP3D2::operator()(const ChessBoard& board, Eigen::Vector3d& r) const {
    return residual_chessboard(board, *point, board.get_association(*point), 1.0, r);
}
void MinimiseChessBoardNoP3D2::analytical_derivative(const ChessBoard& board, BoardJacobian& J_b) const {
    derive_chessboard(board, *point, J_b, 1.0);
}

// Fits pose and square size to fixed points and returns the cost reached; without points it
// returns 0 and leaves the board alone. Nothing is caught here, so an exception from the solve
// reaches the caller.
double optimise(ChessBoard& board, const std::vector<Eigen::Vector3d>& points) {
    if (points.empty()) return 0.0;
    ba::ChessboardFitSolver solver(-1.0, 1000, 0.9999, 1e-16);
    for (const Eigen::Vector3d& p : points) solver.add(MinimiseChessBoardNoP3D2(p), &board);
    solver.solve(ba::Ldlt(), lma::enable_verbose_output(std::cerr, false));
    // Taking the lower of the last two costs keeps a final step that raised the cost out of the
    // result.
    return std::min(solver.prev_cost, solver.cost);
}

namespace {

// The largest distance between two of the points, 0 for fewer than two.
template <class Points>
double largest_span(const Points& points) {
    double best = 0.0;
    // A NaN distance loses the comparison inside std::max and is passed over, while an infinite
    // one becomes the result and is refused by the caller. The work grows with the square of the
    // number of points.
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) best = std::max(best, (points[i] - points[j]).norm());
    return best;
}

}  // namespace

// Changes only the square size, by the ratio of the two spans: points spanning 0.6 against corners
// spanning 0.5 turn a square of 0.05 into 0.06. The result fits only if the points reach as far
// apart as the board's outermost corners.
void re_scalage(ChessBoard& board, const std::vector<Eigen::Vector3d>& points) {
    std::vector<Eigen::Vector3d> corners;
    // A board with a side of zero or less gets no corners, and the count test below then refuses
    // it.
    if (board.cols > 0 && board.rows > 0) {
        corners.reserve(board.numel());
        for (std::size_t k = 0; k < board.numel(); ++k) corners.push_back(board.world_coordinate(k));
    }
    const double a = largest_span(points);
    const double b = largest_span(corners);
    // A zero or unbounded ratio would leave the board without a usable square size.
    if (points.size() < 2 || corners.size() < 2 || !(a > 0.0) || !(b > 0.0) || !std::isfinite(a) ||
        !std::isfinite(b)) {
        FQ_LOG(fq::log::WARNING) << "re_scalage: no usable span (" << points.size() << " points, " << corners.size()
                                 << " corners), the board is unchanged";
        return;
    }
    std::cout << " max distance " << a << "," << b << "\n";
    std::cout << " scale :" << b / a << "\n";
    std::cout << " scale :" << a / b << "\n";
    board.square_size *= a / b;
    std::cout << " result = " << board.square_size * b << "\n";
}

// Throws on every call and touches neither argument.
double recalage(ChessBoard&, const std::vector<Eigen::Vector3d>&) {
    throw std::runtime_error("Optimise chessboard is disable");
}

}  // namespace w
