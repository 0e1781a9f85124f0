// Bias-aware inertial factors and bias random walk: agreement with the plain error at zero bias,
// analytic Jacobians against central differences, refusal of covariances that cannot be whitened,
// a solve, the random-walk error and the random bias step.
#include "slam/preintegration/imu_bias_factors.h"
#include "tests/preintegration/solver/imu_solver.h"
#include "tests/preintegration/support.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace preint_test {
namespace {

// Carries over the increments, the duration and the covariance but not the bias Jacobians, so the
// plain error can serve as a reference for the bias-aware one.
PreIntegratedIMU plain_copy(const PreIntegratedIMUnBias& b) {
    PreIntegratedIMU p;
    p.R = b.DR;
    p.t = b.Dt;
    p.time = b.dt;
    p.Dv = b.Dv;
    p.Omega = b.Omega;
    return p;
}

class ImuBiasFactors : public ::testing::Test {
protected:
    ImuTrajectory traj;
    // Members are initialised in the order of declaration, so traj must stay above P and i, which
    // are both made from it. P covers 0.4 to 0.9 and i is the true state at its start.
    PreIntegratedIMUnBias P = integrated_bias(traj, 0.4, 0.9, 200.0, Bias3d(0.01, -0.02, 0.015),
                                              Bias3d(0.05, 0.1, -0.08));
    State i = true_state(traj, 0.4);
};

TEST_F(ImuBiasFactors, ZeroBiasGivesThePlainError) {
    Random rnd(21);
    const PreIntegratedIMU plain = plain_copy(P);
    for (int k = 0; k < 5; ++k) {
        const State a{rnd.pose(), Velocity(rnd.vec(1))}, b{rnd.pose(), Velocity(rnd.vec(1))};
        // P was integrated with non-zero bias estimates, yet zero biases must give the plain
        // error. The biases handed to the error are thus corrections on top of those estimates,
        // not total biases.
        const Vector9d e = relative_preintegrated_imu_bias_motion_error(a.T, a.v, b.T, b.v, Bias3d(), Bias3d(),
                                                                        kGravity, P);
        const Vector9d ref = relative_preintegrated_imu_motion_error(a.T, a.v, b.T, b.v, kGravity, plain);
        EXPECT_LT((e - ref).norm(), 1e-12 * ref.norm());
        const Bias3d zero;
        Vector9d r;
        // With weight 1 the factor must return the same whitened error as the free function. The
        // tolerance is relative because unrelated random states leave large residuals.
        EXPECT_TRUE((PreintegratedImuBiasPoses{&P, &kGravity, 1.0, P.dt}(a.T, b.T, a.v, b.v, zero, zero, r)));
        EXPECT_LT((r - ref).norm(), 1e-12 * ref.norm());
    }
}

// The biases that produced the readings, with the states of the trajectory: the corrected
// increment fits them as the plain increment of bias-free readings would.
TEST_F(ImuBiasFactors, TrueBiasesFitTheTrajectory) {
    wq::test::ImuNoise noise;
    noise.gyro_bias = Eigen::Vector3d(0.02, -0.01, 0.03);
    noise.acc_bias = Eigen::Vector3d(0.01, 0.02, -0.015);
    // The simulated accelerometer bias is given as a fraction of gravity, while the error expects
    // it in the unit of acceleration, hence the factor.
    const Bias3d bg = noise.gyro_bias, ba = noise.acc_bias * kGravity.norm();
    // Integrated with no bias estimate, corrected afterwards to the true biases.
    const PreIntegratedIMUnBias Q = integrated_bias(traj, 0.4, 0.9, 400.0, Bias3d(), Bias3d(), noise);
    const State jt = true_state(traj, 0.9);
    PreIntegratedIMUnBias unit = Q;
    // An identity covariance takes whitening out of the comparison, so the limits below apply to
    // the raw error.
    unit.Omega.setIdentity();
    const Vector9d corrected = relative_preintegrated_imu_bias_motion_error(i.T, i.v, jt.T, jt.v, bg, ba, kGravity, unit);
    const Vector9d uncorrected =
        relative_preintegrated_imu_motion_error(i.T, i.v, jt.T, jt.v, kGravity, plain_copy(unit));
    EXPECT_LT(corrected.norm(), 0.01);
    // Guards against a trivial pass: without the correction, the same readings must miss the
    // trajectory by more than five times as much.
    EXPECT_GT(uncorrected.norm(), 5 * corrected.norm());
}

TEST_F(ImuBiasFactors, AnalyticJacobiansMatchCentralDifferences) {
    Random rnd(22);
    for (int k = 0; k < 20; ++k) {
        PreIntegratedIMUnBias q = P;
        // A random positive definite matrix replaces the integrated covariance, so the Jacobians
        // are also checked through a full whitening matrix.
        q.Omega = rnd.spd();
        State a{rnd.pose(), Velocity(rnd.vec(2))};
        // b starts at the state that the increment predicts and is then disturbed. That keeps the
        // residuals moderate, so the central differences are accurate enough for a tolerance of
        // 1e-7.
        State b = reproducing_state(a, q.DR, q.Dt, q.Dv, q.dt);
        w::apply_rotation(b.T.R, rnd.vec(0.6));
        b.T.t += rnd.vec(1);
        b.v += rnd.vec(1);
        Bias3d bg(rnd.vec(0.3)), ba(rnd.vec(0.5));
        const double weight = rnd.uniform(0.5, 2.0);
        const PreintegratedImuBiasPoses both{&q, &kGravity, weight, q.dt};
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(both, 1e-7, a.T, b.T, a.v, b.v, bg, ba)) << k;
        // This factor keeps the earlier state and the biases by address and leaves only the later
        // pose and velocity free. The objects pointed to must outlive it.
        const PreintegratedImuBiasPosej later{&a.T, &a.v, &bg, &ba, &q, &kGravity, weight, q.dt};
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(later, 1e-7, b.T, b.v)) << k;
    }
    const Bias3d wi(0.1, -0.2, 0.3), wj(0.15, -0.1, 0.2), held(0.01, 0.02, -0.03);
    const Eigen::Vector3d sigma(0.5, 2.0, 0.25);
    Bias3d bi(0.3, 0.2, -0.1), bj(-0.2, 0.1, 0.4);
    // The random-walk error is linear in the biases, so central differences have no truncation
    // error and the tolerance can be tighter. The two variants after this one hold one of the
    // biases fixed.
    EXPECT_TRUE(wq::test::analytic_jacobian_matches(BiasPoses{&wi, &wj, &sigma, 1.5}, 1e-9, bi, bj));
    EXPECT_TRUE(wq::test::analytic_jacobian_matches(BiasPosei{&wi, &wj, &held, &sigma, 1.5}, 1e-9, bi));
    EXPECT_TRUE(wq::test::analytic_jacobian_matches(BiasPosej{&wi, &wj, &held, &sigma, 1.5}, 1e-9, bj));
}

