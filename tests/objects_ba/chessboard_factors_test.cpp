/*
 * Checks the derivatives, the increment and the fitting routines of a chessboard whose state is a
 * pose plus a square size. Boards come from seeded generators, so runs repeat. The Jacobian tests
 * move a copy of the board through lma::apply_increment and compare difference quotients with
 * derive_chessboard, while the fit tests synthesise points from a known board, disturb the start
 * and compare the result with the truth. Degenerate input is covered as well: those tests require
 * a defined outcome (zero cost, an exception or a log message) and compare the board with its
 * earlier state.
 */
#include "slam/optimization/chessboard_factors.h"

#include "tests/objects_ba/objects_fixture.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using objects_test::Vec3;
using Vec7 = Eigen::Matrix<double, 7, 1>;

// The generator is taken by reference and advanced, so a test that draws noise from the same rng
// afterwards depends on this call coming first. The pose lies 0.3 m and 40° from the facing one,
// so no board axis lines up with a world axis by construction.
w::ChessBoard random_board(std::mt19937& rng, double s = 0.025) {
    fq::Transform_<double> pose(objects_test::facing_cameras(), Vec3(0.2, 1.5, -0.1));
    objects_test::perturb(pose, 0.3, 40.0, rng);
    return w::ChessBoard(9, 6, s, pose);
}

// Works on a copy, which lets the difference quotients start each step from the same board.
// Components 0 to 5 of d act on the pose and component 6 is added to the square size.
w::ChessBoard incremented(const w::ChessBoard& board, const Vec7& d) {
    w::ChessBoard out = board;
    lma::apply_increment(out, d.data(), lma::Adl{});
    return out;
}

// Central differences of f(board ⊞ δ) over the 7 increment components.
template <class F>
w::BoardJacobian numeric_jacobian(const w::ChessBoard& board, F f) {
    // With double precision, a step of 1e-6 keeps both the truncation error (order h²) and the
    // cancellation error (about 1e-16 / 1e-6 = 1e-10 for values near one) well below the 1e-7 used
    // in the comparisons.
    const double h = 1e-6;
    w::BoardJacobian J;
    for (int k = 0; k < 7; ++k) {
        const Vec7 d = Vec7::Unit(k) * h;
        J.col(k) = (f(incremented(board, d)) - f(incremented(board, -d))) / (2 * h);
    }
    return J;
}

