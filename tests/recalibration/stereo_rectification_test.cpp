/*
 * Checks the rectification residuals, the solver built on them and the extrinsic calibration that
 * re-estimates camera 1 from matched pixels. The residual tests compare derivatives with finite
 * differences, look at a rotation the match term cannot see, and pin the solver's starting cost.
 * The calibration tests project matches from a true rig, run the function on a copy that is
 * usually perturbed, and compare the relative pose with the truth. They also require that refused
 * input leaves the rig exactly as it was.
 */
#include "slam/optimization/stereo_rectification.h"

#include "recalibration_fixture.h"
#include "slam/core/rotation.h"
#include "slam/optimization/recalibration_solvers.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace {

using wq::test::angle_deg;
using wq::test::axis_rotation;
using wq::test::direction_angle_deg;

// The angle is signed: with max_angle 0.3 and a last draw of -0.5 the rotation is -0.15 rad about
// the drawn axis.
Eigen::Matrix3d random_rotation(std::mt19937& rng, double max_angle) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const Eigen::Vector3d axis(u(rng), u(rng), u(rng));
    return axis_rotation(max_angle * u(rng), axis);
}

TEST(RectificationResidual, AnalyticJacobianMatchesCentralDifferencesOfTheExponentialStep) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    // For central differences this step keeps the truncation error near 1e-12 and the rounding
    // error near 1e-10, both well below the 1e-7 tolerance.
    const double h = 1e-6;
    for (int trial = 0; trial < 20; ++trial) {
        const Eigen::Matrix3d Rl = random_rotation(rng, 0.3), Rr = random_rotation(rng, 0.3);
        const CF_SRect_Rl_Rr f(3.0, Eigen::Vector3d(u(rng), u(rng), 1.0), Eigen::Vector3d(u(rng), u(rng), 1.0));
        Eigen::Matrix<double, 1, 3> Jl, Jr;
        f.analytical_derivative(Rl, Rr, Jl, Jr);
        for (int k = 0; k < 3; ++k) {
            // The step multiplies the rotation from the right, so the derivative is taken in the
            // rotation's own frame. Multiplying from the left would give another Jacobian and the
            // comparison would fail.
            const Eigen::Matrix3d step_p = w::rotation_exp(w::skew_matrixd(h * Eigen::Vector3d::Unit(k)));
            const Eigen::Matrix3d step_m = w::rotation_exp(w::skew_matrixd(-h * Eigen::Vector3d::Unit(k)));
            double rp, rm;
            f(Rl * step_p, Rr, rp);
            f(Rl * step_m, Rr, rm);
            // The tolerance is absolute for derivatives up to 1 and relative above that, so large
            // entries are not held to more digits than the difference quotient has.
            EXPECT_NEAR(Jl(k), (rp - rm) / (2 * h), 1e-7 * std::max(1.0, std::abs(Jl(k)))) << "trial " << trial;
            f(Rl, Rr * step_p, rp);
            f(Rl, Rr * step_m, rm);
            EXPECT_NEAR(Jr(k), (rp - rm) / (2 * h), 1e-7 * std::max(1.0, std::abs(Jr(k)))) << "trial " << trial;
        }
    }
}

TEST(RectificationResidual, MatchedRaysStayAlignedUnderACommonRotationAboutTheBaseline) {
    const Eigen::Vector3d ray(0.1, 0.2, 1.0);
    const CF_SRect_Rl_Rr f(3.0, ray, ray);
    // Starts at a nonzero value so that a functor that never wrote its output would fail the check
    // for exact zero.
    double r = 1.0;
    f(Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity(), r);
    EXPECT_EQ(r, 0.0);
    for (const double theta : {0.05, -0.3, 1.0}) {
        const Eigen::Matrix3d Rx = axis_rotation(theta, Eigen::Vector3d::UnitX());
        f(Rx, Rx, r);
        EXPECT_NEAR(r, 0.0, 1e-15);
        // Turning both cameras together about x leaves the match residual at 0, so matches cannot
        // fix that angle. This second term does: for theta = -0.3 it is -40 * sin(-0.3), about
        // 11.8, and it vanishes at theta = 0.
        const CF_SRect_Rr hold{40.0};
        double p = 0.0;
        hold(Rx, p);
        EXPECT_NEAR(p, -40.0 * std::sin(theta), 1e-12);
    }
}

