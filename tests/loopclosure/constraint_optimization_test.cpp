// The constraint pose optimisation: the relative-pose residual and its Jacobians, the orientation
// of the loop constraints, the chain measured at each call, pose 0 held, the reprojection switch
// and the failure path.
#include "slam/loopclosure/constraint_optimization.h"

#include "slam/core/rotation.h"
#include "slam/geometry/rotation_angle.h"
#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/jacobian_check.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

using namespace wq::test;

fq::Transform_<double> random_pose(std::mt19937& rng, double spread) {
    std::normal_distribution<double> n(0.0, spread);
    const Eigen::Vector3d w(n(rng), n(rng), n(rng));
    return {w::rotation_exp(w::skew_matrixd(w)), Eigen::Vector3d(n(rng), n(rng), n(rng))};
}

fq::Transform_<double> small_motion(std::mt19937& rng, const fq::Transform_<double>& T, double size) {
    return T * random_pose(rng, size);
}

TEST(RelativePose, ResidualOfExactAndRotatedMeasurements) {
    std::mt19937 rng(3);
    const fq::Transform_<double> A = random_pose(rng, 1.0), B = random_pose(rng, 1.0);
    const fq::Transform_<double> M = w::relative(A, B);
    relative_pose::Vector6 r;
    RelativeDistance2Pose{M, 5.0}(A, B, r);
    EXPECT_LT(r.norm(), 1e-12);

    // Predicted R_rel = R_M·exp(0.1 [e0]×) with agreeing translations: (0, 0, 0, 0.1·w, 0, 0).
    const fq::Transform_<double> M2(M.R * w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(-0.1, 0, 0))), M.t);
    for (const double weight : {1.0, 5.0, 10.0}) {
        RelativeDistance2Pose{M2, weight}(A, B, r);
        relative_pose::Vector6 expected;
        expected << 0, 0, 0, 0.1 * weight, 0, 0;
        EXPECT_LT((r - expected).norm(), 1e-12 * weight) << r.transpose();
        // The one-pose form evaluates the same residual against its constant pose.
        relative_pose::Vector6 r1;
        RelativeDistance1Pose{M2, &A, weight}(B, r1);
        EXPECT_EQ(r, r1);
    }
    // The rotation weight scales the rotation rows only.
    relative_pose::Vector6 rw;
    relative_pose::residual(A, B, M2, 2.0, 3.0, rw);
    EXPECT_NEAR(rw[3], 0.6, 1e-12);
    EXPECT_LT(rw.head<3>().norm(), 1e-12);
}

TEST(RelativePose, JacobiansMatchCentralDifferencesNearTheMeasurement) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 20; ++trial) {
        fq::Transform_<double> A = random_pose(rng, 1.0), B = random_pose(rng, 1.0);
        // First-order rotation rows: exact at a zero residual rotation, close while it is small.
        const fq::Transform_<double> M = small_motion(rng, w::relative(A, B), trial < 10 ? 0.0 : 1e-4);
        RelativeDistance2Pose f{M, 5.0};
        EXPECT_TRUE(analytic_jacobian_matches(f, 1e-3, A, B)) << "trial " << trial;
    }
}

TEST(RelativePose, SimplePositionIsTheWeightedSquaredDistance) {
    const Eigen::Vector3d target(1, 2, 3), p(2, 2, 5);
    double r = 0;
    EXPECT_TRUE((SimplePosition2{0.5, &target}(p, r)));
    EXPECT_DOUBLE_EQ(r, 0.5 * 5.0);
}

// A straight chain of poses 1 m apart, keyframe 0 at the origin.
Solution chain_map(int n) {
    Solution map;
    map.cameras = make_builder_rig(2, false);
    for (int k = 0; k < n; ++k) map.poses.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(k, 0, 0)), 0.1 * k);
    return map;
}

// Each orientation of a constraint pulls the relative pose of (key, other) towards the stored T;
// a wrongly inverted residual would pull it towards T⁻¹ instead.
TEST(ConstraintOptimisation, EveryOrientationPullsTowardsTheStoredMeasurement) {
    struct Case {
        std::uint64_t key, other;
    };
    for (const Case c : {Case{0, 3}, Case{3, 0}, Case{1, 3}, Case{3, 1}}) {
        Solution map = chain_map(4);
        const fq::Transform_<double> now = w::relative(map.poses[c.key], map.poses[c.other]);
        // The measured pose puts `other` 0.3 m further along and turned by 0.1 rad about z.
        const fq::Transform_<double> T(
            now.R * Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
            now.t + now.R * Eigen::Vector3d(0.3, 0.1, 0.0));
        RelativeConstraints constraints;
        constraints.constraints[c.key].emplace_back(c.other, T);
        Config config = loop_stage_config();
        optimise_with_constraints2(constraints, map, config, false);
        const fq::Transform_<double> after = w::relative(map.poses[c.key], map.poses[c.other]);
        const double before_t = (now.t - T.t).norm(), after_t = (after.t - T.t).norm();
        const double before_r = w::rotation_to_angle(now.R.transpose() * T.R).norm();
        const double after_r = w::rotation_to_angle(after.R.transpose() * T.R).norm();
        EXPECT_LT(after_t, 0.5 * before_t) << c.key << "," << c.other;
        EXPECT_LT(after_r, 0.5 * before_r) << c.key << "," << c.other;
        EXPECT_TRUE(same_bits(map.poses[0], chain_map(4).poses[0]));
    }
}

