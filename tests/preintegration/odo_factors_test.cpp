// The wheel-odometry factors: the whitened planar error and its validity, the analytic Jacobians of
// the three odometry functors and of the ground-plane functor against central differences, a solve
// that restores a perturbed pose, the printer and the factor builder over a small map.
#include "slam/preintegration/odo_factors.h"

#include "slam/core/rotation.h"
#include "slam/map/solution.h"
#include "slam/optimization/odometry_constraints.h"
#include "tests/preintegration/solver/odo_solver.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

using Pose = fq::Transform_<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::Matrix3d exp_rotation(const Eigen::Vector3d& v) {
    return Eigen::AngleAxisd(v.norm(), v.norm() > 0 ? v.normalized() : Eigen::Vector3d::UnitX()).toRotationMatrix();
}

Eigen::Vector3d uniform3(std::mt19937& g, double a) {
    std::uniform_real_distribution<double> u(-a, a);
    return {u(g), u(g), u(g)};
}

Pose random_pose(std::mt19937& g) { return Pose(exp_rotation(uniform3(g, 2.0)), uniform3(g, 3.0)); }

OdoData sample(double forward, double lateral, double yaw_rate) {
    OdoData o;
    o.velocity = {forward, lateral};
    o.yaw_rate = yaw_rate;
    return o;
}

// An increment over about a second of random driving: planar DR and Dt, a full planar covariance.
PreIntegratedOdo random_increment(std::mt19937& g) {
    std::uniform_real_distribution<double> speed(-1.5, 1.5), rate(-1.0, 1.0);
    PreIntegratedOdo p;
    p.reset();
    for (int k = 0; k < 20; ++k) motion_integration_update_with_odo_n_covar(p, {}, sample(speed(g), 0.3 * speed(g), rate(g)), 0.05);
    return p;
}

// The later pose whose odometry frame the increment reaches from Ti: Tj·To = Ti·To·(DR, Dt).
Pose reproducing_pose(const Pose& Ti, const Pose& To, const PreIntegratedOdo& p) {
    return Ti * To * Pose(p.DR, p.Dt) * To.inverse();
}

struct OdoFactors : ::testing::Test {
    std::mt19937 rng{2024};
};

TEST_F(OdoFactors, ConsistentPosesGiveZeroAndOnlyPlanarEntriesEverMove) {
    for (int trial = 0; trial < 20; ++trial) {
        const Pose Ti = random_pose(rng), To = random_pose(rng);
        const PreIntegratedOdo p = random_increment(rng);
        const Pose Tj = reproducing_pose(Ti, To, p);
        EXPECT_LT(relative_preintegrated_odo_motion_error(Ti, Tj, To, p).norm(), 1e-7);

        OdoResidual r;
        ASSERT_TRUE((PreintegratedOdoPoses{&p, &To, 3.0}(Ti, Tj, r)));
        EXPECT_LT(r.norm(), 1e-6);

        // A rise of the later odometry frame along the earlier frame's y axis is not observed.
        const Pose raised = Ti * To * Pose(p.DR, p.Dt + Eigen::Vector3d(0, 0.7, 0)) * To.inverse();
        EXPECT_LT(relative_preintegrated_odo_motion_error(Ti, raised, To, p).norm(), 1e-6);

        // Any pair: entries 0, 2 and 4 are exactly zero, the planar ones are not.
        const Pose other = random_pose(rng);
        const OdoResidual e = relative_preintegrated_odo_motion_error(Ti, other, To, p);
        EXPECT_EQ(e(0), 0.0);
        EXPECT_EQ(e(2), 0.0);
        EXPECT_EQ(e(4), 0.0);
        EXPECT_GT(std::abs(e(1)) + std::abs(e(3)) + std::abs(e(5)), 1e-3);
        // The functors scale the same error by their weight.
        ASSERT_TRUE((PreintegratedOdoPosej{&Ti, &p, &To, 2.5}(other, r)));
        EXPECT_LT((r - 2.5 * e).norm(), 1e-12 * (1 + e.norm()));
        ASSERT_TRUE((PreintegratedOdoPosei{&other, &p, &To, 2.5}(Ti, r)));
        EXPECT_LT((r - 2.5 * e).norm(), 1e-12 * (1 + e.norm()));
    }
}