TEST(ChessBoardJacobian, MatchesCentralDifferencesOnAndOffCorners) {
    std::mt19937 rng(7);
    const w::ChessBoard board = random_board(rng);
    const double weight = 3.5;
    struct Case {
        int corner;
        Vec3 offset_board;  // in board units, added to the corner's grid position
    };
    // Corners are numbered row by row, index = row * 9 + column: 0 is the first, 53 = 5 * 9 + 8
    // the last, and 13 = 1 * 9 + 4 lies inside. The last two cases leave the corner by less than
    // half a square on each axis.
    const std::vector<Case> cases = {
        {0, Vec3::Zero()}, {13, Vec3::Zero()}, {53, Vec3::Zero()}, {22, Vec3(0.3, -0.2, 0.1)}, {40, Vec3(-0.4, 0.4, -0.3)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        // Object coordinates count squares, not metres; world_coordinate applies the square size
        // and the pose.
        const Vec3 o = board.object_coordinate(std::size_t(c.corner)) + c.offset_board;
        const Vec3 p = board.world_coordinate(o);
        w::BoardJacobian J_b;
        w::PointJacobian J_p;
        // No corner index is passed here, so the board Jacobian has only the board and the point
        // to work from. The two comparisons below show which coordinates it uses.
        w::derive_chessboard(board, p, J_b, J_p, weight);

        // The defined Jacobian: the corner term taken at the point's board coordinates o.
        const w::BoardJacobian defined = numeric_jacobian(board, [&](const w::ChessBoard& b) -> Vec3 {
            // Both o and p stay fixed while the board moves. The difference is zero at the unmoved
            // board, but its derivative is not. The lambda's explicit Vec3 return type matters: it
            // evaluates the Eigen expression before the temporary from world_coordinate goes away.
            return weight * (b.world_coordinate(o) - p);
        });
        EXPECT_LT((J_b - defined).norm(), 1e-7 * std::max(1.0, defined.norm()));

        // The exact derivative of the residual: equal on the corner, different off it.
        const w::BoardJacobian exact = numeric_jacobian(board, [&](const w::ChessBoard& b) -> Vec3 {
            Vec3 r;
            // The corner index is held fixed, so the small board steps cannot switch the
            // association in the middle of a difference quotient.
            w::residual_chessboard(b, p, c.corner, weight, r);
            return r;
        });
        // The size column shows the gap: it is weight * R * o in one Jacobian and weight * R *
        // corner in the other. For offset (0.3, -0.2, 0.1) they differ by 3.5 * sqrt(0.14), about
        // 1.31, far above the 1e-3 bound.
        if (c.offset_board.isZero())
            EXPECT_LT((J_b - exact).norm(), 1e-7 * std::max(1.0, exact.norm()));
        else
            EXPECT_GT((J_b - exact).norm(), 1e-3);

        // The point Jacobian against the residual moved along each axis.
        for (int k = 0; k < 3; ++k) {
            // The residual is linear in the point, so this quotient has no truncation error and an
            // absolute bound is enough.
            const double h = 1e-6;
            Vec3 rp, rm;
            w::residual_chessboard(board, p + h * Vec3::Unit(k), c.corner, weight, rp);
            w::residual_chessboard(board, p - h * Vec3::Unit(k), c.corner, weight, rm);
            EXPECT_LT((J_p.col(k) - (rp - rm) / (2 * h)).norm(), 1e-7);
        }
    }
}

TEST(ChessBoardBlock, ZeroAndScaleIncrements) {
    std::mt19937 rng(9);
    const w::ChessBoard board = random_board(rng);

    const w::ChessBoard same = incremented(board, Vec7::Zero());
    EXPECT_LT((same.pose.R - board.pose.R).norm(), 1e-15);
    EXPECT_EQ(same.pose.t, board.pose.t);
    EXPECT_EQ(same.square_size, board.square_size);

    Vec7 d = Vec7::Zero();
    // Only the size component is set: 0.025 + 0.004 = 0.029 m. The pose must therefore stay bit
    // for bit the same, which is why R is compared with EXPECT_EQ below.
    d[6] = 0.004;
    const w::ChessBoard scaled = incremented(board, d);
    EXPECT_EQ(scaled.cols, board.cols);
    EXPECT_EQ(scaled.rows, board.rows);
    EXPECT_EQ(scaled.diagonal, board.diagonal);
    EXPECT_DOUBLE_EQ(scaled.square_size, board.square_size + 0.004);
    EXPECT_EQ(scaled.pose.R, board.pose.R);
    for (std::size_t k = 0; k < board.numel(); ++k) {
        // Subtracting the translation leaves the rotated, scaled grid offset. Every corner must
        // then move away from the board origin by the same ratio, 0.029 / 0.025 = 1.16.
        const Vec3 before = board.world_coordinate(k) - board.pose.t;
        const Vec3 after = scaled.world_coordinate(k) - board.pose.t;
        EXPECT_LT((after - before * (scaled.square_size / board.square_size)).norm(), 1e-14) << k;
    }
}

TEST(ChessBoardFunctors, PointBeyondTheEdgeUsesTheNearestCorner) {
    const w::ChessBoard board(9, 6, 0.1, fq::Transform_<double>());
    // Board coordinates (3.2, 7.4) round to column 3 and row 7, but the last row is 5, so the
    // expected corner is 5 * 9 + 3 = 48. The 0.3 squares along the normal remain in the residual.
    const Vec3 beyond = board.world_coordinate(Vec3(3.2, 7.4, 0.3));
    Vec3 r;
    ASSERT_TRUE(w::MinimiseChessBoardNoP3D2(beyond)(board, r));
    EXPECT_LT((r - (board.world_coordinate(std::size_t(5 * 9 + 3)) - beyond)).norm(), 1e-15);
}

// A 9 × 6 board of 2.5 cm squares, its corners with 0.5 mm noise, fitted from 5 cm along its
// normal, 5° of tilt and 4 % of scale off. The fit re-associates every point with its nearest
// corner, so a start that moves the far corners by more than half a square in the plane (2 squares
// of shift, 10 % of scale, 5° about the normal) settles on a shifted association. Eigen's umeyama
// with scaling on the true correspondences solves the same least-squares problem.
TEST(ChessBoardFit, RecoversTheBoardAndAgreesWithUmeyama) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const w::ChessBoard truth = random_board(rng);
        std::normal_distribution<double> noise(0.0, 0.0005);
        std::vector<Vec3> points;
        // Column k of both matrices belongs to corner k. Umeyama needs these true pairs, whereas
        // the fit receives only the points.
        Eigen::Matrix3Xd grid(3, truth.numel()), observed(3, truth.numel());
        for (std::size_t k = 0; k < truth.numel(); ++k) {
            points.push_back(truth.world_coordinate(k) + Vec3(noise(rng), noise(rng), noise(rng)));
            grid.col(Eigen::Index(k)) = truth.object_coordinate(k);
            observed.col(Eigen::Index(k)) = points.back();
        }
        w::ChessBoard board = truth;
        board.pose.t += 0.05 * board.pose.R.col(2);
        // Multiplying on the right tilts the board about its own x axis and leaves the origin
        // where the previous line put it.
        board.pose.R = board.pose.R * Eigen::AngleAxisd(5.0 * M_PI / 180.0, Vec3::UnitX()).toRotationMatrix();
        // At this scale the last column reads 8 / 1.04 = 7.69 squares, which still rounds to 8, so
        // the far points keep their true corner.
        board.square_size *= 1.04;

        double cost = 0;
        testing::internal::CaptureStderr();
        cost = w::optimise(board, points);
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find("Bundle adjustment using:"), std::string::npos);
        EXPECT_GT(cost, 0.0);
        EXPECT_LT((board.pose.t - truth.pose.t).norm(), 0.002);
        EXPECT_LT(objects_test::angle_deg(board.pose.R, truth.pose.R), 0.2);
        EXPECT_NEAR(board.square_size, truth.square_size, 0.0002);

        const Eigen::Matrix4d U = Eigen::umeyama(grid, observed, true);
        // The upper-left block is scale times rotation, and a rotation's columns have unit length,
        // so the norm of one column is the scale. Dividing by it recovers R.
        const double scale = U.block<3, 3>(0, 0).col(0).norm();
        const Eigen::Matrix3d R = U.block<3, 3>(0, 0) / scale;
        EXPECT_LT((board.pose.t - U.block<3, 1>(0, 3)).norm(), 1e-4);
        EXPECT_LT(objects_test::angle_deg(board.pose.R, R), 0.01);
        // The board Jacobian is taken at the points' board coordinates, not at their corners, so
        // the fit stops where that model sees no descent: about 1e-4 of s from the least-squares
        // optimum with this noise.
        EXPECT_NEAR(board.square_size, scale, 2e-4 * scale);
    }
}

