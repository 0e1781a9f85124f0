// The plain IMU pre-integration increment: per-sample step (held and midpoint rules) against the
// ground truth of a synthetic trajectory, its covariance against a 9x9 reference and against the
// spread over noise draws, its bounds on the time step, the degenerate inputs, pose propagation and
// the printer.
#include "slam/core/rotation.h"
#include "slam/preintegration/preintegrated_imu.h"
#include "tests/support/imu_trajectory.h"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

using Mat9 = Eigen::Matrix<double, 9, 9>;
using wq::test::ImuSample;
using wq::test::ImuTrajectory;

bool same_bits(const PreIntegratedIMU& a, const PreIntegratedIMU& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Integrates each pair of consecutive samples with the readings of the earlier one.
template <class Step>
void integrate(PreIntegratedIMU& p, const std::vector<ImuSample>& s, Step step) {
    for (std::size_t k = 0; k + 1 < s.size(); ++k)
        step(p, s[k].gyro, s[k].acc, ImuTrajectory::gravity(), s[k + 1].t - s[k].t);
}

// Ω ← F·Ω·Fᵀ + G·Σ·Gᵀ of on-manifold pre-integration, written out with full matrices: F the
// error-state transition, G the map of the gyroscope and accelerometer white noise.
Mat9 reference_step(const Mat9& Omega, const Eigen::Matrix3d& DR, const Eigen::Vector3d& w,
                    const Eigen::Vector3d& f, double dt) {
    const Eigen::Vector3d a = ImuTrajectory::gravity().norm() * f;
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd(w * dt));
    Mat9 F = Mat9::Zero();
    F.block<3, 3>(0, 0) = dR.transpose();
    F.block<3, 3>(3, 0) = -DR * w::skew_matrixd(a) * dt;
    F.block<3, 3>(6, 0) = -0.5 * DR * w::skew_matrixd(a) * dt * dt;
    F.block<3, 3>(3, 3) = I;
    F.block<3, 3>(6, 3) = I * dt;
    F.block<3, 3>(6, 6) = I;
    Eigen::Matrix<double, 9, 6> G = Eigen::Matrix<double, 9, 6>::Zero();
    G.block<3, 3>(0, 0) = w::right_jacob(w * dt) * dt;
    G.block<3, 3>(3, 3) = DR * dt;
    G.block<3, 3>(6, 3) = 0.5 * DR * dt * dt;
    Eigen::Matrix<double, 6, 6> Sigma = Eigen::Matrix<double, 6, 6>::Zero();
    Sigma.diagonal() << Eigen::Vector3d::Constant(3.045e-7 / dt), Eigen::Vector3d::Constant(0.002165 / dt);
    return F * Omega * F.transpose() + G * Sigma * G.transpose();
}

TEST(PreIntegratedIMU, CovarianceMatchesReferenceOverThousandSamples) {
    const ImuTrajectory traj;
    const auto s = traj.samples(0.0, 5.0, 200.0);
    ASSERT_GE(s.size(), 1001u);
    PreIntegratedIMU raw, twin;
    Mat9 ref = Mat9::Zero();
    for (std::size_t k = 0; k < 1000; ++k) {
        const double dt = s[k + 1].t - s[k].t;
        ref = reference_step(ref, raw.R, s[k].gyro, s[k].acc, dt);
        motion_integration_update_with_imu_n_covar(raw, s[k].gyro, s[k].acc, ImuTrajectory::gravity(), dt);
        motion_integration_update_with_imu_n_covar_eigen(twin, s[k].gyro, s[k].acc, ImuTrajectory::gravity(), dt);
        ASSERT_TRUE(raw.Omega == raw.Omega.transpose()) << "sample " << k;
    }
    EXPECT_LT((raw.Omega - ref).norm(), 1e-12 * ref.norm());
    EXPECT_LT((twin.Omega - ref).norm(), 1e-12 * ref.norm());
    EXPECT_LT((raw.R - twin.R).norm(), 1e-12);
    EXPECT_LT((raw.Dv - twin.Dv).norm(), 1e-12 * raw.Dv.norm());
    EXPECT_LT((raw.t - twin.t).norm(), 1e-12 * raw.t.norm());
    EXPECT_EQ(raw.time, twin.time);
    const Eigen::SelfAdjointEigenSolver<Mat9> es(raw.Omega);
    EXPECT_GT(es.eigenvalues()(0), 0.0);
}