TEST_F(OdoFactors, WhiteningIsTheInverseSquareRootOfThePlanarCovariance) {
    const Pose Ti = random_pose(rng), To = random_pose(rng), Tj = random_pose(rng);
    const PreIntegratedOdo p = random_increment(rng);
    const OdoResidual e = relative_preintegrated_odo_motion_error(Ti, Tj, To, p);
    // The raw error by the textbook formula, whitened through a Cholesky factor instead: both
    // squared norms are the Mahalanobis distance eᵀ·C⁻¹·e of the planar part.
    const Pose M = (Ti * To).inverse() * (Tj * To);
    const Eigen::AngleAxisd aa(p.DR.transpose() * M.R);
    const Eigen::Vector3d rot = aa.angle() * aa.axis();
    const Eigen::Vector3d raw(rot(1), (M.t - p.Dt)(0), (M.t - p.Dt)(2));
    Eigen::Matrix3d C;
    const int idx[3] = {1, 3, 5};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) C(a, b) = p.Omega(idx[a], idx[b]);
    const double mahalanobis = raw.dot(C.ldlt().solve(raw));
    EXPECT_NEAR(e.squaredNorm(), mahalanobis, 1e-9 * mahalanobis);
}

TEST_F(OdoFactors, CovarianceThatCannotWhitenMakesTheFunctorsInvalid) {
    const Pose Ti = random_pose(rng), To = random_pose(rng), Tj = random_pose(rng);
    const PreIntegratedOdo good = random_increment(rng);
    struct Case {
        const char* name;
        void (*spoil)(PreIntegratedOdo&);
    };
    const Case cases[] = {
        {"zero", [](PreIntegratedOdo& p) { p.Omega.setZero(); }},
        {"no yaw variance", [](PreIntegratedOdo& p) { p.Omega.row(1).setZero(), p.Omega.col(1).setZero(); }},
        {"negative variance", [](PreIntegratedOdo& p) { p.Omega(3, 3) = -p.Omega(3, 3); }},
        {"NaN entry", [](PreIntegratedOdo& p) { p.Omega(5, 5) = kNaN; }},
        {"infinite entry", [](PreIntegratedOdo& p) { p.Omega(1, 1) = std::numeric_limits<double>::infinity(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreIntegratedOdo p = good;
        c.spoil(p);
        OdoResidual r = OdoResidual::Constant(7.0);
        EXPECT_FALSE((PreintegratedOdoPoses{&p, &To, 1.0}(Ti, Tj, r)));
        EXPECT_EQ(r, OdoResidual::Zero());
        r.setConstant(7.0);
        EXPECT_FALSE((PreintegratedOdoPosei{&Tj, &p, &To, 1.0}(Ti, r)));
        EXPECT_EQ(r, OdoResidual::Zero());
        r.setConstant(7.0);
        EXPECT_FALSE((PreintegratedOdoPosej{&Ti, &p, &To, 1.0}(Tj, r)));
        EXPECT_EQ(r, OdoResidual::Zero());
    }

    // The error function keeps its own rule: a zero covariance gives NaN first and the raw error.
    PreIntegratedOdo zero = good;
    zero.Omega.setZero();
    const OdoResidual e = relative_preintegrated_odo_motion_error(Ti, Tj, To, zero);
    const Pose M = prediction_odometry_preintegration(Ti, Tj, To);
    EXPECT_TRUE(std::isnan(e(0)));
    EXPECT_LT((e.segment<2>(1) - w::decompose_skew(w::accurate_rotation_log(zero.DR.transpose() * M.R)).tail<2>()).norm(),
              1e-12);
    EXPECT_LT((e.tail<3>() - (M.t - zero.Dt)).norm(), 1e-12);
}

TEST_F(OdoFactors, AnalyticJacobiansMatchCentralDifferences) {
    for (int trial = 0; trial < 25; ++trial) {
        SCOPED_TRACE(trial);
        Pose Ti = random_pose(rng), To = random_pose(rng);
        const PreIntegratedOdo p = random_increment(rng);
        // Near the increment (small errors) and far from it (large rotation errors).
        Pose Tj = trial % 2 ? reproducing_pose(Ti, To, p) : random_pose(rng);
        Tj.t += uniform3(rng, 0.1);
        const double weight = 0.5 + trial;
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(PreintegratedOdoPoses{&p, &To, weight}, 1e-6, Ti, Tj));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(PreintegratedOdoPosei{&Tj, &p, &To, weight}, 1e-6, Ti));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(PreintegratedOdoPosej{&Ti, &p, &To, weight}, 1e-6, Tj));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(Planefactor{&Ti, &To, weight}, 1e-6, Tj));
    }
}