TEST(ChessBoardFit, EmptyListReturnsZeroWithoutReport) {
    std::mt19937 rng(4);
    w::ChessBoard board = random_board(rng);
    const w::ChessBoard before = board;
    testing::internal::CaptureStderr();
    EXPECT_EQ(w::optimise(board, {}), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(board.pose.t, before.pose.t);
    EXPECT_EQ(board.square_size, before.square_size);
}

TEST(ChessBoardFit, NonFiniteCostRaisesAndKeepsTheBoard) {
    std::mt19937 rng(5);
    w::ChessBoard board = random_board(rng);
    const w::ChessBoard before = board;
    // The first point sits exactly on a corner, so the non-finite cost comes from the second one
    // alone.
    const std::vector<Vec3> points = {board.world_coordinate(std::size_t(0)),
                                      Vec3::Constant(std::numeric_limits<double>::quiet_NaN())};
    testing::internal::CaptureStderr();
    EXPECT_THROW(w::optimise(board, points), lma::NAN_ERROR);
    // The text is dropped, but the call is needed: GoogleTest allows one stderr capture at a time,
    // and a later CaptureStderr would abort if this one were still open.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(board.pose.t, before.pose.t);
    EXPECT_EQ(board.square_size, before.square_size);
}

TEST(ChessBoardRescale, ScalesByTheRatioOfTheSpans) {
    const w::ChessBoard truth(4, 3, 0.1, fq::Transform_<double>());
    std::vector<Vec3> points;
    // Doubling about the world origin doubles every distance between points. The span goes from
    // 0.1 * sqrt(3² + 2²) = 0.360555 to 0.72111, hence a ratio of 2 and a new square size of 0.2.
    for (std::size_t k = 0; k < truth.numel(); ++k) points.push_back(2.0 * truth.world_coordinate(k));
    w::ChessBoard board = truth;
    testing::internal::CaptureStdout();
    w::re_scalage(board, points);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(board.square_size, 0.2, 1e-15);
    EXPECT_EQ(out, " max distance 0.72111,0.360555\n scale :0.5\n scale :2\n result = 0.072111\n");
}

TEST(ChessBoardRescale, DegenerateSpansLeaveTheBoard) {
    const Vec3 nan = Vec3::Constant(std::numeric_limits<double>::quiet_NaN());
    struct Case {
        const char* name;
        int cols, rows;
        std::vector<Vec3> points;
    };
    // The first three cases have no span between points, the next two none between corners, and
    // the last has a span that is not finite. None of them yields a usable ratio.
    const std::vector<Case> cases = {
        {"no point", 4, 3, {}},
        {"one point", 4, 3, {Vec3(1, 2, 3)}},
        {"coincident points", 4, 3, {Vec3(1, 2, 3), Vec3(1, 2, 3)}},
        {"one corner", 1, 1, {Vec3(0, 0, 0), Vec3(1, 0, 0)}},
        {"no corner", 0, 3, {Vec3(0, 0, 0), Vec3(1, 0, 0)}},
        {"not finite", 4, 3, {Vec3(0, 0, 0), nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w::ChessBoard board(c.cols, c.rows, 0.1, fq::Transform_<double>());
        wq::test::SlamConsoleCapture log(fq::log::WARNING);
        testing::internal::CaptureStdout();
        w::re_scalage(board, c.points);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string text = log.text();
        EXPECT_NE(text.find("re_scalage"), std::string::npos);
        EXPECT_EQ(board.square_size, 0.1);
    }
}

TEST(ChessBoardRecalage, IsDisabled) {
    std::mt19937 rng(6);
    w::ChessBoard board = random_board(rng);
    const w::ChessBoard before = board;
    // The exception must come regardless of the input, so an empty list and a filled one are both
    // tried.
    for (const std::vector<Vec3>& points : {std::vector<Vec3>{}, std::vector<Vec3>{Vec3(1, 2, 3)}}) {
        // A try block is used because the message is checked too, which EXPECT_THROW alone cannot
        // do.
        try {
            w::recalage(board, points);
            ADD_FAILURE() << "recalage returned";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Optimise chessboard is disable");
        }
    }
    EXPECT_EQ(board.pose.t, before.pose.t);
}

}  // namespace
