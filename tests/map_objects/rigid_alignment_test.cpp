/*
 * Tests the fits that find the rigid transform T taking the first point of each pair onto the
 * second: a plain least-squares fit, a robust one and a RANSAC search. The pairs are made from a
 * known transform with seeded noise or planted outliers, so results can be held against the truth
 * or against Eigen's closed-form answer. The two fits refine a start pose and return it with an
 * RMS, whereas the search returns a pose with its inlier count. The final test checks the
 * derivative of the pair residual numerically.
 */
#include "slam/map/rigid_alignment.h"

#include "slam/lma/adapters.h"
#include "slam/map/random_indices.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

namespace {

// The axis may have any non-zero length; it is normalised here because AngleAxisd expects a unit
// axis.
fq::Transform_<double> make_transform(double angle_rad, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
    return fq::Transform_<double>(Eigen::AngleAxisd(angle_rad, axis.normalized()).toRotationMatrix(), t);
}

// The first points fill a cube of side 2 centred at (0, 0, 3), and the noise goes on the second
// points only. The same seed and arguments give the same pairs again.
w::PointPairs pairs_of(const fq::Transform_<double>& T, int n, double noise, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> g(0.0, noise);
    w::PointPairs out;
    for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d a(u(rng), u(rng), 3.0 + u(rng));
        out.emplace_back(a, T * a + Eigen::Vector3d(g(rng), g(rng), g(rng)));
    }
    return out;
}

// Eigen's closed-form fit (no scaling) of the pairs.
fq::Transform_<double> umeyama(const w::PointPairs& pairs) {
    // One point per column, as Eigen::umeyama expects. Its last argument turns scaling off, so the
    // upper left 3×3 block is a pure rotation.
    Eigen::Matrix3Xd a(3, pairs.size()), b(3, pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        a.col(Eigen::Index(i)) = pairs[i].first;
        b.col(Eigen::Index(i)) = pairs[i].second;
    }
    const Eigen::Matrix4d M = Eigen::umeyama(a, b, false);
    return fq::Transform_<double>(M.topLeftCorner<3, 3>(), M.topRightCorner<3, 1>());
}

// Applied to R₁ᵀR₂, this turns the difference between two rotations into one angle in radians.
double rotation_angle(const Eigen::Matrix3d& R) { return Eigen::AngleAxisd(R).angle(); }

}  // namespace

TEST(RigidAlignment, FitsAgreeWithUmeyama) {
    const fq::Transform_<double> truth = make_transform(0.2, {1, -2, 0.5}, {0.3, -0.1, 0.2});
    for (const double noise : {0.0, 0.002}) {
        const w::PointPairs pairs = pairs_of(truth, 60, noise, 11);
        const fq::Transform_<double> reference = umeyama(pairs);
        for (const auto& [T, rms] : {compute_rt(pairs, fq::Transform_<double>()),
                                     robust_compute_rt(pairs, fq::Transform_<double>())}) {
            // Exact pairs leave a single answer for all methods. With noise the robust weights may
            // move the fit away from the closed form, so the noise level itself is the tolerance.
            const double tolerance = noise == 0.0 ? 1e-9 : noise;
            EXPECT_LT((T.t - reference.t).norm(), tolerance) << noise;
            EXPECT_LT(rotation_angle(T.R.transpose() * reference.R), tolerance) << noise;
            if (noise == 0.0) {
                EXPECT_LT(rms, 1e-9);
            } else {
                // For 60 pairs and 6 parameters, 174 degrees of freedom over the divisor 2n = 120
                // put the plain RMS near √1.45 ≈ 1.2 times the noise. The wide window leaves room
                // for the robust fit.
                EXPECT_GT(rms, 0.2 * noise);
                EXPECT_LT(rms, 2.0 * noise);
            }
        }
    }
    // Plain-fit RMS is √(Σ‖r‖² / 2n) at the fitted pose.
    const w::PointPairs noisy = pairs_of(truth, 40, 0.01, 5);
    const auto [T, rms] = compute_rt(noisy, fq::Transform_<double>());
    double sum = 0.0;
    for (const auto& p : noisy) sum += error_rt(T, p.first, p.second).squaredNorm();
    EXPECT_NEAR(rms, std::sqrt(sum / (2.0 * double(noisy.size()))), 1e-6);
}