// The terms of one interval, made once, step increments in any state as the whole step does, bit
// for bit; a refused interval leaves them as they were.
TEST(PreIntegratedIMU, IntervalTermsStepEveryIncrementAsTheWholeStep) {
    const ImuTrajectory traj;
    const auto s = traj.samples(0.0, 0.5, 200.0);
    PreIntegratedIMU long_run, fresh;
    integrate(long_run, s, motion_integration_update_with_imu_n_covar);
    for (const double dt : {0.005, 0.0021, 1e-5, 0.0, -0.005}) {
        for (const ImuSample& sample : {s[3], s[60]}) {
            for (const PreIntegratedIMU* start : {&long_run, &fresh}) {
                PreIntegratedIMU whole = *start, shared = *start;
                motion_integration_update_with_imu_n_covar(whole, sample.gyro, sample.acc, ImuTrajectory::gravity(), dt);
                apply_imu_interval(shared, imu_interval_terms(sample.gyro, sample.acc, ImuTrajectory::gravity(), dt));
                EXPECT_TRUE(same_bits(whole, shared)) << dt;
                if (!(dt >= 1e-5)) {
                    EXPECT_TRUE(same_bits(shared, *start)) << dt;
                }
            }
        }
    }
}

// The interval's rotation increment is w::rotation_exp(ω·δt) to the bit on both sides of the
// series limits of sinc θ and sinc(θ/2) (θ and θ/2 around 0.000403), and its gyroscope noise block
// is (δt·Jr(φ))·(δt·Jr(φ))ᵀ·3.045e-7/δt.
TEST(PreIntegratedIMU, IntervalTermsRotationAndGyroscopeNoise) {
    const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -1, 0.6).normalized();
    const Eigen::Vector3d f(0.1, -0.98, 0.05);
    const double dt = 0.005;
    for (const double angle : {0.0, 1e-9, 3e-4, 4.03e-4, 4.1e-4, 8.05e-4, 8.1e-4, 0.02, 0.7, 3.0}) {
        const Eigen::Vector3d w = axis * (angle / dt);
        const auto terms = imu_interval_terms(w, f, ImuTrajectory::gravity(), dt);
        ASSERT_TRUE(terms.accepted);
        const Eigen::Vector3d phi = w * dt;
        double expected[9];
        w::rotation_exp(phi.data(), expected);
        EXPECT_EQ(std::memcmp(terms.dR, expected, sizeof expected), 0) << angle;
        const Eigen::Matrix3d B = w::right_jacob(phi) * dt;
        const Eigen::Matrix3d N = B * B.transpose() * (3.045e-7 / dt);
        // The step's Jr has no small-angle branch: 1 − cos θ cancels to about ε/θ relative.
        const double bound = 1e-14 + 2e-16 / std::sqrt(angle * angle + 2.220446049250313e-16);
        EXPECT_LT((Eigen::Map<const Eigen::Matrix3d>(terms.N00) - N).norm(), bound * N.norm()) << angle;
        const Eigen::Vector3d ad = ImuTrajectory::gravity().norm() * f * dt;
        EXPECT_EQ(Eigen::Map<const Eigen::Vector3d>(terms.ad), ad) << angle;
    }
}

// The increment converges to the true relative motion at first order in the sample period.
TEST(PreIntegratedIMU, IncrementConvergesToTrajectoryGroundTruth) {
    const ImuTrajectory traj;
    double prev[3] = {0, 0, 0};
    for (double rate : {200.0, 400.0, 800.0}) {
        const auto s = traj.samples(0.5, 1.5, rate);
        PreIntegratedIMU p;
        integrate(p, s, motion_integration_update_with_imu_n_covar);
        const auto truth = traj.truth(s.front().t, s.back().t);
        EXPECT_NEAR(p.time, truth.dt, 1e-12);
        const double err[3] = {w::decompose_skew(w::rotation_log(p.R.transpose() * truth.DR)).norm(),
                               (p.Dv - truth.Dv).norm(), (p.t - truth.Dp).norm()};
        for (int i = 0; i < 3; ++i) {
            EXPECT_LT(err[i], 0.05) << "rate " << rate << " component " << i;
            if (prev[i] > 0) {
                EXPECT_GE(prev[i] / err[i], 1.7) << "rate " << rate << " component " << i;
                EXPECT_LE(prev[i] / err[i], 2.3) << "rate " << rate << " component " << i;
            }
            prev[i] = err[i];
        }
    }
}

