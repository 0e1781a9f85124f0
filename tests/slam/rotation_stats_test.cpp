// Distances, residuals, interpolation, means, medians and smoothing of rotations and poses.
#include "geometry_test_support.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/core/transform.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace geometry_test;

// geodesic_distance is the rotation angle times sqrt(2), the Frobenius norm of the rotation's
// logarithm, whereas dR gives the plain angle: 0.3 between rotz(0.2) and rotz(0.5).
TEST(RotationStats, Distances) {
    EXPECT_EQ(w::geodesic_distance(w::rotz(0.7), w::rotz(0.7)), 0.0);
    EXPECT_NEAR(w::geodesic_distance(w::rotx(kPi / 2), Eigen::Matrix3d::Identity()), std::sqrt(2.0) * kPi / 2, 1e-12);
    // Scaling pushes the cosine (trace - 1) / 2 just above 1, where acos would give NaN; the
    // distance must be exactly 0. The next matrix has a cosine of -1.0000001 and must give sqrt(2)
    // * pi.
    EXPECT_EQ(w::geodesic_distance(Eigen::Matrix3d::Identity(), 1.0000001 * Eigen::Matrix3d::Identity()), 0.0);
    Eigen::Matrix3d below = Eigen::Vector3d(-1.0000001, -1.0000001, 1).asDiagonal();
    EXPECT_EQ(w::geodesic_distance(Eigen::Matrix3d::Identity(), below), 4.442882938158366);
    // For equal rotations dR does not reach 0: it returns the acos of the double just below 1,
    // about 2.1e-8. Code that compares dR with zero has to allow for that.
    EXPECT_NEAR(w::dR(w::rotz(0.2), w::rotz(0.2)), std::acos(0.9999999999999998), 1e-20);
    EXPECT_NEAR(w::dR(w::rotz(0.2), w::rotz(0.5)), 0.3, 1e-9);
    fq::Transform_<double> A, B;
    B.R = w::roty(0.4);
    EXPECT_NEAR(w::geodesic_distance(A, B), std::sqrt(2.0) * 0.4, 1e-12);
}