TEST(ConstraintOptimisation, TrueConstraintsCorrectTheDriftAndHoldPoseZero) {
    LoopMap loop = drifting_loop();
    const w::PoseT first = loop.map.poses[0];
    const Solution::P3ds points = loop.map.p3ds;
    const double before = position_error(loop.map, loop.truth, 20, 40);
    RelativeConstraints constraints = true_loop_constraints(loop);
    optimise_with_constraints2(constraints, loop.map, loop_stage_config(), true);
    EXPECT_TRUE(same_bits(loop.map.poses[0], first));
    const double after = position_error(loop.map, loop.truth, 20, 40);
    EXPECT_LT(after, before / 5.0) << before << " -> " << after;
    EXPECT_NE(loop.map.p3ds, points);
}

TEST(ConstraintOptimisation, SecondCallMeasuresTheChainFromTheCorrectedPoses) {
    LoopMap loop = drifting_loop();
    optimise_with_constraints2(true_loop_constraints(loop), loop.map, loop_stage_config(), false);
    const w::Poses corrected = loop.map.poses;
    // Without constraints the chain is the only residual, and it starts at zero: nothing moves.
    optimise_with_constraints2(RelativeConstraints{}, loop.map, loop_stage_config(), false);
    for (std::size_t k = 0; k < corrected.size(); ++k)
        EXPECT_LT((loop.map.poses[k].t - corrected[k].t).norm(), 1e-12) << k;
}

TEST(ConstraintOptimisation, ReprojectionSwitchAndDegenerateMaps) {
    // Without reprojection no point moves.
    {
        LoopMap loop = drifting_loop();
        const Solution::P3ds points = loop.map.p3ds;
        optimise_with_constraints2(true_loop_constraints(loop), loop.map, loop_stage_config(), false);
        EXPECT_EQ(loop.map.p3ds, points);
    }
    // A single pose: only the points of keyframe 0 move, its pose stays.
    {
        LoopMapOptions o;
        o.laps = 1;
        o.keyframes_per_lap = 1;
        LoopMap one = build_loop_map(o);
        for (Eigen::Vector3d& p : one.map.p3ds) p += Eigen::Vector3d(0.01, -0.01, 0.005);
        const Config c = loop_stage_config();
        const w::PoseT pose = one.map.poses[0];
        const Solution::P3ds points = one.map.p3ds;
        optimise_with_constraints2(RelativeConstraints{}, one.map, c, true);
        EXPECT_TRUE(same_bits(one.map.poses[0], pose));
        EXPECT_NE(one.map.p3ds, points);
    }
    // No residual at all: the map is left as it is.
    {
        Solution map = chain_map(1);
        const w::PoseT pose = map.poses[0];
        optimise_with_constraints2(RelativeConstraints{}, map, loop_stage_config(), false);
        EXPECT_TRUE(same_bits(map.poses[0], pose));
        Solution empty;
        optimise_with_constraints2(RelativeConstraints{}, empty, loop_stage_config(), true);
        EXPECT_TRUE(empty.poses.empty());
    }
}

TEST(ConstraintOptimisation, EqualIndicesAreSkippedAndUnknownKeyframesRejected) {
    Solution map = chain_map(3);
    const w::Poses poses = map.poses;
    RelativeConstraints self;
    self.constraints[1].emplace_back(1, fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(5, 0, 0)));
    optimise_with_constraints2(self, map, loop_stage_config(), false);
    for (std::size_t k = 0; k < poses.size(); ++k) EXPECT_LT((map.poses[k].t - poses[k].t).norm(), 1e-12);

    for (const auto& [key, other] : {std::pair<std::uint64_t, std::uint64_t>{3, 1}, {1, 3}}) {
        RelativeConstraints bad;
        bad.constraints[key].emplace_back(other, fq::Transform_<double>());
        EXPECT_THROW(optimise_with_constraints2(bad, map, loop_stage_config(), false), std::out_of_range);
        for (std::size_t k = 0; k < poses.size(); ++k) EXPECT_TRUE(same_bits(map.poses[k], poses[k]));
    }
}

TEST(ConstraintOptimisation, NonFiniteCostLogsTheWarningAndKeepsTheLastAcceptedPoses) {
    LoopMap loop = drifting_loop();
    const w::Poses poses = loop.map.poses;
    const Solution::P3ds points = loop.map.p3ds;
    RelativeConstraints constraints = true_loop_constraints(loop);
    constraints.constraints[3].emplace_back(
        9, fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(std::numeric_limits<double>::quiet_NaN(), 0, 0)));
    SlamConsoleCapture capture(fq::log::WARNING);
    optimise_with_constraints2(constraints, loop.map, loop_stage_config(), true);
    const std::string text = capture.text();
    EXPECT_NE(text.find("\x1b[31mOptimization failed...\x1b[0m"), std::string::npos) << text;
    // The first evaluation failed: the last accepted values are the starting ones.
    for (std::size_t k = 0; k < poses.size(); ++k) EXPECT_TRUE(same_bits(loop.map.poses[k], poses[k])) << k;
    EXPECT_EQ(loop.map.p3ds, points);
}

}  // namespace