TEST_F(ImuBiasFactors, CovarianceThatCannotBeWhitenedDropsTheFactor) {
    // An increment of one single reading after reset; its covariance is among those that the
    // factors must refuse.
    PreIntegratedIMUnBias one;
    one.reset();
    motion_integration_update_with_imu_bias_n_covar(one, Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Vector3d(0, -1, 0),
                                                    Bias3d(), Bias3d(), kGravity, 0.005);
    // A positive definite matrix has only positive diagonal entries, so one negative entry is
    // enough to make whitening impossible.
    Mat9 negative = P.Omega;
    negative(0, 0) = -1.0;
    Random rnd(23);
    const State a{rnd.pose(), Velocity(rnd.vec(1))}, b{rnd.pose(), Velocity(rnd.vec(1))};
    const Bias3d bg(0.01, 0, 0), ba(0, 0.02, 0);
    for (const Mat9& Omega : {Mat9(Mat9::Zero()), one.Omega, negative}) {
        PreIntegratedIMUnBias q = P;
        q.Omega = Omega;
        // The residuals start at one, so the zero check proves that a refusing factor overwrites
        // them and leaves no old values behind.
        Vector9d r1 = Vector9d::Ones(), r2 = Vector9d::Ones();
        EXPECT_FALSE((PreintegratedImuBiasPoses{&q, &kGravity, 1.0, q.dt}(a.T, b.T, a.v, b.v, bg, ba, r1)));
        EXPECT_FALSE((PreintegratedImuBiasPosej{&a.T, &a.v, &bg, &ba, &q, &kGravity, 1.0, q.dt}(b.T, b.v, r2)));
        EXPECT_TRUE(r1.isZero(0.0) && r2.isZero(0.0));
    }
}

TEST_F(ImuBiasFactors, SolverReturnsPerturbedLaterStateToThePrediction) {
    const Bias3d bg(0.005, 0.01, -0.02), ba(0.1, -0.05, 0.02);
    // First-order correction of the increment, written out apart from the factor. Rotation depends
    // on the gyroscope bias only and is corrected from the right; velocity and position depend on
    // both. If the factor corrected differently, the solver would settle away from j.
    const Eigen::Matrix3d R = P.DR * w::rotation_exp(w::skew_matrixd(P.dDR_dbg * bg));
    const Eigen::Vector3d v = P.Dv + P.dDv_dba * ba + P.dDv_dbg * bg;
    const Eigen::Vector3d p = P.Dt + P.dDt_dbg * bg + P.dDt_dba * ba;
    // Position comes before velocity here. Both have the same type, so a swap would compile.
    const State j = reproducing_state(i, R, p, v, P.dt);
    State start = j;
    start.T.t += Eigen::Vector3d(-0.1, 0.2, 0.05);
    w::apply_rotation(start.T.R, Eigen::Vector3d(-0.06, 0.04, 0.09));
    start.v += Eigen::Vector3d(0.2, 0.1, -0.3);
    BiasPosejSolver solver(-1, 50, 0.9999, 1e-16);
    // The solver gets the addresses of start.T and start.v and updates them in place, while i and
    // the biases stay fixed. Nine residuals meet nine unknowns, six of the pose and three of the
    // velocity, so the error can vanish and the minimum is j itself.
    solver.add(PreintegratedImuBiasPosej{&i.T, &i.v, &bg, &ba, &P, &kGravity, 1.0, P.dt}, &start.T, &start.v);
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    EXPECT_LT((start.T.t - j.T.t).norm(), 1e-9);
    EXPECT_LT((start.T.R - j.T.R).norm(), 1e-9);
    EXPECT_LT((start.v - j.v).norm(), 1e-9);
}

