#include "slam/surface/plane_estimator.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using V = Eigen::Vector3f;

struct EstimatorRow {
    const char* name;
    std::vector<V> points;
    bool solves;
    V center;  // when solves
    V normal;  // when solves and not zero
};

TEST(PlaneEstimator, RowsOfPlanesDuplicatesAndDegenerateSets) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<EstimatorRow> rows = {
        {"z = 5", {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 5}}, true, {0.5f, 0.5f, 5}, {0, 0, -1}},
        {"z = -5", {{0, 0, -5}, {1, 0, -5}, {0, 1, -5}, {1, 1, -5}}, true, {0.5f, 0.5f, -5}, {0, 0, 1}},
        // Duplicates (−0 equals +0) are stored once: two distinct points cannot fit.
        {"two distinct", {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {4, 5, 6}, {1, 2, 3}}, false, {}, {}},
        {"signed zero", {{0, 0, 1}, {-0.0f, 0, 1}, {1, 0, 1}}, false, {}, {}},
        {"NaN", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {nan, 0, 1}}, false, {}, {}},
    };
    for (const EstimatorRow& row : rows) {
        SCOPED_TRACE(row.name);
        sr::PlaneEstimator e;
        for (const V& p : row.points) e.add(p);
        const V sentinel(7, 8, 9);
        V c = sentinel, n = sentinel;
        float msd = -1;
        EXPECT_EQ(e.solve(c, n, msd), row.solves);
        if (!row.solves) {
            EXPECT_EQ(msd, std::numeric_limits<float>::infinity());
            if (e.size() < 3) {
                EXPECT_EQ(c, sentinel) << "outputs untouched below three points";
                EXPECT_EQ(n, sentinel);
            } else {
                EXPECT_TRUE(std::isnan(c.x())) << "the mean is written, and is NaN";
            }
            continue;
        }
        EXPECT_TRUE(c.isApprox(row.center, 1e-6f)) << c.transpose();
        EXPECT_NEAR((n - row.normal).norm(), 0.0f, 1e-6f) << n.transpose();
        EXPECT_NEAR(msd, 0.0f, 1e-10f);
    }
}

TEST(PlaneEstimator, CollinearPointsGiveAUnitNormalAcrossTheLine) {
    sr::PlaneEstimator e;
    for (int i = 0; i < 3; ++i) e.add(V(1.0f + i, 2.0f + 2 * i, 3.0f - i));
    V c, n;
    ASSERT_TRUE(e.solve(c, n));
    EXPECT_NEAR(n.norm(), 1.0f, 1e-6f);
    EXPECT_NEAR(n.dot(V(1, 2, -1).normalized()), 0.0f, 1e-5f);
    EXPECT_LE(n.dot(c), 0.0f);
}

// The duplicate search switches from a scan to a table past a few points: both must keep exactly
// the first of equal points, in insertion order.
TEST(PlaneEstimator, ManyPointsKeepTheFirstOfEqualsInOrder) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(0, 40);
    sr::PlaneEstimator e;
    std::vector<V> expected;
    for (int k = 0; k < 2000; ++k) {
        const int i = pick(rng);
        const V p(float(i % 7) * 0.25f, float(i / 7) * 0.5f, i == 3 ? -0.0f : 0.0f);
        bool seen = false;
        for (const V& q : expected) seen = seen || (q.x() == p.x() && q.y() == p.y() && q.z() == p.z());
        if (!seen) expected.push_back(p);
        e.add(p);
    }
    ASSERT_EQ(e.points().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(e.points()[i], expected[i]) << i;
}

// The scatter accumulates until clear or restartScatter: a second solve doubles it and keeps the
// fit; restartScatter gives a new estimator's result bit for bit.
TEST(PlaneEstimator, ScatterAccumulatesUntilRestarted) {
    sr::PlaneEstimator e, fresh;
    const std::vector<V> pts = {{0, 0, 1}, {2, 0, 1.1f}, {0, 1, 0.9f}, {1, 3, 1.2f}, {-1, 1, 1}};
    for (const V& p : pts) {
        e.add(p);
        fresh.add(p);
    }
    V c1, n1, c2, n2, c3, n3;
    ASSERT_TRUE(e.solve(c1, n1));
    const Eigen::Matrix3f once = e.scatter();
    ASSERT_TRUE(e.solve(c2, n2));
    EXPECT_TRUE(e.scatter().isApprox(2.0f * once));
    EXPECT_NEAR(std::abs(n1.dot(n2)), 1.0f, 1e-6f);
    e.restartScatter();
    ASSERT_TRUE(e.solve(c2, n2));
    ASSERT_TRUE(fresh.solve(c3, n3));
    EXPECT_EQ(c2, c3);
    EXPECT_EQ(n2, n3);
    EXPECT_EQ(e.scatter(), fresh.scatter());
}

// 500 noisy planes of random orientation, offset and extent against the SVD of the centred points
// in double precision.
TEST(PlaneEstimator, RandomNoisyPlanesAgainstEigenSvd) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    double worstAngle = 0.0, worstRelative = 0.0;
    for (int k = 0; k < 500; ++k) {
        const Eigen::Vector3d normal = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        const Eigen::Vector3d e1 = normal.unitOrthogonal(), e2 = normal.cross(e1);
        const Eigen::Vector3d origin = 2.0 * Eigen::Vector3d(u(rng), u(rng), u(rng));
        const double extent = 0.5 + 1.5 * (u(rng) + 1.0) / 2.0;
        const double sigma = 0.005 + 0.02 * (u(rng) + 1.0) / 2.0;
        const int count = 50 + k % 200;
        sr::PlaneEstimator e;
        std::vector<Eigen::Vector3d> used;
        for (int i = 0; i < count; ++i) {
            const Eigen::Vector3d p = origin + extent * (u(rng) * e1 + u(rng) * e2) + sigma * noise(rng) * normal;
            const V pf = p.cast<float>();
            e.add(pf);
            used.push_back(pf.cast<double>());
        }
        V c, n;
        float msd = 0;
        ASSERT_TRUE(e.solve(c, n, msd));

        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const auto& p : used) mean += p;
        mean /= double(used.size());
        Eigen::MatrixXd centred(used.size(), 3);
        for (std::size_t i = 0; i < used.size(); ++i) centred.row(Eigen::Index(i)) = (used[i] - mean).transpose();
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
        const Eigen::Vector3d reference = svd.matrixV().col(2);
        const double referenceMsd = svd.singularValues()(2) * svd.singularValues()(2) / double(used.size());

        // From the cross product: acos of a dot product near 1 is ruled by the normal's rounding.
        const Eigen::Vector3d nd = n.cast<double>().normalized();
        const double angle = std::atan2(nd.cross(reference).norm(), std::abs(nd.dot(reference)));
        worstAngle = std::max(worstAngle, angle);
        worstRelative = std::max(worstRelative, std::abs(double(msd) - referenceMsd) / referenceMsd);
        EXPECT_NEAR((c.cast<double>() - mean).norm(), 0.0, 1e-5) << k;
        EXPECT_LE(n.dot(c), 0.0f) << k;
    }
    EXPECT_LT(worstAngle, 1e-4);
    // Single precision: a point 3 m out rounds its distance by ~1e-7 m against 5 mm to 2.5 cm of
    // noise, so the mean of the squares carries a few parts in a million.
    EXPECT_LT(worstRelative, 4e-6) << "worst angle " << worstAngle;
}

}  // namespace
