// The gravity block and the IMU factors that read g from it: the tilted g reaches every factor's
// residual, the analytic Jacobians (the block's included) against central differences, the block's
// step about the horizontal axes, and the prior from an earlier estimate.
#include "slam/preintegration/gravity_factors.h"
#include "tests/preintegration/support.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>

#include <cmath>

namespace preint_test {
namespace {

// A direction up to about 0.3 rad off the vertical.
GravityDirection tilted(Random& rnd) {
    GravityDirection G(Eigen::Vector3d::UnitY(), kGravity.norm());
    const double d[2] = {rnd.uniform(-0.2, 0.2), rnd.uniform(-0.2, 0.2)};
    G.apply_increment(d);
    return G;
}

// A bias-aware increment of the synthetic trajectory.
class GravityFactors : public ::testing::Test {
protected:
    ImuTrajectory traj;
    PreIntegratedIMUnBias P0 =
        integrated_bias(traj, 0.4, 0.9, 200.0, Bias3d(0.01, -0.02, 0.015), Bias3d(0.05, 0.1, -0.08));
};

TEST(GravityDirection, StepTurnsAboutTheHorizontalAxesOnly) {
    const GravityDirection up(Eigen::Vector3d::UnitY(), 9.8);
    EXPECT_LT((up.vector() - Eigen::Vector3d(0, 9.8, 0)).norm(), 1e-15);
    // About x the vertical leans towards +z, about z towards −x; the norm stays.
    struct Case {
        double a, b;
        Eigen::Vector3d expected;
    };
    for (const Case& c : {Case{0.1, 0.0, Eigen::Vector3d(0, std::cos(0.1), std::sin(0.1))},
                          Case{0.0, 0.1, Eigen::Vector3d(-std::sin(0.1), std::cos(0.1), 0)}}) {
        GravityDirection G = up;
        const double d[2] = {c.a, c.b};
        G.apply_increment(d);
        EXPECT_LT((G.direction() - c.expected).norm(), 1e-15) << c.a << " " << c.b;
        EXPECT_NEAR(G.vector().norm(), 9.8, 1e-12);
    }
    // Built from a direction of any length; a zero or non-finite one gives the vertical.
    const Eigen::Vector3d u = Eigen::Vector3d(0.1, 2.0, -0.3);
    EXPECT_LT((GravityDirection(u, 1.0).direction() - u.normalized()).norm(), 1e-15);
    EXPECT_EQ(GravityDirection(Eigen::Vector3d::Zero(), 1.0).direction(), Eigen::Vector3d::UnitY());
    EXPECT_EQ(GravityDirection(Eigen::Vector3d::Constant(NAN), 1.0).direction(), Eigen::Vector3d::UnitY());
}

TEST_F(GravityFactors, ResidualsReadTheBlocksGravity) {
    Random rnd(31);
    const PreIntegratedIMUnBias& P = P0;
    for (int k = 0; k < 5; ++k) {
        const GravityDirection G = tilted(rnd);
        const Eigen::Vector3d g = G.vector();
        const State a{rnd.pose(), Velocity(rnd.vec(1))}, b{rnd.pose(), Velocity(rnd.vec(1))};
        const Bias3d bg(rnd.vec(0.01)), ba(rnd.vec(0.1));
        Vector9d r, ref;
        ASSERT_TRUE((GravityImuBiasPoses{{&P, &kGravity, 1.5, P.dt}}(a.T, b.T, a.v, b.v, bg, ba, G, r)));
        ASSERT_TRUE((PreintegratedImuBiasPoses{&P, &g, 1.5, P.dt}(a.T, b.T, a.v, b.v, bg, ba, ref)));
        EXPECT_EQ(r, ref);
        ASSERT_TRUE((GravityImuBiasPosej{{&a.T, &a.v, &bg, &ba, &P, &kGravity, 1.5, P.dt}}(b.T, b.v, G, r)));
        EXPECT_EQ(r, ref);
        // The tilt is not lost on the way: the vertical gives another residual.
        ASSERT_TRUE((PreintegratedImuBiasPoses{&P, &kGravity, 1.5, P.dt}(a.T, b.T, a.v, b.v, bg, ba, ref)));
        EXPECT_GT((r - ref).norm(), 1e-3);
    }
}

TEST_F(GravityFactors, AnalyticJacobiansMatchCentralDifferences) {
    Random rnd(32);
    for (int k = 0; k < 20; ++k) {
        PreIntegratedIMUnBias P = P0;
        P.Omega = rnd.spd();
        GravityDirection G = tilted(rnd);
        State a{rnd.pose(), Velocity(rnd.vec(2))}, b{rnd.pose(), Velocity(rnd.vec(2))};
        Bias3d bg(rnd.vec(0.01)), ba(rnd.vec(0.1));
        const double w = rnd.uniform(0.5, 2.0);
        // Unrelated random states leave residuals of order one, where the central differences' own
        // error reaches a few 1e-7 on the pose and bias blocks.
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(GravityImuBiasPoses{{&P, &kGravity, w, P.dt}}, 2e-6, a.T,
                                                        b.T, a.v, b.v, bg, ba, G))
            << k;
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(
            GravityImuBiasPosej{{&a.T, &a.v, &bg, &ba, &P, &kGravity, w, P.dt}}, 2e-6, b.T, b.v, G))
            << k;
        const Eigen::Matrix2d M = Eigen::Matrix2d::Random();
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(
            GravityPrior(tilted(rnd).direction(), M * M.transpose() + Eigen::Matrix2d::Identity()), 1e-7, G))
            << k;
    }
}

TEST(GravityPrior, WeighsTheStepFromThePriorByItsInformation) {
    Random rnd(33);
    for (int k = 0; k < 5; ++k) {
        const GravityDirection prior = tilted(rnd);
        Eigen::Matrix2d information;
        information << 4.0, 1.0, 1.0, 9.0;
        const GravityPrior f(prior.direction(), information);
        Eigen::Vector2d r;
        ASSERT_TRUE(f(prior, r));
        EXPECT_LT(r.norm(), 1e-15);
        // A small step d from the prior costs dᵀ·I·d to first order.
        GravityDirection G = prior;
        const double d[2] = {1e-4 * rnd.uniform(-1, 1), 1e-4 * rnd.uniform(-1, 1)};
        G.apply_increment(d);
        ASSERT_TRUE(f(G, r));
        const Eigen::Vector2d step(d[0], d[1]);
        EXPECT_NEAR(r.squaredNorm(), step.dot(information * step), 1e-3 * step.dot(information * step));
    }
    // Information that is not positive holds nothing.
    Eigen::Vector2d r;
    const GravityDirection G = GravityDirection(Eigen::Vector3d(0.1, 1, 0), 9.8);
    ASSERT_TRUE((GravityPrior(Eigen::Vector3d::UnitY(), -Eigen::Matrix2d::Identity())(G, r)));
    EXPECT_EQ(r, Eigen::Vector2d::Zero());
}

}  // namespace
}  // namespace preint_test