TEST(RotationStats, ResidualsAndPoseError) {
    std::mt19937 rng(9);
    const Eigen::Matrix3d A = random_rotation(rng);
    const Eigen::Vector3d v(0.01, 0.02, -0.03);
    // The residual is the rotation vector that leads from the first argument to the second,
    // expressed in the first one's frame, so the v applied on the right of A comes back.
    expect_near(w::rotation_residual(A, A * w::to_rotation(v.x(), v.y(), v.z())), v, 1e-12);
    const Eigen::Vector3f vf = w::rotation_residual(Eigen::Matrix3f(A.cast<float>()),
                                                    Eigen::Matrix3f((A * w::to_rotation(0.01, 0.02, -0.03)).cast<float>()));
    EXPECT_LT((vf.cast<double>() - v).norm(), 1e-5);
    // The velocity residual is first minus second, v - 2v = -v. The second argument may be a skew
    // matrix or a plain vector.
    expect_near(w::erreur_velocity_rotation(w::skew_matrixd(v), w::skew_matrixd(2 * v)), -v, 1e-15);
    expect_near(w::erreur_velocity_rotation(w::skew_matrixd(v), v), Eigen::Vector3d::Zero(), 0);

    const fq::Transform_<double> T = random_transform(rng);
    // Filled with ones so that the zeros expected below prove that all six entries were written.
    double e[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_TRUE(w::erreur_pose(T, T, e));
    for (double x : e) EXPECT_EQ(x, 0.0);
    fq::Transform_<double> U(T.R * w::rotz(0.1), T.t + Eigen::Vector3d(1, 2, 3));
    // Entries 0 to 2 are translation, 3 to 5 rotation, and their signs differ: translation is
    // second minus first, giving +1, while the rotation leads from the second pose to the first,
    // giving -0.1.
    w::erreur_pose(T, U, e);
    EXPECT_NEAR(e[0], 1, 1e-12);
    EXPECT_NEAR(e[5], -0.1, 1e-12);  // residual of R_B towards R_A
}

// The step is a fraction of the rotation from A to B, applied on the right of A. Factor 0 returns
// A bit for bit, and factors above 1 extrapolate: 2.0 turns by 0.4, twice the 0.2 between A and B.
TEST(RotationStats, Interpolation) {
    std::mt19937 rng(10);
    const Eigen::Matrix3d A = random_rotation(rng);
    const Eigen::Matrix3d B = A * w::rotz(0.2);
    EXPECT_EQ(w::rotation_linear_interpolation(A, B, 0.0), A);
    expect_near(w::rotation_linear_interpolation(A, B, 0.5), A * w::rotz(0.1), 1e-12);
    expect_near(w::rotation_linear_interpolation(A, B, 1.0), B, 1e-12);
    expect_near(w::rotation_linear_interpolation(A, B, 2.0), A * w::rotz(0.4), 1e-12);
    const Eigen::Matrix3f Af = A.cast<float>(), Bf = B.cast<float>();
    EXPECT_LT((w::rotation_linear_interpolation(Af, Bf, 0.5).cast<double>() - A * w::rotz(0.1)).norm(), 1e-5);
}

// An empty set gives the identity, and a single rotation comes back exactly, without rounding from
// an iteration.
TEST(RotationStats, MeanSimpleCases) {
    std::vector<Eigen::Matrix3d> none;
    EXPECT_EQ(w::rotation_mean(none.begin(), none.end()), Eigen::Matrix3d::Identity());
    std::vector<Eigen::Matrix3d> one{w::rot(0.1, 0.2, 0.3)};
    EXPECT_EQ(w::rotation_mean(one.begin(), one.end()), one[0]);
    std::vector<Eigen::Matrix3d> pair{w::rotz(0.1), w::rotz(-0.1)};
    expect_near(w::rotation_mean(pair.begin(), pair.end()), Eigen::Matrix3d::Identity(), 1e-12);
}

// The mean minimises the summed squared geodesic distance: compare with a brute-force search
// around it on small sets.
TEST(RotationStats, MeanMinimisesSquaredGeodesicDistance) {
    std::mt19937 rng(11);
    for (int set = 0; set < 10; ++set) {
        const Eigen::Matrix3d centre = random_rotation(rng);
        std::vector<Eigen::Matrix3d> Rs;
        for (int i = 0; i < 5; ++i) Rs.push_back(centre * random_rotation(rng, 0.6));
        // Sums the squared lengths of the rotation vectors from M to each sample, which is the
        // quantity the mean has to minimise.
        auto cost = [&](const Eigen::Matrix3d& M) {
            double c = 0;
            for (const auto& R : Rs) c += w::decompose_skew(w::rotation_log(M.transpose() * R)).squaredNorm();
            return c;
        };
        const Eigen::Matrix3d M = w::rotation_mean(Rs.begin(), Rs.end());
        const double best = cost(M);
        // Tries 3 step sizes, 3 axes and 2 signs, 18 neighbours per set, each turned in M's own
        // frame. The slack of 1e-12 absorbs rounding and is far below the cost change of the
        // smallest step, which is of the order of 1e-5.
        for (double step : {0.05, 0.01, 0.002})
            for (int axis = 0; axis < 3; ++axis)
                for (double sgn : {-1.0, 1.0}) {
                    Eigen::Vector3d d = Eigen::Vector3d::Zero();
                    d(axis) = sgn * step;
                    EXPECT_GE(cost(M * w::to_rotation(d.x(), d.y(), d.z())), best - 1e-12);
                }
    }
}

TEST(RotationStats, Median) {
    struct Case {
        std::vector<double> v;
        double q;
        double expected;
    };
    // The result is an element of the sorted values, never an average: 1, 2, 3, 4 at 0.5 gives the
    // upper middle value 3. Quantiles outside 0 to 1 end at the smallest or largest value, and an
    // empty vector gives 0.
    const Case cases[] = {
        {{3, 1, 2}, 0.5, 2},     {{4, 1, 3, 2}, 0.5, 3}, {{4, 1, 3, 2}, 0.25, 2},
        {{}, 0.5, 0},            {{5, 9, 7}, 1.0, 9},    {{5, 9, 7}, 7.0, 9},
        {{5, 9, 7}, -0.5, 5},    {{5, 9, 7}, 0.0, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(w::median(c.v, c.q), c.expected) << c.v.size() << " q=" << c.q;
    std::vector<float> f{3.f, 1.f, 2.f};
    EXPECT_EQ(w::median(f, 0.5), 2.f);
    EXPECT_EQ(f, (std::vector<float>{3.f, 1.f, 2.f}));  // the caller's vector is untouched
}

TEST(RotationStats, SmoothPose) {
    w::Poses poses;
    EXPECT_TRUE(smooth_pose(poses, 3) == w::PoseT());
    for (int i = 0; i < 4; ++i) {
        w::PoseT p;
        p.R = w::rotz(0.1 * i);
        p.t = Eigen::Vector3d(i, 0, 0);
        p.time = i;
        poses.push_back(p);
    }
    // Averaging no poses, whether the list is empty or the count is 0, gives a default pose.
    EXPECT_TRUE(smooth_pose(poses, 0) == w::PoseT());
    // Takes the newest two, i = 2 and 3, and averages rotation, translation and time alike: angle
    // 0.25, x 2.5, time 2.5. A count beyond the list, 100 below, uses all four: time 6 / 4 = 1.5.
    const w::PoseT last2 = smooth_pose(poses, 2);
    expect_near(last2.R, w::rotz(0.25), 1e-12);
    EXPECT_NEAR(last2.t.x(), 2.5, 1e-15);
    EXPECT_NEAR(last2.time, 2.5, 1e-15);
    const w::PoseT all = smooth_pose(poses, 100);
    EXPECT_NEAR(all.time, 1.5, 1e-15);
    expect_near(all.R, w::rotz(0.15), 1e-12);
}

TEST(RotationStats, ApplyRotationToTransformAndCoords) {
    fq::Transform_<double> T(w::rotx(0.3), Eigen::Vector3d(1, 0, 0));
    // The vector is a rotation vector in radians applied from the left, so it turns the
    // translation too: (1, 0, 0) moves to (0, 1, 0).
    w::apply_rotation(T, Eigen::Vector3d(0, 0, kPi / 2));
    expect_near(T.t, Eigen::Vector3d(0, 1, 0), 1e-12);
    expect_near(T.R, w::rotz(kPi / 2) * w::rotx(0.3), 1e-12);

    EXPECT_EQ(w::pose_to_coords(fq::Transform_<double>()), (Eigen::Matrix<double, 6, 1>::Zero()));
    // The coordinates are the translation followed by the three angles in degrees: 0.1 rad becomes
    // 5.7296.
    const Eigen::Matrix<double, 6, 1> c = w::pose_to_coords(fq::Transform_<double>(w::rot(0.1, 0.2, 0.3), Eigen::Vector3d(4, 5, 6)));
    EXPECT_EQ(c(0), 4);
    EXPECT_NEAR(c(3), 5.7296, 1e-4);
    EXPECT_NEAR(c(4), 11.4592, 1e-4);
    EXPECT_NEAR(c(5), 17.1887, 1e-4);
}

}  // namespace