// Residuals all equal to a: the scale is a (median a, deviation 0), each weight 1/(2a), so each
// weighted residual is 1/2 and the starting cost n/8 whatever a.
TEST(RectificationResidual, EqualResidualsAreWeightedByHalfTheInverseScale) {
    for (const double a : {0.01, 0.3}) {
        Eigen::Matrix3d Rl = Eigen::Matrix3d::Identity(), Rr = Eigen::Matrix3d::Identity();
        recalibration::RectificationSolver solver(-1.0, 0, 0.999999999, 1e-16);
        const int n = 10;
        for (int i = 0; i < n; ++i)
            solver.add(CF_SRect_Rl_Rr(3.0, Eigen::Vector3d(0.1 * i, a, 1.0), Eigen::Vector3d(-0.1 * i, 0.0, 1.0)), &Rl,
                       &Rr);
        // At the identity this term is -n * sin(0) = 0, so the starting cost comes from the ten
        // matches alone: 10 / 8 = 1.25 for both values of a.
        solver.add(CF_SRect_Rr{double(n)}, &Rr);
        solver.solve(recalibration::Ldlt{}, lma::default_callbacks_for_solver{});
        EXPECT_NEAR(solver.initial_cost, n / 8.0, 1e-12) << "a = " << a;
    }
}

// ---------------------------------------------------------------------------------------------

struct ExtrinsicCall {
    // What calib_extrinsic_5dof returned, printed to stdout and logged from warning level up.
    bool result = false;
    std::string out;
    std::string err;
};

// The rig is changed in place, so callers copy it first if they need the old state. An exception
// would skip the end of the stdout capture, which is why the test of the throwing case does its
// own capturing.
ExtrinsicCall call(MultiCameras& rig, const std::vector<Eigen::Vector2d>& p0, const std::vector<Eigen::Vector2d>& p1) {
    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    testing::internal::CaptureStdout();
    ExtrinsicCall c;
    c.result = calib_extrinsic_5dof(rig, p0, p1);
    c.out = testing::internal::GetCapturedStdout();
    c.err = err.text();
    return c;
}

// Compares without tolerance: even a rewrite that differs by rounding counts as a change. That is
// what the refusal tests need, where the poses must not be written with new values at all.
bool same_extrinsics(const MultiCameras& a, const MultiCameras& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.cameras[i].R != b.cameras[i].R || a.cameras[i].t != b.cameras[i].t) return false;
    return true;
}

// A three-camera rig: the builder pair plus a third camera that must never be touched.
MultiCameras three_camera_rig(bool fisheye) {
    MultiCameras rig = wq::test::builder_pair(fisheye);
    rig.cameras.push_back(rig.cameras[1]);
    // Moved along x so that camera 2 has a pose of its own and cannot be mistaken for camera 1.
    rig.cameras[2].t += Eigen::Vector3d(0.3, 0.0, 0.0);
    return rig;
}

