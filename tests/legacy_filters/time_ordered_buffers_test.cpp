// Time-ordered buffer utilities: the two-sided range search on its boundaries, the key sort, the
// least-squares velocity against Eigen's least squares, and the re-orthonormalisation against a
// Householder QR built here with the sign rule written out.
#include "slam/filters/legacy/time_ordered_buffers.h"

#include <Eigen/Geometry>
#include <Eigen/QR>
#include <boost/circular_buffer.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace buffers_test {

using ImuPair = std::pair<double, Eigen::Matrix<double, 6, 1>>;

w::PoseT poseAt(double t, const Eigen::Vector3d& p = Eigen::Vector3d::Zero()) {
    return w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), p), t);
}

LessThan<w::PoseT, double> byTime() {
    return LessThan<w::PoseT, double>([](const w::PoseT& p) { return p.time; });
}

TEST(TimeOrderedBuffers, FindRangeBoundaries) {
    boost::circular_buffer<w::PoseT> poses(8);
    for (double t : {1.0, 2.0, 2.0, 3.0, 4.0}) poses.push_back(poseAt(t));
    struct Case {
        double lo, hi;
        int first, last;  // offsets of the returned iterators
    } cases[] = {
        {5.0, 9.0, 5, 5},   // lo above every key: (last, last)
        {-3.0, 0.5, 0, 0},  // hi below every key: (first, first)
        {2.0, 3.0, 1, 4},   // keys equal to lo and to hi are inside
        {1.5, 2.5, 1, 3},
        {0.0, 10.0, 0, 5},
        {2.5, 2.9, 3, 3},   // nothing between two keys
        {3.0, 2.0, 3, 3},   // hi below lo: empty, never reversed
    };
    for (const Case& c : cases) {
        const auto r = find_range(poses.cbegin(), poses.cend(), c.lo, c.hi, byTime());
        EXPECT_EQ(r.first - poses.cbegin(), c.first) << c.lo << " " << c.hi;
        EXPECT_EQ(r.second - poses.cbegin(), c.last) << c.lo << " " << c.hi;
        auto m = find_range(poses.begin(), poses.end(), c.lo, c.hi, byTime());
        EXPECT_EQ(m.second - m.first, c.last - c.first);
    }

    // A wrapped ring: the search follows the logical order, not the storage.
    boost::circular_buffer<ImuPair> imu(4);
    for (int i = 0; i < 7; ++i) imu.push_back({0.1 * i, Eigen::Matrix<double, 6, 1>::Constant(i)});
    const LessThan<ImuPair, double> cmp([](const ImuPair& s) { return s.first; });
    const auto r = find_range(imu.cbegin(), imu.cend(), 0.35, 0.55, cmp);
    ASSERT_EQ(r.second - r.first, 2);
    EXPECT_EQ(r.first->second[0], 4);
    EXPECT_TRUE(cmp(imu[0], imu[1]));
    EXPECT_FALSE(cmp(imu[1], imu[1]));
}

TEST(TimeOrderedBuffers, SortByKey) {
    std::vector<ImuData> samples(50);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 10);
    for (ImuData& s : samples) s.time = u(rng);
    sort_by(samples, [](const ImuData& s) { return s.time; });
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_LE(samples[i - 1].time, samples[i].time);
    sort_by(samples, [](const ImuData& s) { return -s.time; });
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GE(samples[i - 1].time, samples[i].time);
}

TEST(TimeOrderedBuffers, VelocityIsTheLeastSquaresSlope) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> step(0.001, 0.05);
    std::normal_distribution<double> noise(0, 0.01);
    boost::circular_buffer<w::PoseT> poses(20);
    const Eigen::Vector3d v(0.3, -1.2, 2.5), p0(1, 2, 3);
    double t = 100;
    for (int i = 0; i < 20; ++i) {
        t += step(rng);
        poses.push_back(poseAt(t, p0 + v * (t - 100) + Eigen::Vector3d(noise(rng), noise(rng), noise(rng))));
    }
    // Reference: [t 1]·[v; c] = p per component, by Eigen's column-pivoting QR.
    Eigen::MatrixXd A(poses.size(), 2);
    Eigen::MatrixXd b(poses.size(), 3);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        A(i, 0) = poses[i].time;
        A(i, 1) = 1;
        b.row(i) = poses[i].t.transpose();
    }
    const Eigen::MatrixXd x = A.colPivHouseholderQr().solve(b);
    const Eigen::Vector3d got = velocity(poses.cbegin(), poses.cend());
    EXPECT_LT((got - x.row(0).transpose()).cwiseAbs().maxCoeff(), 1e-12) << got.transpose();

    // Exact constant velocity on uneven times.
    boost::circular_buffer<w::PoseT> exact(5);
    for (double s : {0.0, 0.013, 0.02, 0.1, 0.101}) exact.push_back(poseAt(s, p0 + v * s));
    EXPECT_LT((velocity(exact.begin(), exact.end()) - v).norm(), 1e-12);

    // One shared time: the slope is 0/0.
    boost::circular_buffer<w::PoseT> same(3);
    for (int i = 0; i < 3; ++i) same.push_back(poseAt(1.0, Eigen::Vector3d::Constant(i)));
    EXPECT_FALSE(velocity(same.cbegin(), same.cend()).allFinite());
}

// The orthonormal factor with the sign rule, built independently of the library.
Eigen::Matrix3d referenceFix(const Eigen::Matrix3d& m) {
    const Eigen::HouseholderQR<Eigen::Matrix3d> qr(m);
    Eigen::Matrix3d q = qr.householderQ();
    const Eigen::Matrix3d r = qr.matrixQR().triangularView<Eigen::Upper>();
    for (int i = 0; i < 3; ++i)
        if (r(i, i) < 0) q.col(i) = -q.col(i);
    return q;
}

TEST(TimeOrderedBuffers, FixDeterminantKeepsRotationsAndReflections) {
    const Eigen::Matrix3d rotation =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
    Eigen::Matrix3d m = rotation;
    w::fix_determinant(m);
    EXPECT_LT((m - rotation).cwiseAbs().maxCoeff(), 1e-15);

    m = (1 + 1e-3) * Eigen::Matrix3d::Identity();
    w::fix_determinant(m);
    EXPECT_LT((m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-15);

    Eigen::Matrix3d reflection = rotation;
    reflection.col(1) = -reflection.col(1);
    m = reflection;
    w::fix_determinant(m);
    EXPECT_NEAR(m.determinant(), -1, 1e-14);
    EXPECT_LT((m - reflection).cwiseAbs().maxCoeff(), 1e-14);

    // A perturbed rotation: Gram–Schmidt of its columns, as the reference builds it.
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0, 0.05);
    for (int k = 0; k < 20; ++k) {
        Eigen::Matrix3d p = rotation;
        for (int i = 0; i < 9; ++i) p(i) += n(rng);
        const Eigen::Matrix3d expected = referenceFix(p);
        m = p;
        w::fix_determinant(m);
        EXPECT_LT((m - expected).cwiseAbs().maxCoeff(), 1e-14);
        EXPECT_LT((m.transpose() * m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-14);
        EXPECT_GT(m.determinant(), 0);
    }
}

}  // namespace buffers_test