TEST(RigidAlignment, RobustFitIgnoresOutliers) {
    // Five iterations from the identity: a start within about 1 cm and 0.3° of the answer, as the
    // anchor corrections give it (their shift), converges below a millimetre.
    const fq::Transform_<double> truth = make_transform(0.3 * M_PI / 180.0, {0, 0, 1}, {0.01, 0.005, 0.0});
    w::PointPairs pairs = pairs_of(truth, 100, 0.0, 21);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.3, 0.8);
    // Every fifth pair, 20 of 100, moves in roughly the same direction. The shifts do not cancel:
    // an average of 0.55 on a fifth of the pairs pulls the plain fit by about 0.11 in x and y,
    // well past the 1e-2 expected below.
    for (std::size_t i = 0; i < pairs.size(); i += 5) pairs[i].second += Eigen::Vector3d(u(rng), u(rng), 0.1);
    const auto [robust, robust_rms] = robust_compute_rt(pairs, fq::Transform_<double>());
    const auto [plain, plain_rms] = compute_rt(pairs, fq::Transform_<double>());
    EXPECT_LT((robust.t - truth.t).norm(), 1e-3);
    EXPECT_LT(rotation_angle(robust.R.transpose() * truth.R), 1e-3);
    EXPECT_GT((plain.t - truth.t).norm(), 1e-2);
    EXPECT_LT(robust_rms, plain_rms);
    // Started on the answer, more than half of the residual components are exactly zero: the
    // scale is 0, the weights are 1, and the robust fit is the plain one.
    const auto [from_truth, rms_truth] = robust_compute_rt(pairs, truth);
    const auto [plain_truth, plain_rms_truth] = compute_rt(pairs, truth);
    EXPECT_LT((from_truth.t - plain_truth.t).norm(), 1e-9);
    EXPECT_NEAR(rms_truth, plain_rms_truth, 1e-12);
}

TEST(RigidAlignment, TooFewPairs) {
    const fq::Transform_<double> initial = make_transform(0.3, {0, 1, 0}, {1, 2, 3});
    // Two pairs leave the turn about the line through them free. The fit then returns the start
    // pose bit for bit with an RMS of 1e30, so callers must test the RMS and not wait for an
    // exception.
    const w::PointPairs two = pairs_of(initial, 2, 0.0, 1);
    const auto [T, rms] = compute_rt(two, initial);
    EXPECT_EQ(T.R, initial.R);
    EXPECT_EQ(T.t, initial.t);
    EXPECT_EQ(rms, 1e30);
    EXPECT_EQ(robust_compute_rt({}, initial).second, 1e30);

    const w::PointPairs three = pairs_of(initial, 3, 0.0, 1);
    // The threshold of 100 would accept all three pairs under the start pose, so a count of 0
    // shows that three pairs are too few for the search. It returns the identity then, not the
    // start pose as compute_rt does.
    const auto [R3, n3] = ransac_3D3D(three, 100.0, initial);
    EXPECT_EQ(n3, 0);
    EXPECT_TRUE(R3.R.isIdentity());
    EXPECT_TRUE(R3.t.isZero());
    // A fit of three exact pairs from a distant start still lands on them.
    const auto [T3, rms3] = compute_rt(three, fq::Transform_<double>());
    EXPECT_LT(rms3, 1e-6);
    EXPECT_LT((T3.t - initial.t).norm(), 1e-6);
}

TEST(RigidAlignment, CountInliersIsStrict) {
    // The errors are 0.5, 0.25 and 0, all exact in binary, so the comparisons at the threshold
    // really meet equality.
    const w::PointPairs pairs{{Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0.5, 0, 0)},
                              {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1.25, 0, 0)},
                              {Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(2, 0, 0)}};
    const fq::Transform_<double> identity;
    EXPECT_EQ(count_inliers(identity, pairs, 0.5), 2);  // 0.5 equals the threshold: not counted
    EXPECT_EQ(count_inliers(identity, pairs, 0.5000001), 3);
    EXPECT_EQ(count_inliers(identity, pairs, 0.25), 1);
    // The error is T·first − second: 1 − 1.25 = −0.25.
    EXPECT_TRUE(error_rt(identity, pairs[1].first, pairs[1].second).isApprox(Eigen::Vector3d(-0.25, 0, 0)));
}