TEST_F(OdoFactors, PlaneFactorMeasuresTiltAndHeightAgainstTheReferenceGround) {
    const Pose T0 = random_pose(rng), To = random_pose(rng);
    const double weight = 4.0;
    for (const double yaw : {0.0, 0.8, -2.5}) {
        // The odometry frame turned about the reference's vertical and moved along its ground.
        const Pose on_ground = T0 * To * Pose(w::roty(yaw), Eigen::Vector3d(1.5, 0, -0.7)) * To.inverse();
        Eigen::Vector3d r;
        ASSERT_TRUE((Planefactor{&T0, &To, weight}(on_ground, r)));
        EXPECT_LT(r.norm(), 1e-12);
        const Pose raised = T0 * To * Pose(w::roty(yaw), Eigen::Vector3d(1.5, 0.3, -0.7)) * To.inverse();
        ASSERT_TRUE((Planefactor{&T0, &To, weight}(raised, r)));
        EXPECT_LT((r - Eigen::Vector3d(0, 0, weight * 0.3)).norm(), 1e-12);
        // A tilt of the odometry frame shows in the horizontal components of its y axis.
        const Pose tilted = T0 * To * Pose(w::roty(yaw) * w::rotx(0.1), Eigen::Vector3d::Zero()) * To.inverse();
        Pose motion;
        const Eigen::Vector3d m = planar_measurement(T0, tilted, To, motion);
        EXPECT_NEAR(std::hypot(m(0), m(1)), std::sin(0.1), 1e-12);
        EXPECT_NEAR(m(2), 0.0, 1e-12);
        EXPECT_LT((motion.R - w::roty(yaw) * w::rotx(0.1)).norm(), 1e-12);
    }
}

TEST_F(OdoFactors, SolverReturnsPerturbedLaterPoseToThePrediction) {
    const Pose Ti = random_pose(rng), To = random_pose(rng);
    const PreIntegratedOdo p = random_increment(rng);
    const Pose truth = reproducing_pose(Ti, To, p);
    Pose start = truth;
    start.t += Eigen::Vector3d(0.2, -0.15, 0.1);
    w::apply_rotation(start.R, Eigen::Vector3d(0.05, -0.08, 0.1));
    preint_test::OdoPosejSolver solver(-1, 50, 0.9999, 1e-16);
    // Odometry fixes yaw, x and z of the later odometry frame; the ground plane the other three.
    solver.add(PreintegratedOdoPosej{&Ti, &p, &To, 1.0}, &start);
    solver.add(Planefactor{&Ti, &To, 100.0}, &start);
    solver.solve(preint_test::OdoLdlt{}, lma::default_callbacks_for_solver{});
    EXPECT_LT((start.t - truth.t).norm(), 1e-9);
    EXPECT_LT((start.R - truth.R).norm(), 1e-9);
}

TEST(PreIntegratedOdoText, PrintsTheFourLabelledMembersWithoutAFinalLineEnd) {
    PreIntegratedOdo p;
    p.reset();
    p.dt = 1.5;
    p.Dt = Eigen::Vector3d(0, 0, 2);
    p.Omega(1, 1) = 3;
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(),
              "dt = 1.5\n"
              "DR = \n"
              "1 0 0\n0 1 0\n0 0 1\n"
              "Dt = 0 0 2\n"
              "Omega = \n"
              "0 0 0 0 0 0\n0 3 0 0 0 0\n0 0 0 0 0 0\n0 0 0 0 0 0\n0 0 0 0 0 0\n0 0 0 0 0 0");
}

