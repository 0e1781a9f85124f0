// w::Plan and w::build_orthobasis: the frame conventions plane detection relies on, the plane
// coordinates, the exact and first-order increments and the text form.
#include "slam/planes/plan.h"

#include "slam/core/rotation.h"

#include <gtest/gtest.h>

#include <Eigen/LU>

#include <random>
#include <sstream>

namespace {

TEST(Plan, OrthobasisTable) {
    struct Case {
        Eigen::Vector3d n;
        Eigen::Matrix3d columns;
    };
    Eigen::Matrix3d y, z;
    y << 0, -1, 0, 1, 0, 0, 0, 0, 1;   // columns (0, 1, 0), (−1, 0, 0), (0, 0, 1)
    z << 0, 0, 1, 0, -1, 0, 1, 0, 0;   // columns (0, 0, 1), (0, −1, 0), (1, 0, 0)
    for (const Case& c : {Case{{0, 1, 0}, y}, Case{{0, 0, 1}, z}, Case{{0, 0, 2}, z}}) {
        EXPECT_LT((w::build_orthobasis<double>(c.n) - c.columns).norm(), 1e-15) << c.n.transpose();
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 100; ++k) {
        const Eigen::Vector3d n(u(rng), u(rng), u(rng));
        const Eigen::Matrix3d M = w::build_orthobasis<double>(n);
        EXPECT_LT((M.transpose() * M - Eigen::Matrix3d::Identity()).norm(), 1e-12);
        EXPECT_NEAR(M.determinant(), 1.0, 1e-12);
        EXPECT_LT((M.col(0) - n.normalized()).norm(), 1e-12);
    }
}

TEST(Plan, HorizontalPlaneCoordinatesAndRoundTrip) {
    w::Plan h;
    h.reset(Eigen::Vector4d(0, 1, 0, -1.5), Eigen::Vector3d(4, 9, -2));
    EXPECT_EQ(h.frame.t, Eigen::Vector3d(4, 1.5, -2));  // the projection of the given point
    const Eigen::Vector3d p(0.5, 3.0, 2.0);
    // Relative to the origin: (u, v) = (−x, z).
    EXPECT_LT((h.to_plan(p) - Eigen::Vector2d(-(0.5 - 4), 2 + 2)).norm(), 1e-15);
    EXPECT_LT((h.from_plan(h.to_plan(p)) - Eigen::Vector3d(0.5, 1.5, 2.0)).norm(), 1e-15);
    EXPECT_EQ(h.distance(p), 1.5);
    EXPECT_EQ(h.distance(p, 2.0), std::make_pair(3.0, true));
}

TEST(Plan, IncrementsTurnTheFrameAndShiftTheOffset) {
    w::Plan p;
    p.reset(Eigen::Vector4d(0.6, 0.0, 0.8, -1.0), Eigen::Vector3d(1, 1, 1));
    const Eigen::Vector3d origin = p.frame.t;

    w::Plan shifted = p;
    const double d[3] = {0.0, 0.0, 0.25};
    shifted.apply_increment(d);
    EXPECT_EQ(shifted.equation.head<3>(), p.equation.head<3>());
    EXPECT_EQ(shifted.equation(3), -0.75);
    EXPECT_EQ(shifted.frame.t, origin);  // until update
    shifted.update();
    EXPECT_NEAR(shifted.distance(shifted.frame.t), 0.0, 1e-15);

    // A turn about the in-plane axes: the normal follows the frame's first column, and the exact
    // and first-order forms agree to second order.
    w::Plan exact = p, small = p;
    const double turn[3] = {1e-4, -2e-4, 0.0};
    exact.apply_increment(turn);
    small.apply_small_increment(Eigen::Vector3d(1e-4, -2e-4, 0.0));
    EXPECT_LT((exact.equation.head<3>() - exact.frame.R.col(0)).norm(), 1e-15);
    EXPECT_LT((exact.frame.R - p.frame.R * w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(0, 1e-4, -2e-4)))).norm(),
              1e-15);
    EXPECT_LT((exact.equation - small.equation).norm(), 1e-7);
    EXPECT_GT((exact.equation - p.equation).norm(), 1e-4);
}

TEST(Plan, TextForm) {
    w::Plan p;
    p.reset(Eigen::Vector4d(0, 1, 0, -2), Eigen::Vector3d::Zero());
    std::ostringstream os, frame;
    os << p;
    frame << p.frame;
    EXPECT_EQ(os.str(), " Equation :  0  1  0 -2\n" + frame.str() + "\n");
}

}  // namespace
