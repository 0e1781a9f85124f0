// Plain inertial factors: the error at states that reproduce the increment, weighting and
// whitening, the factors' refusal of covariances that cannot be whitened, analytic Jacobians
// against central differences, and a solve back to the predicted state.
#include "slam/preintegration/imu_factors.h"
#include "tests/preintegration/solver/imu_solver.h"
#include "tests/preintegration/support.h"
#include "tests/support/jacobian_check.h"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <cmath>

namespace preint_test {
namespace {

// Each functor stores addresses of the increment, of gravity and of any state it holds fixed, so
// all of these must outlive the struct.
struct Factors {
    PreintegratedImuPoses both;
    PreintegratedImuPosei earlier;
    PreintegratedImuPosej later;
};

// The earlier functor leaves i free and holds j fixed by address, and the later one does the
// reverse. A state changed after this call therefore changes what they compute, and a temporary
// passed here would leave a dangling pointer.
Factors factors(const PreIntegratedIMU& p, const State& i, const State& j, double weight) {
    Factors f;
    f.both = {&p, &kGravity, weight, p.time};
    f.earlier = {&j.T, &j.v, &p, &kGravity, weight, p.time};
    f.later = {&i.T, &i.v, &p, &kGravity, weight, p.time};
    return f;
}

// The three functors' residuals at (i, j), or nothing when one of them refuses.
struct Residuals {
    Vector9d both, earlier, later;
    bool ok_both, ok_earlier, ok_later;
};
// The states given here fill only the free arguments. The fixed state comes from the pointers
// bound in factors(), so the three residuals describe the same pair only if both calls get the
// same i and j.
Residuals residuals(const Factors& f, const State& i, const State& j) {
    Residuals r;
    r.ok_both = f.both(i.T, j.T, i.v, j.v, r.both);
    r.ok_earlier = f.earlier(i.T, i.v, r.earlier);
    r.ok_later = f.later(j.T, j.v, r.later);
    return r;
}

// Predicted minus measured without whitening, written from the definition.
Vector9d unwhitened(const State& i, const State& j, const PreIntegratedIMU& p) {
    const double dt = p.time;
    const Eigen::Matrix3d RiT = i.T.R.transpose();
    Vector9d e;
    // The nine entries are ordered rotation, velocity, position, three each. The rotation part is
    // the logarithm of measured-transposed times predicted, so it vanishes when the two rotations
    // agree.
    e.segment<3>(0) = w::decompose_skew(w::accurate_rotation_log(p.R.transpose() * RiT * j.T.R));
    e.segment<3>(3) = RiT * (j.v - i.v - kGravity * dt) - p.Dv;
    e.segment<3>(6) = RiT * (j.T.t - i.T.t - i.v * dt - 0.5 * kGravity * dt * dt) - p.t;
    return e;
}

class ImuFactors : public ::testing::Test {
protected:
    ImuTrajectory traj;
    // Members initialise in declaration order: the increment and i need the trajectory, and j
    // needs both i and the increment. Reordering these lines would read objects that are not yet
    // built.
    PreIntegratedIMU p = integrated(traj, 0.5, 1.0, 200.0);
    State i = true_state(traj, 0.5);
    State j = reproducing_state(i, p.R, p.t, p.Dv, p.time);
};

TEST_F(ImuFactors, StatesReproducingTheIncrementGiveZero) {
    const Residuals r = residuals(factors(p, i, j, 1.0), i, j);
    EXPECT_TRUE(r.ok_both && r.ok_earlier && r.ok_later);
    EXPECT_LT(r.both.norm(), 1e-8);
    EXPECT_LT(r.earlier.norm(), 1e-8);
    EXPECT_LT(r.later.norm(), 1e-8);
    EXPECT_LT(relative_preintegrated_imu_motion_error(i.T, i.v, j.T, j.v, kGravity, p).norm(), 1e-8);

    // Elsewhere the three give one residual, the whitened error.
    State jm = j;
    jm.T.t += Eigen::Vector3d(0.01, -0.02, 0.005);
    jm.v += Eigen::Vector3d(-0.03, 0.01, 0.02);
    w::apply_rotation(jm.T.R, Eigen::Vector3d(0.01, 0.02, -0.01));
    const Residuals m = residuals(factors(p, i, jm, 1.0), i, jm);
    // The lower bound makes sure that the exact comparisons below are not between near-zero
    // vectors.
    EXPECT_GT(m.both.norm(), 1.0);
    EXPECT_EQ(m.both, m.earlier);
    EXPECT_EQ(m.both, m.later);
    EXPECT_EQ(m.both, relative_preintegrated_imu_motion_error(i.T, i.v, jm.T, jm.v, kGravity, p));
}

// The truth of the trajectory is predicted to first order in the sample period.
TEST_F(ImuFactors, TrajectoryStatesFitTheIncrementWithinItsResolution) {
    const State jt = true_state(traj, 1.0);
    const Vector9d e = unwhitened(i, jt, p);
    EXPECT_LT(e.norm(), 0.02);
    // The lower bound shows that the sampled increment really differs from the truth, which is why
    // the fixture's j is built from the increment and not taken from the trajectory.
    EXPECT_GT(e.norm(), 1e-6);
}

TEST_F(ImuFactors, WeightScalesResidualAndJacobians) {
    Random rnd(11);
    State a{rnd.pose(), Velocity(rnd.vec(1))}, b{rnd.pose(), Velocity(rnd.vec(1))};
    // 1.5 is exactly twice 0.75, and doubling a binary floating-point number adds no rounding, so
    // the checks below can ask for equality without a tolerance.
    const Factors f1 = factors(p, a, b, 0.75), f2 = factors(p, a, b, 1.5);
    const Residuals r1 = residuals(f1, a, b), r2 = residuals(f2, a, b);
    EXPECT_EQ(r2.both, Vector9d(2 * r1.both));
    EXPECT_EQ(r2.earlier, Vector9d(2 * r1.earlier));
    EXPECT_EQ(r2.later, Vector9d(2 * r1.later));
    Matrix96d A1, B1, A2, B2;
    Matrix93d C1, D1, C2, D2;
    f1.both.analytical_derivative(a.T, b.T, a.v, b.v, A1, B1, C1, D1);
    f2.both.analytical_derivative(a.T, b.T, a.v, b.v, A2, B2, C2, D2);
    EXPECT_EQ(A2, Matrix96d(2 * A1));
    EXPECT_EQ(B2, Matrix96d(2 * B1));
    EXPECT_EQ(C2, Matrix93d(2 * C1));
    EXPECT_EQ(D2, Matrix93d(2 * D1));
    // A and C belong to the earlier state's pose and velocity, B and D to the later state's. The
    // one-sided functors fill only their own pair, and the matrices are reused from the two-sided
    // check.
    f1.earlier.analytical_derivative(a.T, a.v, A1, C1);
    f2.earlier.analytical_derivative(a.T, a.v, A2, C2);
    EXPECT_EQ(A2, Matrix96d(2 * A1));
    EXPECT_EQ(C2, Matrix93d(2 * C1));
    f1.later.analytical_derivative(b.T, b.v, B1, D1);
    f2.later.analytical_derivative(b.T, b.v, B2, D2);
    EXPECT_EQ(B2, Matrix96d(2 * B1));
    EXPECT_EQ(D2, Matrix93d(2 * D1));
}

TEST_F(ImuFactors, IdentityCovarianceLeavesTheErrorUnwhitened) {
    Random rnd(12);
    const State a{rnd.pose(), Velocity(rnd.vec(1))}, b{rnd.pose(), Velocity(rnd.vec(1))};
    PreIntegratedIMU q = p;
    // The inverse square root of the identity is the identity, so whitening should change nothing
    // beyond rounding, hence the tolerance relative to the error's size.
    q.Omega.setIdentity();
    const Vector9d e = unwhitened(a, b, q);
    EXPECT_LT((relative_preintegrated_imu_motion_error(a.T, a.v, b.T, b.v, kGravity, q) - e).norm(),
              1e-14 * e.norm());
}

// Covariances that cannot be whitened: every functor drops out with nine zeros; the error
// function keeps its own output (NaN first entry for a negative eigenvalue).
TEST_F(ImuFactors, CovarianceThatCannotBeWhitenedDropsTheFactor) {
    // At 200 Hz this span holds two samples 5 ms apart, which gives exactly one integration step.
    const auto s = traj.samples(0.5, 0.505, 200.0);
    ASSERT_EQ(s.size(), 2u);
    PreIntegratedIMU one;
    motion_integration_update_with_imu_n_covar(one, s[0].gyro, s[0].acc, kGravity, s[1].t - s[0].t);

    const Eigen::SelfAdjointEigenSolver<Mat9> es(p.Omega);
    Eigen::Matrix<double, 9, 1> l = es.eigenvalues();
    // Eigen sorts the eigenvalues in increasing order, so this flips the middle one. The product
    // below rebuilds a symmetric matrix with the same eigenvectors, which looks ordinary entry by
    // entry.
    l(4) = -l(4);
    const Mat9 negative = es.eigenvectors() * l.asDiagonal() * es.eigenvectors().transpose();
    Mat9 nearly_singular = one.Omega;
    // The shift lifts a zero eigenvalue to a barely positive 1e-30, so a plain test for a positive
    // sign would let this matrix through.
    nearly_singular += 1e-30 * Mat9::Identity();

    struct Case {
        const char* name;
        Mat9 Omega;
    };
    const Case cases[] = {{"no sample", Mat9::Zero()},
                          {"one sample", one.Omega},
                          {"one sample, rounded positive", nearly_singular},
                          {"negative eigenvalue", negative},
                          {"NaN entry", [&] {
                               Mat9 m = p.Omega;
                               m(4, 4) = std::nan("");
                               return m;
                           }()}};
    Random rnd(13);
    const State a{rnd.pose(), Velocity(rnd.vec(1))}, b{rnd.pose(), Velocity(rnd.vec(1))};
    for (const Case& c : cases) {
        PreIntegratedIMU q = p;
        q.Omega = c.Omega;
        const Residuals r = residuals(factors(q, a, b, 1.0), a, b);
        EXPECT_FALSE(r.ok_both || r.ok_earlier || r.ok_later) << c.name;
        // With a tolerance of zero only exact zeros pass, so a NaN or a leftover value in any of
        // the nine entries fails the case.
        EXPECT_TRUE(r.both.isZero(0.0) && r.earlier.isZero(0.0) && r.later.isZero(0.0)) << c.name;
    }
    PreIntegratedIMU q = p;
    q.Omega = negative;
    const Vector9d e = relative_preintegrated_imu_motion_error(a.T, a.v, b.T, b.v, kGravity, q);
    EXPECT_TRUE(std::isnan(e(0)));
    // The remaining eight entries are the raw error, so the NaN in front is the only sign that no
    // whitening took place.
    EXPECT_LT((e.tail<8>() - unwhitened(a, b, q).tail<8>()).norm(), 1e-14 * e.tail<8>().norm());
}

TEST_F(ImuFactors, AnalyticJacobiansMatchCentralDifferences) {
    Random rnd(14);
    for (int k = 0; k < 20; ++k) {
        PreIntegratedIMU q = p;
        // A fresh random covariance in each round makes the whitening mix all nine entries, which
        // the derivatives must carry through as well.
        q.Omega = rnd.spd();
        State a{rnd.pose(), Velocity(rnd.vec(2))};
        // Starting from the fit means that the residual comes from the offsets below alone, which
        // keeps the rotation error away from half a turn, where the logarithm is not smooth.
        State b = reproducing_state(a, q.R, q.t, q.Dv, q.time);
        // Away from the fit, with rotation errors up to about 1 rad.
        w::apply_rotation(b.T.R, rnd.vec(0.6));
        b.T.t += rnd.vec(1);
        b.v += rnd.vec(1);
        const Factors f = factors(q, a, b, rnd.uniform(0.5, 2.0));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(f.both, 1e-7, a.T, b.T, a.v, b.v)) << k;
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(f.earlier, 1e-7, a.T, a.v)) << k;
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(f.later, 1e-7, b.T, b.v)) << k;
    }
}

TEST_F(ImuFactors, SolverReturnsPerturbedLaterStateToThePrediction) {
    State start = j;
    start.T.t += Eigen::Vector3d(0.2, -0.1, 0.15);
    w::apply_rotation(start.T.R, Eigen::Vector3d(0.05, -0.08, 0.1));
    start.v += Eigen::Vector3d(-0.3, 0.2, 0.1);
    PosejSolver solver(-1, 50, 0.9999, 1e-16);
    // State i is held fixed by address and start is the only unknown. The solver writes its result
    // through the two pointers, so start holds the solution after solve().
    solver.add(PreintegratedImuPosej{&i.T, &i.v, &p, &kGravity, 1.0, p.time}, &start.T, &start.v);
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    // Nine residuals face nine unknowns (rotation, position and velocity), so the minimum has zero
    // error and lies at j itself, whatever the weighting.
    EXPECT_LT((start.T.t - j.T.t).norm(), 1e-9);
    EXPECT_LT((start.T.R - j.T.R).norm(), 1e-9);
    EXPECT_LT((start.v - j.v).norm(), 1e-9);
}

}  // namespace
}  // namespace preint_test