TEST(RigidAlignment, RansacIsRepeatableAndFindsTheMajority) {
    const fq::Transform_<double> truth = make_transform(0.1, {1, 1, 0}, {0.1, 0.0, -0.05});
    w::PointPairs pairs = pairs_of(truth, 50, 0.0, 8);
    // Pairs 0, 3, … 42 all get the same shift, so these 15 also agree on a rigid transform of
    // their own. The search must prefer the larger group of 35, not merely reject scattered
    // points.
    for (std::size_t i = 0; i < 15; ++i) pairs[i * 3].second += Eigen::Vector3d(0.5, -0.4, 0.3);
    const auto first = ransac_3D3D(pairs, 0.01, fq::Transform_<double>());
    const auto second = ransac_3D3D(pairs, 0.01, fq::Transform_<double>());
    EXPECT_EQ(first.second, 35);
    EXPECT_EQ(first.second, second.second);
    // Exact equality holds only if each call draws the same samples; a generator that kept its
    // state between calls would break it.
    EXPECT_EQ(first.first.R, second.first.R);
    EXPECT_EQ(first.first.t, second.first.t);
    EXPECT_LT((first.first.t - truth.t).norm(), 1e-6);
}

TEST(RigidAlignment, RansacKeepsTheFirstOfEqualHalves) {
    // Ten pairs, five following A and five following B: n/2 inliers never stop the search and an
    // equal count never replaces the best, so the group of the first pure sample wins.
    const fq::Transform_<double> A = make_transform(0.0, {0, 0, 1}, {0, 0, 0});
    const fq::Transform_<double> B = make_transform(0.5, {0, 0, 1}, {1, 0, 0});
    const w::PointPairs pa = pairs_of(A, 5, 0.0, 3), pb = pairs_of(B, 5, 0.0, 4);
    w::PointPairs pairs;
    std::vector<char> group;
    for (int i = 0; i < 5; ++i) {
        pairs.push_back(pa[std::size_t(i)]);
        group.push_back('A');
        pairs.push_back(pb[std::size_t(i)]);
        group.push_back('B');
    }
    // Replays the samples of the search. The prediction stands only while ransac_3D3D draws its
    // indices from the same kind of sampler over 0 to 9, in the same sequence.
    RandomIndices sampler(0, 9);
    char expected = 0;
    for (int k = 0; k < 50 && !expected; ++k) {
        const auto idx = sampler.get<3>();
        if (group[idx[0]] == group[idx[1]] && group[idx[1]] == group[idx[2]]) expected = group[idx[0]];
    }
    // Without a pure sample the choice of winner below would silently fall to B.
    ASSERT_NE(expected, 0);
    const auto [T, n] = ransac_3D3D(pairs, 1e-3, fq::Transform_<double>());
    EXPECT_EQ(n, 5);
    const fq::Transform_<double>& winner = expected == 'A' ? A : B;
    EXPECT_LT((T.t - winner.t).norm(), 1e-6);
}

TEST(RigidAlignment, AnalyticJacobianMatchesCentralDifferences) {
    // The second point only shifts the residual, so its value has no influence on the derivative.
    const ComputeRT<0> f(Eigen::Vector3d(0.3, -1.2, 2.5), Eigen::Vector3d(1, 1, 1));
    const fq::Transform_<double> T = make_transform(0.8, {0.2, 1, -0.4}, {0.5, -0.2, 1.0});
    Eigen::Matrix<double, 3, 6> J;
    f.analytical_derivative(T, J);
    const double h = 1e-6;
    for (int k = 0; k < 6; ++k) {
        Eigen::Matrix<double, 6, 1> d = Eigen::Matrix<double, 6, 1>::Zero();
        d[k] = h;
        fq::Transform_<double> plus = T, minus = T;
        // The step goes through the solver's own increment, because the columns of J are
        // derivatives in that parametrisation and not in the entries of R and t.
        lma::apply_increment(plus, d.data(), lma::Adl());
        d[k] = -h;
        lma::apply_increment(minus, d.data(), lma::Adl());
        Eigen::Vector3d rp, rm;
        f(plus, rp);
        f(minus, rm);
        // A central difference has an error of order h², which makes the tight relative tolerance
        // possible.
        EXPECT_TRUE(((rp - rm) / (2 * h)).isApprox(J.col(k), 1e-7)) << k;
    }
}