// Five keyframes; entry k of the increments covers keyframe k to k+1; entry 2 has no odometry.
struct OdoFactorBuilder : ::testing::Test {
    Solution map;
    Pose To;

    OdoFactorBuilder() {
        for (int k = 0; k < 5; ++k) {
            w::PoseT pose;
            pose.t = Eigen::Vector3d(0, 0, k);
            map.poses.push_back(pose);
        }
        for (const double dt : {0.5, 2.0, -1.0, 4.0}) {
            PreIntegratedOdo p;
            p.reset();
            p.dt = dt;
            map.odo_preintegrations.push_back(p);
        }
    }
};

TEST_F(OdoFactorBuilder, FactorsFollowTheFreeSetAndTheIntervalsWithOdometry) {
    struct Case {
        std::set<int> free;
        std::size_t poses, posej, posei;
    };
    const Case cases[] = {
        {{0}, 0, 0, 0},        // keyframe 0 starts no odometry factor
        {{1}, 0, 1, 1},        // 0 fixed before, 2 fixed after
        {{1, 2}, 1, 1, 0},     // 0→1 one-sided, 1→2 both free, entry 2 has no odometry
        {{3}, 0, 0, 0},        // entry 2 has no odometry: keyframe 3 gets nothing, after it neither
        {{2}, 0, 1, 0},        // nothing after 2 for the same reason
        {{4}, 0, 1, 0},        // the last keyframe has no later pose
        {{0, 1, 2, 3, 4}, 3, 0, 0},
        {{-1, 7}, 0, 0, 0},    // keyframes outside the map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.free));
        ::OdoFactors list;
        update_pre_int_fc_odo(list, map, c.free, To, 10.0);
        EXPECT_EQ(list.list<PreintegratedOdoPoses>().size(), c.poses);
        EXPECT_EQ(list.list<PreintegratedOdoPosej>().size(), c.posej);
        EXPECT_EQ(list.list<PreintegratedOdoPosei>().size(), c.posei);
        std::size_t in_map = 0;
        for (const int k : c.free) in_map += k >= 0 && k < 5;
        ASSERT_EQ(list.list<Planefactor>().size(), in_map);
        for (const auto& [f, block] : list.list<Planefactor>()) {
            EXPECT_EQ(f.reference_pose, &map.poses[0]);
            EXPECT_EQ(f.weight, 100.0 * static_cast<double>(c.free.size()));
        }
    }
}

TEST_F(OdoFactorBuilder, FactorsPointIntoTheMapWithWeightsOverTheIntervalLength) {
    ::OdoFactors list;
    update_pre_int_fc_odo(list, map, {1, 2}, To, 10.0);
    const auto& [posej, posej_block] = list.list<PreintegratedOdoPosej>().at(0);
    EXPECT_EQ(posej.pose, &map.poses[0]);
    EXPECT_EQ(posej.preint, &map.odo_preintegrations[0]);
    EXPECT_EQ(posej_block, &map.poses[1]);
    EXPECT_EQ(posej.weight, 10.0);  // dt 0.5 counts as 1 s
    EXPECT_EQ(posej.odo_extrinsic, &To);

    const auto& [poses, bi, bj] = list.list<PreintegratedOdoPoses>().at(0);
    EXPECT_EQ(poses.preint, &map.odo_preintegrations[1]);
    EXPECT_EQ(bi, &map.poses[1]);
    EXPECT_EQ(bj, &map.poses[2]);
    EXPECT_EQ(poses.weight, 5.0);  // 10 / 2 s

    // The factor after keyframe 2 holds keyframe 3 fixed and keeps the weight of the one before.
    map.odo_preintegrations[2].dt = 3.0;
    ::OdoFactors again;
    update_pre_int_fc_odo(again, map, {1, 2}, To, 10.0);
    const auto& [posei, posei_block] = again.list<PreintegratedOdoPosei>().at(0);
    EXPECT_EQ(posei.pose, &map.poses[3]);
    EXPECT_EQ(posei.preint, &map.odo_preintegrations[2]);
    EXPECT_EQ(posei_block, &map.poses[2]);
    EXPECT_EQ(posei.weight, 5.0);
}

}  // namespace