TEST(CalibExtrinsic5Dof, OutcomeTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int matches;
        int nan_pixels;    // first pixels of camera 1 set to NaN (rejected by the gate)
        bool perturb;      // camera 1 moved off the calibration the matches come from
        bool expected;
        // False when the call returns before solving; the rig must then be bit for bit the same
        // and no Shift line printed.
        bool reaches_solve;
    };
    // The rows sit on both sides of two limits: 11 against 12 matches for solving at all, and 35
    // against 36 accepted matches for success. The 12-match row spoils no pixel and still expects
    // failure, so a solve that runs is not yet a success.
    const Case cases[] = {
        {"11 matches: skipped", 11, 0, true, false, false},
        {"12 matches: solved, too few for success", 12, 0, true, false, true},
        {"36 accepted of 40: success", 40, 4, true, true, true},
        {"35 accepted of 40: failure", 40, 5, true, false, true},
        // Pinhole: its back-projection inverts its projection to rounding, so every residual is 0.
        {"perfect data: no decrease", 100, 0, false, false, true},
        {"200 perturbed: success", 200, 0, true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const MultiCameras truth = three_camera_rig(/*fisheye=*/k.perturb);
        auto m = wq::test::project_matches(truth, 0, 1, k.matches, 0.0, 11);
        // The rows depend on exact counts, so a projection that yielded fewer matches would test
        // another case than its name says.
        ASSERT_EQ(int(m.a.size()), k.matches);
        // One coordinate that is not finite is enough for rejection; y stays an ordinary value.
        for (int i = 0; i < k.nan_pixels; ++i) m.b[i] = Eigen::Vector2d(nan, 100.0);
        MultiCameras rig = truth;
        if (k.perturb) wq::test::perturb_camera(rig, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
        const MultiCameras before = rig;
        // Baseline length before the call. Matches fix its direction but not its scale, so the
        // five degrees of freedom are three for the rotation and two for the direction, and the
        // length must come back unchanged.
        const double c = (rig.cameras[1].t - rig.cameras[0].t).norm();

        const ExtrinsicCall r = call(rig, m.a, m.b);
        EXPECT_EQ(r.result, k.expected);
        EXPECT_EQ(rig.cameras[0].R, before.cameras[0].R);
        EXPECT_EQ(rig.cameras[0].t, before.cameras[0].t);
        EXPECT_EQ(rig.cameras[2].R, before.cameras[2].R);
        EXPECT_EQ(rig.cameras[2].t, before.cameras[2].t);
        if (!k.reaches_solve) {
            EXPECT_TRUE(same_extrinsics(rig, before));
            EXPECT_NE(r.err.find("Skip extrinsic stereo recalibration because not enough match 11"), std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find(" Shift : "), std::string::npos);
            continue;
        }
        EXPECT_NEAR((rig.cameras[1].t - rig.cameras[0].t).norm(), c, 1e-12);
        EXPECT_NE(r.out.find(" Shift : "), std::string::npos);
        EXPECT_NE(r.out.find(" DRot : "), std::string::npos);
        for (int i = 0; i < k.nan_pixels; ++i)
            EXPECT_NE(r.out.find(" reject match[" + std::to_string(i) + "] "), std::string::npos) << r.out;
        // Camera 1 is rewritten from the solved rotations whatever the result.
        if (k.perturb) EXPECT_FALSE(same_extrinsics(rig, before));
        // With perfect data the pose is still rewritten, so it is compared within rounding and not
        // for equality.
        if (!k.perturb) {
            EXPECT_LT((rig.cameras[1].t - before.cameras[1].t).norm(), 1e-12);
            EXPECT_LT(angle_deg(rig.cameras[1].R, before.cameras[1].R), 1e-9);
        }
        if (k.expected) {
            // Exact matches: the known calibration comes back.
            const auto got = wq::test::relative(rig, 0, 1), want = wq::test::relative(truth, 0, 1);
            // Compares camera 1 relative to camera 0, and for the translation its direction alone,
            // since its length was not estimated. The starting errors were 0.5 and 1 degree.
            EXPECT_LT(angle_deg(got.R, want.R), 1e-4);
            EXPECT_LT(direction_angle_deg(got.t, want.t), 1e-3);
        }
    }
}

TEST(CalibExtrinsic5Dof, RefusesBadGeometryAndShortInputWithTheRigUnchanged) {
    const MultiCameras truth = wq::test::builder_pair(true);
    const auto m = wq::test::project_matches(truth, 0, 1, 50, 0.0, 3);
    {
        MultiCameras rig = truth;
        // With both centres in one place there is no baseline direction to rectify along, so the
        // call must refuse before it writes anything.
        rig.cameras[1].t = rig.cameras[0].t;
        const MultiCameras before = rig;
        const ExtrinsicCall r = call(rig, m.a, m.b);
        EXPECT_FALSE(r.result);
        EXPECT_TRUE(same_extrinsics(rig, before));
        EXPECT_NE(r.err.find("camera centres coincide"), std::string::npos) << r.err;
    }
    {
        MultiCameras rig = truth;
        const MultiCameras before = rig;
        // 50 pixels against 49: the pairing by index breaks at the last one, and the exception
        // must come before the rig is touched.
        std::vector<Eigen::Vector2d> shorter(m.b.begin(), m.b.end() - 1);
        testing::internal::CaptureStdout();
        EXPECT_THROW(calib_extrinsic_5dof(rig, m.a, shorter), std::out_of_range);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(same_extrinsics(rig, before));
        EXPECT_EQ(out.find(" Shift : "), std::string::npos);
    }
}

// 0.3 px of noise on both pixels of 1000 matches at 1-5 m (f = 300 px, baseline 0.1 m): the
// perturbed camera (0.5 deg, baseline direction 1 deg) comes back to about 0.02 deg and 0.15 deg,
// the spread of a rectification-only estimate here (the toe-in and the baseline's depth component
// show only through rows far off the principal point).
TEST(CalibExtrinsic5Dof, RecoversAPerturbedCameraFromNoisyMatches) {
    for (const bool fisheye : {true, false}) {
        SCOPED_TRACE(fisheye ? "Kannala-Brandt" : "pinhole");
        const MultiCameras truth = wq::test::builder_pair(fisheye);
        const auto m = wq::test::project_matches(truth, 0, 1, 1000, 0.3, 5, 1.0, 5.0);
        MultiCameras rig = truth;
        // The perturbation is far larger than the limits below, which are about twice the expected
        // spread: returning the rig unrefined would miss them by factors of 12 and 3.
        wq::test::perturb_camera(rig, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
        const ExtrinsicCall r = call(rig, m.a, m.b);
        EXPECT_TRUE(r.result);
        const auto got = wq::test::relative(rig, 0, 1), want = wq::test::relative(truth, 0, 1);
        EXPECT_LT(angle_deg(got.R, want.R), 0.04);
        EXPECT_LT(direction_angle_deg(got.t, want.t), 0.3);
    }
}

}  // namespace