// The midpoint rule, fed each interval's two samples, converges at second order, and at the IMU's
// 200 Hz it is far closer to the true motion than holding the earlier sample. Its covariance step is
// the held rule's at the interval's mean rate, so the two covariances stay close.
TEST(PreIntegratedIMU, MidpointIncrementConvergesAtSecondOrder) {
    const ImuTrajectory traj;
    const auto errors = [&](const PreIntegratedIMU& p, const std::vector<ImuSample>& s) {
        const auto truth = traj.truth(s.front().t, s.back().t);
        return Eigen::Vector3d(w::decompose_skew(w::rotation_log(p.R.transpose() * truth.DR)).norm(),
                               (p.Dv - truth.Dv).norm(), (p.t - truth.Dp).norm());
    };
    Eigen::Vector3d prev = Eigen::Vector3d::Zero();
    for (double rate : {200.0, 400.0, 800.0}) {
        const auto s = traj.samples(0.5, 1.5, rate);
        PreIntegratedIMU mid, held;
        integrate(held, s, motion_integration_update_with_imu_n_covar);
        for (std::size_t k = 0; k + 1 < s.size(); ++k)
            apply_imu_interval(mid, imu_midpoint_interval_terms(s[k].gyro, s[k + 1].gyro, s[k].acc, s[k + 1].acc,
                                                                ImuTrajectory::gravity(), s[k + 1].t - s[k].t));
        EXPECT_NEAR(mid.time, held.time, 1e-12);
        const Eigen::Vector3d err = errors(mid, s), held_err = errors(held, s);
        for (int i = 0; i < 3; ++i) {
            EXPECT_LT(err[i], held_err[i] / 20) << "rate " << rate << " component " << i;
            if (prev[i] > 0) {
                EXPECT_GE(prev[i] / err[i], 3.4) << "rate " << rate << " component " << i;
                EXPECT_LE(prev[i] / err[i], 4.6) << "rate " << rate << " component " << i;
            }
        }
        prev = err;
        EXPECT_LT((mid.Omega - held.Omega).norm(), 0.01 * held.Omega.norm()) << "rate " << rate;
    }
}