TEST(BiasRandomWalk, ErrorAndFactors) {
    const Eigen::Vector3d sigma(0.5, 2.0, 0.25);
    // Only the sums walk + b matter.
    EXPECT_TRUE(bias_error(Bias3d(1, 2, 3), Bias3d(4, 5, 6), Bias3d(0.5, 1, 1.5), Bias3d(-2.5, -2, -1.5), sigma)
                    .isZero(0.0));
    // The difference is divided by sigma itself, not by its square: 1 / 0.5 = 2, 1 / 2 = 0.5 and 1
    // / 0.25 = 4.
    EXPECT_EQ(bias_error(Bias3d(), Bias3d(1, 1, 1), Bias3d(), Bias3d(), sigma), Eigen::Vector3d(2, 0.5, 4));
    const Eigen::Vector3d e = bias_error(Bias3d(), Bias3d(1, 0, 0), Bias3d(), Bias3d(), Eigen::Vector3d(0, 1, 1));
    EXPECT_TRUE(std::isinf(e(0)));

    const Bias3d wi(0.1, -0.2, 0.3), wj(0.15, -0.1, 0.2), held(0.01, 0.02, -0.03), b(0.3, 0.2, -0.1);
    Eigen::Vector3d r, ri, rj;
    // b is the earlier bias and held the later one in all three calls; the variants differ only in
    // which of them is passed by pointer.
    EXPECT_TRUE((BiasPoses{&wi, &wj, &sigma, 2.0}(b, held, r)));
    EXPECT_TRUE((BiasPosei{&wi, &wj, &held, &sigma, 2.0}(b, ri)));
    EXPECT_TRUE((BiasPosej{&wi, &wj, &b, &sigma, 2.0}(held, rj)));
    // The weight multiplies the residual directly, without a square root. On the first axis: (0.15
    // + 0.01) − (0.1 + 0.3) = −0.24, divided by 0.5 and doubled gives −0.96.
    const Eigen::Vector3d expected = 2.0 * ((wj + held) - (wi + b)).cwiseQuotient(sigma);
    EXPECT_LT((r - expected).norm(), 1e-15);
    EXPECT_EQ(r, ri);
    EXPECT_EQ(r, rj);
    // The reciprocal is taken entry by entry and keeps the sign, so −4 becomes −0.25.
    EXPECT_EQ(vector2InvertDiagMatrix(Eigen::Vector3d(2, -4, 0.5)),
              Eigen::Vector3d(0.5, -0.25, 2).asDiagonal().toDenseMatrix());
}

TEST(BrownianStep, FixedSeedIsReproducibleAndScalesMatch) {
    const Bias3d b(1, -2, 3);
    const Eigen::Vector3d sigma(0.01, 0.5, 2.0);
    const Bias3d first = update_bias_with_brownian_motion(b, sigma, 12345u);
    EXPECT_EQ(first, update_bias_with_brownian_motion(b, sigma, 12345u));
    EXPECT_NE(first, b);
    EXPECT_NE(first, update_bias_with_brownian_motion(b, sigma, 12346u));

    const int n = 10000;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero(), sq = Eigen::Vector3d::Zero();
    for (int k = 0; k < n; ++k) {
        // Each sample has its own seed, so the run is repeatable and the statistics also test that
        // neighbouring seeds give unrelated steps. Subtracting b leaves the step alone.
        const Eigen::Vector3d d = update_bias_with_brownian_motion(b, sigma, std::uint32_t(k + 1)) - b;
        sum += d;
        sq += d.cwiseProduct(d);
    }
    for (int k = 0; k < 3; ++k) {
        const double mean = sum[k] / n;
        const double sd = std::sqrt(sq[k] / n - mean * mean);
        // For normal draws, 10000 samples leave a relative error of about 0.007 in the deviation
        // and 0.01 in the mean, so both limits lie at about four standard errors.
        EXPECT_NEAR(sd / sigma[k], 1.0, 0.03) << "axis " << k;
        EXPECT_NEAR(mean / sigma[k], 0.0, 0.04) << "axis " << k;
    }
}

TEST(BrownianStep, AxisWithoutPositiveFiniteScaleStays) {
    const Bias3d b(0.5, -0.5, 0.25);
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // Only the middle axis gets the unusable scale. It must keep its exact value while its
        // neighbours still move, so one bad axis neither stops nor spoils the others.
        const Bias3d out = update_bias_with_brownian_motion(b, Eigen::Vector3d(0.1, bad, 0.1), 99u);
        EXPECT_EQ(out[1], b[1]) << bad;
        EXPECT_NE(out[0], b[0]);
        EXPECT_NE(out[2], b[2]);
    }
}

}  // namespace
}  // namespace preint_test
