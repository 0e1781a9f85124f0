// The least-squares w::Plan of a point container against the covariance's smallest eigenvector,
// the distance values, and the display wire grid.
#include "slam/planes/plane_fit.h"

#include "slam/planes/planar_surface.h"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include <random>

namespace {

// Fits planes to noisy random patches and compares them with a reference computed directly with
// Eigen, then checks the distance functions and the wire grid on planes simple enough to work out
// by hand. Normals are compared up to sign, since an eigenvector may point either way.
TEST(PlaneFit, LeastSquaresPlaneMatchesTheCovarianceEigenvector) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 0.01);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int trial = 0; trial < 20; ++trial) {
        const Eigen::Vector3d n = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        // Column 0 is n itself; columns 1 and 2 span the plane, so the points spread along those
        // two and only the noise runs along n.
        const Eigen::Matrix3d basis = w::build_orthobasis<double>(n);
        w::PlanePoints3d points;
        for (int k = 0; k < 200; ++k)
            points.push_back(Eigen::Vector3d(1, 2, 3) + basis.col(1) * u(rng) + basis.col(2) * u(rng) + n * noise(rng));
        const w::Plan plan = w::compute_plane(points);

        Eigen::Vector3d c = Eigen::Vector3d::Zero();
        for (const auto& p : points) c += p;
        c /= double(points.size());
        Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
        // Left undivided by the count: scaling a matrix does not change its eigenvectors.
        for (const auto& p : points) cov += (p - c) * (p - c).transpose();
        // Eigen sorts the eigenvalues in increasing order, so column 0 is the direction of least
        // spread, the normal.
        const Eigen::Vector3d ref = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(cov).eigenvectors().col(0);

        const Eigen::Vector3d ours = plan.equation.head<3>();
        EXPECT_NEAR(ours.norm(), 1.0, 1e-12);
        EXPECT_NEAR(std::abs(ours.dot(ref)), 1.0, 1e-12);
        EXPECT_NEAR(plan.distance(c), 0.0, 1e-12);
        EXPECT_LT((plan.frame.t - c).norm(), 1e-12);  // the centroid lies on its plane
        EXPECT_LT((plan.frame.R.col(0) - ours).norm(), 1e-12);
    }
    // The set container of a surface gives the same plane as the vector of its points.
    w::PlanePoints3d v{{0, 0, 0}, {1, 0, 0.1}, {0, 1, 0}, {1, 1, 0.12}, {0.5, 0.5, 0.05}};
    // The set may hold the points in another order, hence a tolerance and not equality.
    const w::PlanarSurface::PointSet set(v.begin(), v.end());
    EXPECT_LT((w::compute_plane(set).equation - w::compute_plane(v).equation).norm(), 1e-12);
}

TEST(PlaneFit, SignedAndAbsoluteDistance) {
    const Eigen::Vector4d e(0, 0, 2, -1);  // not normalised: the plain value
    // 2·0 − 1 = −1; dividing by the normal's length 2 would give −0.5.
    EXPECT_EQ(w::compute_signed_distance<double>(e, Eigen::Vector3d(5, 5, 0)), -1.0);
    EXPECT_EQ(w::compute_distance<double>(e, Eigen::Vector3d(5, 5, 0)), 1.0);
    EXPECT_EQ(w::compute_distance<double>(e, Eigen::Vector3d(0, 0, 1)), 1.0);
}

TEST(PlaneFit, WireGridCells) {
    w::Plan plan;
    plan.reset(Eigen::Vector4d(0, 1, 0, -1), Eigen::Vector3d(0, 1, 0));
    const w::Segments3d lines = w::fqcompute_lines(plan, 0.2);
    // Four cells with four edges each. An edge between two cells is listed twice, as a 2 x 2 grid
    // has only 12 distinct ones.
    ASSERT_EQ(lines.size(), 16u);  // cells at u, v ∈ {−0.2, 0}
    for (const auto& [a, b] : lines) {
        EXPECT_NEAR(a.y(), 1.0, 1e-15);
        EXPECT_NEAR((a - b).norm(), 0.2, 1e-12);
    }
    // The cell at (−0.2, −0.2) comes first, and its second edge ends at (−0.2, 0).
    EXPECT_LT((lines[0].first - plan.from_plan({-0.2, -0.2})).norm(), 1e-15);
    EXPECT_LT((lines[1].second - plan.from_plan({-0.2, 0.0})).norm(), 1e-15);
    // A zero or negative cell size gives no lines.
    EXPECT_TRUE(w::fqcompute_lines(plan, 0).empty());
    EXPECT_TRUE(w::fqcompute_lines(plan, -1).empty());
}

}  // namespace