// The midpoint terms of a sample held over its interval are the held rule's terms, bit for bit apart
// from the acceleration turned into the interval's start frame, which holds it to rounding.
TEST(PreIntegratedIMU, MidpointTermsOfAHeldSample) {
    const Eigen::Vector3d w(0.3, -0.2, 0.5), f(0.1, -0.95, 0.2);
    const auto held = imu_interval_terms(w, f, ImuTrajectory::gravity(), 0.005);
    // The end sample read in the end frame: f turned back by the interval's rotation.
    const Eigen::Vector3d f_end = Eigen::Map<const Eigen::Matrix3d>(held.dR).transpose() * f;
    const auto mid = imu_midpoint_interval_terms(w, w, f, f_end, ImuTrajectory::gravity(), 0.005);
    ASSERT_TRUE(mid.accepted);
    EXPECT_EQ(std::memcmp(mid.dR, held.dR, sizeof mid.dR), 0);
    EXPECT_EQ(std::memcmp(mid.N00, held.N00, sizeof mid.N00), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mid.ad[i], held.ad[i], 1e-15);
    for (double dt : {0.0, 5e-6, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(imu_midpoint_interval_terms(w, w, f, f, ImuTrajectory::gravity(), dt).accepted) << dt;
}

// Only steps in [1e-5, +∞) are integrated; anything else leaves every bit as it was.
TEST(PreIntegratedIMU, StepBounds) {
    const ImuTrajectory traj;
    PreIntegratedIMU base;
    integrate(base, traj.samples(0.0, 0.05, 200.0), motion_integration_update_with_imu_n_covar);
    struct Case {
        double dt;
        bool integrated;
    };
    const Case cases[] = {{9e-6, false},
                          {1e-5, true},
                          {0.0, false},
                          {-1.0, false},
                          {std::numeric_limits<double>::quiet_NaN(), false},
                          {std::numeric_limits<double>::infinity(), false},
                          {-std::numeric_limits<double>::infinity(), false}};
    const Eigen::Vector3d w(0.3, -0.2, 0.1), f(0.1, -1.0, 0.2);
    for (const Case& c : cases) {
        for (auto step : {motion_integration_update_with_imu_n_covar, motion_integration_update_with_imu_n_covar_eigen}) {
            PreIntegratedIMU p = base;
            step(p, w, f, ImuTrajectory::gravity(), c.dt);
            if (c.integrated) {
                EXPECT_EQ(p.time, base.time + c.dt);
                EXPECT_NE(p.Omega, base.Omega);
            } else {
                EXPECT_TRUE(same_bits(p, base)) << "dt " << c.dt;
            }
        }
    }
}

// Zero rate keeps ΔR exactly; zero force or zero gravity adds nothing but δt·Δv to Δp.
TEST(PreIntegratedIMU, DegenerateSamples) {
    const ImuTrajectory traj;
    PreIntegratedIMU base;
    integrate(base, traj.samples(0.0, 0.1, 200.0), motion_integration_update_with_imu_n_covar);
    const double dt = 0.005;
    struct Case {
        const char* name;
        Eigen::Vector3d w, f, g;
        bool rotates, accelerates;
    };
    const Eigen::Vector3d g = ImuTrajectory::gravity();
    const Case cases[] = {{"w = 0", Eigen::Vector3d::Zero(), Eigen::Vector3d(0.1, -0.9, 0.3), g, false, true},
                          {"f = 0", Eigen::Vector3d(0.2, 0.1, -0.3), Eigen::Vector3d::Zero(), g, true, false},
                          {"g = 0", Eigen::Vector3d(0.2, 0.1, -0.3), Eigen::Vector3d(0.1, -0.9, 0.3),
                           Eigen::Vector3d::Zero(), true, false}};
    for (const Case& c : cases) {
        PreIntegratedIMU p = base;
        motion_integration_update_with_imu_n_covar(p, c.w, c.f, c.g, dt);
        if (!c.rotates) {
            EXPECT_TRUE(std::memcmp(p.R.data(), base.R.data(), sizeof(double) * 9) == 0) << c.name;
        }
        if (!c.accelerates) {
            EXPECT_EQ(p.Dv, base.Dv) << c.name;
            EXPECT_EQ(p.t, Eigen::Vector3d(base.t + dt * base.Dv)) << c.name;
        }
    }
}

// One 5 ms sample from empty: the closed-form blocks (to rounding of the same products), no
// coupling between rotation and the rest, and rank 6.
TEST(PreIntegratedIMU, OneStepFromEmptyGivesClosedFormBlocks) {
    const double dt = 0.005;
    const Eigen::Vector3d w(0.4, -0.3, 0.9), f(0.05, -1.02, 0.1);
    PreIntegratedIMU p;
    motion_integration_update_with_imu_n_covar(p, w, f, ImuTrajectory::gravity(), dt);
    EXPECT_EQ(p.time, dt);
    const Eigen::Matrix3d Jr = w::right_jacob(w * dt);
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    const auto close = [](const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
        return (a - b).cwiseAbs().maxCoeff() <= 4 * 2.220446049250313e-16 * b.cwiseAbs().maxCoeff();
    };
    EXPECT_TRUE(close(p.Omega.block<3, 3>(0, 0), 3.045e-7 * dt * Jr * Jr.transpose()));
    EXPECT_TRUE(close(p.Omega.block<3, 3>(3, 3), 0.002165 * dt * I));
    EXPECT_TRUE(close(p.Omega.block<3, 3>(6, 3), 0.002165 * dt * 0.0025 * I));
    EXPECT_TRUE(close(p.Omega.block<3, 3>(3, 6), 0.002165 * dt * 0.0025 * I));
    EXPECT_TRUE(close(p.Omega.block<3, 3>(6, 6), 0.002165 * dt * 0.0025 * 0.0025 * I));
    EXPECT_TRUE((p.Omega.block<3, 6>(0, 3).isZero(0.0)));
    EXPECT_TRUE((p.Omega.block<6, 3>(3, 0).isZero(0.0)));
    const Eigen::SelfAdjointEigenSolver<Mat9> es(p.Omega);
    EXPECT_LT(std::abs(es.eigenvalues()(2)), 1e-15 * es.eigenvalues()(8));
}

TEST(PreIntegratedIMU, PosePropagation) {
    w::PoseT pose(fq::Transform_<double>(w::rot(0.2, -0.5, 1.0), Eigen::Vector3d(1, 2, 3)), 10.0);
    const Eigen::Vector3d v0(0.5, -0.25, 2.0), w(0.3, 0.2, -0.1), f(0.1, -0.8, 0.3);
    const Eigen::Vector3d g = ImuTrajectory::gravity();
    const double dt = 0.01;

    w::PoseT still = pose;
    Eigen::Vector3d v = v0;
    motion_update_pose_with_imu(still, v, w, f, g, dt, false);
    EXPECT_TRUE(std::memcmp(still.t.data(), pose.t.data(), sizeof(double) * 3) == 0);
    EXPECT_TRUE(std::memcmp(v.data(), v0.data(), sizeof(double) * 3) == 0);
    EXPECT_EQ(still.time, 10.01);
    EXPECT_LT((still.R - pose.R * w::rotation_exp(w::skew_matrixd(w * dt))).norm(), 1e-15);

    // With translation: position then velocity, both from the old rotation and velocity; the
    // two stand-alone helpers give the same.
    w::PoseT moved = pose;
    v = v0;
    motion_update_pose_with_imu(moved, v, w, f, g, dt, true);
    Eigen::Vector3d p_ref = pose.t, v_ref = v0;
    motion_update_pose_translation(p_ref, v0, g, pose.R, g.norm() * f, dt);
    motion_update_velocity_translation(v_ref, g, pose.R, g.norm() * f, dt);
    EXPECT_LT((moved.t - p_ref).norm(), 1e-15);
    EXPECT_LT((v - v_ref).norm(), 1e-15);
    EXPECT_EQ(moved.R, still.R);

    // A body at rest reads −g/|g|: nothing moves.
    w::PoseT rest(fq::Transform_<double>(), 0.0);
    Eigen::Vector3d vr = Eigen::Vector3d::Zero();
    motion_update_pose_with_imu(rest, vr, Eigen::Vector3d::Zero(), -g / g.norm(), g, dt, true);
    EXPECT_LT(rest.t.norm(), 1e-15);
    EXPECT_LT(vr.norm(), 1e-15);
}

TEST(PreIntegratedIMU, ResetAndPrinterOfEmptyIncrement) {
    PreIntegratedIMU p;
    motion_integration_update_with_imu_n_covar(p, Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Vector3d(0, -1, 0),
                                               ImuTrajectory::gravity(), 0.01);
    p.reset();
    EXPECT_TRUE(same_bits(p, PreIntegratedIMU()));
    std::ostringstream os;
    os << p;
    std::string expected = "dt = 0\nDR = \n1 0 0\n0 1 0\n0 0 1\nDt = 0 0 0\nDv = 0 0 0\nOmega = \n";
    for (int r = 0; r < 9; ++r) expected += std::string(r ? "\n" : "") + "0 0 0 0 0 0 0 0 0";
    EXPECT_EQ(os.str(), expected);
}

}  // namespace

// The covariance is the spread of the increment over draws of the white noise it models: the mean
// of the whitened squared error over 4000 draws is 9 (its own spread is 0.07), and each block's
// diagonal matches, for the held rule and for the midpoint rule.
TEST(PreIntegratedIMU, CovarianceIsTheSpreadOverNoiseDraws) {
    const ImuTrajectory traj;
    const auto clean = traj.samples(0.5, 1.0, 200.0);
    const auto held = [](PreIntegratedIMU& p, const std::vector<ImuSample>& s) {
        integrate(p, s, motion_integration_update_with_imu_n_covar);
    };
    const auto midpoint = [](PreIntegratedIMU& p, const std::vector<ImuSample>& s) {
        for (std::size_t k = 0; k + 1 < s.size(); ++k)
            apply_imu_interval(p, imu_midpoint_interval_terms(s[k].gyro, s[k + 1].gyro, s[k].acc, s[k + 1].acc,
                                                              ImuTrajectory::gravity(), s[k + 1].t - s[k].t));
    };
    for (int rule = 0; rule < 2; ++rule) {
        const auto run = [&](PreIntegratedIMU& p, const std::vector<ImuSample>& s) {
            rule == 0 ? held(p, s) : midpoint(p, s);
        };
        PreIntegratedIMU ref;
        run(ref, clean);
        const int draws = 4000;
        Mat9 spread = Mat9::Zero();
        double chi2 = 0;
        for (int n = 0; n < draws; ++n) {
            wq::test::ImuNoise noise;
            noise.white = true;
            noise.seed = 1000 + n;
            PreIntegratedIMU p;
            run(p, traj.samples(0.5, 1.0, 200.0, noise));
            Eigen::Matrix<double, 9, 1> e;
            e << w::decompose_skew(w::rotation_log(ref.R.transpose() * p.R)), p.Dv - ref.Dv, p.t - ref.t;
            spread += e * e.transpose() / draws;
            chi2 += e.dot(p.Omega.ldlt().solve(e)) / draws;
        }
        EXPECT_NEAR(chi2, 9.0, 0.3) << "rule " << rule;
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(spread(i, i) / ref.Omega(i, i), 1.0, 0.1) << "rule " << rule << " component " << i;
    }
}
