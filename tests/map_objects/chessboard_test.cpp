/*
 * Checks the corner geometry of w::ChessBoard and the search for the corner that belongs to a
 * point. Corners are numbered row by row, index = row * cols + column, and coordinates come in two
 * kinds: board units, where neighbours are 1 apart, and world units, after scaling by square_size
 * and applying the pose. The association rounds to an index and takes the nearest corner if that
 * index is off the board; brute_force_corner gives the reference answer for the second case.
 */
#include "slam/map/chessboard.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

fq::Transform_<double> random_pose(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const Eigen::Vector3d axis = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
    // Up to 3 radians either way about a random axis, while each translation coordinate stays
    // within 2.
    const Eigen::Matrix3d R = Eigen::AngleAxisd(3.0 * u(rng), axis).toRotationMatrix();
    return fq::Transform_<double>(R, Eigen::Vector3d(u(rng), u(rng), u(rng)) * 2.0);
}

// Nearest corner in board units by plain search, the first of equal minima.
int brute_force_corner(const w::ChessBoard& board, const Eigen::Vector3d& world) {
    // The transpose undoes the rotation once the translation is taken off; dividing by square_size
    // makes neighbours 1 apart.
    const Eigen::Vector3d o = board.pose.R.transpose() * (world - board.pose.t) / board.square_size;
    int best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (int r = 0; r < board.rows; ++r)
        for (int c = 0; c < board.cols; ++c) {
            const double d = (Eigen::Vector3d(c, r, 0) - o).squaredNorm();
            // Strict, so equal distances keep the lower index.
            if (d < best_d) {
                best_d = d;
                best = r * board.cols + c;
            }
        }
    return best;
}

}  // namespace

TEST(ChessBoard, GeometryOfANineBySixBoard) {
    const w::ChessBoard board(9, 6, 0.025, fq::Transform_<double>());
    EXPECT_EQ(board.numel(), 54u);
    EXPECT_EQ(board.width(), 9u);
    EXPECT_EQ(board.height(), 6u);
    // 117 = 9 * 9 + 6 * 6: the diagonal counts corners, not the 8 by 5 squares between them.
    EXPECT_NEAR(board.size(), std::sqrt(117.0) * 0.025, 1e-15);
    // 10 = 1 * 9 + 1, so row 1, column 1.
    EXPECT_TRUE(board.world_coordinate(std::size_t(10)).isApprox(Eigen::Vector3d(0.025, 0.025, 0), 1e-15));
    EXPECT_TRUE(board.object_coordinate(std::size_t(10)).isApprox(Eigen::Vector3d(1, 1, 0)));
    std::size_t n = 0;
    for (auto it = board.begin(); it != board.end(); ++it, ++n)
        EXPECT_TRUE((*it).isApprox(board.world_coordinate(n), 1e-15));
    EXPECT_EQ(n, 54u);
}

TEST(ChessBoard, AssociationFindsEveryCornerAtRandomPoses) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> off(-0.4, 0.4);
    for (int trial = 0; trial < 20; ++trial) {
        const w::ChessBoard board(9, 6, 0.03, random_pose(rng));
        for (std::size_t i = 0; i < board.numel(); ++i) {
            const Eigen::Vector3d corner = board.world_coordinate(i);
            ASSERT_EQ(board.get_association(corner), int(i));
            EXPECT_NEAR(board.distance(corner), 0.0, 1e-12);
            // Offsets stay below half a square along each board axis, so rounding must return the
            // same corner; the offset normal to the board plays no part.
            const Eigen::Vector3d moved = board.world_coordinate(board.object_coordinate(i) +
                                                                 Eigen::Vector3d(off(rng), off(rng), off(rng)));
            ASSERT_EQ(board.get_association(moved), int(i)) << "trial " << trial;
        }
    }
}

TEST(ChessBoard, PointsOffTheBoard) {
    const w::ChessBoard board(9, 6, 0.025, fq::Transform_<double>(Eigen::Matrix3d::Identity(),
                                                                  Eigen::Vector3d(0.1, -0.2, 0.3)));
    // Beyond the last column of row 1: the rounded index wraps to corner 0 of row 2.
    EXPECT_EQ(board.get_association(board.world_coordinate(Eigen::Vector3d(9, 1, 0))), 18);
    // Before the first column of row 2: wraps back to the last corner of row 1.
    EXPECT_EQ(board.get_association(board.world_coordinate(Eigen::Vector3d(-0.6, 2, 7))), 17);
    // Candidates outside [0, 54) take the nearest corner.
    const struct {
        // (4, -3) gives -27 + 4 = -23 and (40, 30) gives 310, both off the board. A coordinate
        // such as -3e15 exceeds a 32-bit int, so the range has to be judged before converting to
        // one.
        Eigen::Vector3d board_units;
    } far[] = {{{-5, -5, 0}}, {{40, 30, 2}}, {{4, -3, 0}}, {{-0.6, 0, 7}}, {{100, 100, 100}}, {{1e12, -3e15, 4}}};
    for (const auto& c : far) {
        const Eigen::Vector3d world = board.world_coordinate(c.board_units);
        EXPECT_EQ(board.get_association(world), brute_force_corner(board, world)) << c.board_units.transpose();
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Non-finite input yields corner 0 instead of an index out of range.
    EXPECT_EQ(board.get_association(Eigen::Vector3d(nan, 0, 0)), 0);
    EXPECT_EQ(board.get_association(Eigen::Vector3d(inf, 0, 0)), 0);
}

TEST(ChessBoard, EmptyBoardAndStreamForm) {
    const w::ChessBoard empty(0, 4, 1.0, fq::Transform_<double>());
    EXPECT_EQ(empty.numel(), 0u);
    // 0 comes back even though the board has no corner 0, so a caller has to check numel before
    // using it.
    EXPECT_EQ(empty.get_association(Eigen::Vector3d(3, 2, 0)), 0);
    std::ostringstream os;
    os << w::ChessBoard(2, 3, 0.5, fq::Transform_<double>());
    EXPECT_NE(os.str().find(" Square size : 0.5 ("), std::string::npos);
}
