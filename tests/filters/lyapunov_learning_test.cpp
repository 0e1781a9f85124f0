// The Lyapunov pose filter's slow learning: the gravity-drift correction on its worked example,
// the extrinsic-rotation windows (still, one axis, no dominant axis), the 5° bound, the stages up
// to the restart, a store without a rotation, the progress line; and the rotation between IMU and
// pose source learnt on an analytic trajectory, cross-checked with OpenCV's hand-eye calibration.
#include "slam/filters/lyapunov_pose_filter.h"

#include "tests/filters/hand_eye.h"
#include "tests/filters/lyapunov_samples.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using wq::test::kDeg;
using wq::test::angleBetween;

using fq::pfil::LyapunovPoseFilter;
namespace detail = fq::pfil::lyapunov_detail;

Eigen::Matrix3d rotationAbout(const Eigen::Vector3d& axis, double angle) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

TEST(LyapunovLearning, DriftCorrectionWorkedExample) {
    LyapunovPoseFilter::State n;
    n.gravityDriftError = 600;
    const double errors[4] = {104, 705, 703, 303};
    for (int k = 0; k < 4; ++k) n.gravityDriftStates[k].error = errors[k];
    n.position = {1, 2, 3};
    n.velocity = {0.1, 0, 0};
    n.accOffset = {0, 0.01, 0};
    n.gravityRotationVector = {0.01, 0.02, -0.03};
    ASSERT_TRUE(detail::correctGravityDrift(n));
    EXPECT_DOUBLE_EQ(n.gravityRotationVector.x(), 0.01 + 0.0017453292519943296);  // gain 0.83, clamped
    EXPECT_EQ(n.gravityRotationVector.y(), 0.02);
    EXPECT_DOUBLE_EQ(n.gravityRotationVector.z(), -0.03 - 0.0017453292519943296);
    EXPECT_EQ(n.gravityDriftError, 0);
    for (const auto& h : n.gravityDriftStates) {
        EXPECT_EQ(h.error, 0);
        EXPECT_EQ(h.position, n.position);
        EXPECT_EQ(h.velocity, n.velocity);
        EXPECT_EQ(h.accOffset, n.accOffset);
    }

    // Small relative gains are not clamped; the tilt stays within 10°; 500 is not enough.
    LyapunovPoseFilter::State m;
    m.gravityDriftError = 1000;
    const double close[4] = {999.5, 1200, 1000, 1000};
    for (int k = 0; k < 4; ++k) m.gravityDriftStates[k].error = close[k];
    m.gravityRotationVector = {0.17453292519943295, 0, 0};
    ASSERT_TRUE(detail::correctGravityDrift(m));
    EXPECT_EQ(m.gravityRotationVector.x(), 0.17453292519943295);
    EXPECT_EQ(m.gravityRotationVector.z(), 0);
    LyapunovPoseFilter::State quiet;
    quiet.gravityDriftError = 500;
    quiet.gravityDriftStates[0].error = 1;
    EXPECT_FALSE(detail::correctGravityDrift(quiet));
    EXPECT_EQ(quiet.gravityDriftStates[0].error, 1);
}

// The rotation of an exact window pair for the extrinsic rotation X: the IMU turns by A, the pose
// source by Xᵀ·A·X.
Eigen::Matrix4d exactWindow(const Eigen::Matrix3d& A, const Eigen::Matrix3d& X) {
    return detail::extrinsicWindowEquations(Eigen::Quaterniond(A), Eigen::Quaterniond(Eigen::Matrix3d(X.transpose() * A * X)));
}

TEST(LyapunovLearning, WindowSolveAndItsFiveDegreeBound) {
    const Eigen::Vector3d axes[3] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()};
    struct Case {
        Eigen::Matrix3d X;
        Eigen::Matrix3d expected;
    };
    const Eigen::Vector3d axis(1, 2, 3);
    const Case cases[] = {
        {Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity()},
        {rotationAbout(axis, 2 * kDeg), rotationAbout(axis, 2 * kDeg)},
        {rotationAbout(axis, 10 * kDeg), rotationAbout(axis, 5 * kDeg)},
        {rotationAbout(Eigen::Vector3d(0, -1, 0.2), -30 * kDeg), rotationAbout(Eigen::Vector3d(0, -1, 0.2), -5 * kDeg)},
    };
    for (const Case& c : cases) {
        Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
        for (int i = 0; i < 3; ++i) normal += exactWindow(rotationAbout(axes[i], 0.1 + 0.05 * i), c.X);
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(normal);
        EXPECT_LT(std::abs(solver.eigenvalues()[0]), 1e-12);
        EXPECT_LT(angleBetween(detail::solveExtrinsicRotation(normal), c.expected), 1e-9);
    }
}

// Drives a filter through the learning with an analytic motion: the IMU's orientation R turns at
// the body rate given per sample, the pose source reports R·X at every sample, still in position.
struct LearningRun {
    LyapunovPoseFilter filter;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d X = Eigen::Matrix3d::Identity();
    double t = 10;
    double dt;

    explicit LearningRun(double rate, const Eigen::Matrix3d& extrinsic = Eigen::Matrix3d::Identity())
        : X(extrinsic), dt(1 / rate) {
        filter.dynamicCalibration = false;
        filter.gravityDriftLearning = false;
        feed(Eigen::Vector3d::Zero());
    }
    void feed(const Eigen::Vector3d& omega) {
        const Eigen::Vector3d acc_g = R.transpose() * Eigen::Vector3d(0, -1, 0);
        filter.update(wq::test::posePlain(t, R * X, Eigen::Vector3d::Zero()), wq::test::imuSample(t, acc_g, omega));
    }
    void step(const Eigen::Vector3d& omega) {
        t += dt;
        if (omega.norm() > 0) R = R * rotationAbout(omega, omega.norm() * dt);
        feed(omega);
    }
    // Past the first 2 s, where nothing is learnt, and one still window: at a window boundary.
    void settle() {
        while (filter.state.extRStepCount < 50) step(Eigen::Vector3d::Zero());
        ASSERT_EQ(filter.state.extRAxisCounts, (std::array<int, 3>{0, 0, 0}));
        ASSERT_GE(filter.state.t - filter.state.initTime, 2);
    }
    // One window of 50 corrections at a constant body rate.
    void window(const Eigen::Vector3d& omega) {
        for (int i = 0; i < 50; ++i) step(omega);
    }
};

TEST(LyapunovLearning, WindowsCountTheirDominantAxis) {
    struct Case {
        Eigen::Vector3d axis;
        double angle;
        std::array<int, 3> counts;
    };
    const Case cases[] = {
        {Eigen::Vector3d::UnitX(), 0.0, {0, 0, 0}},            // still
        {Eigen::Vector3d::UnitX(), 0.005, {0, 0, 0}},          // under 0.01 rad
        {Eigen::Vector3d::UnitX(), 0.1, {1, 0, 0}},
        {Eigen::Vector3d(0, 0, -1), 0.1, {0, 0, 1}},
        {Eigen::Vector3d(1, 1, 0).normalized(), 0.1, {0, 0, 0}},  // 0.707 each: no dominant axis
    };
    for (const Case& c : cases) {
        LearningRun run(200);
        run.settle();
        run.window(c.axis * (c.angle / (50 * run.dt)));
        const auto& s = run.filter.state;
        EXPECT_EQ(s.extRStepCount, 100);
        EXPECT_EQ(s.extRAxisCounts, c.counts) << c.axis.transpose() << " " << c.angle;
        EXPECT_EQ(s.windowImuRotation, Eigen::Matrix3d::Identity());  // restarted
        EXPECT_EQ(s.windowExteroRotation, s.exteroRotation);
        EXPECT_EQ(s.extRNormalMatrix.isZero(), c.counts == (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(s.extRTarget, Eigen::Matrix3d::Identity());
    }
}

TEST(LyapunovLearning, StagesGrowToTheRestartAndReportProgress) {
    const double before = detail::processExtrinsicProgress().lastReported();
    LearningRun run(200);
    run.settle();
    const Eigen::Vector3d axes[3] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()};
    std::vector<int> stages{run.filter.state.extRThreshold};
    wq::test::SlamConsoleCapture capture(fq::log::INFO);
    int afterLast = 0;  // windows after the last stage: its 100 % comes at a 20th closure
    for (int w = 0; w < 3 * 205 + 20 && afterLast < 20; ++w) {
        if (stages.back() == 201) ++afterLast;
        // Turning back and forth keeps the orientation near the start.
        run.window(axes[w % 3] * ((w / 3) % 2 ? -2.0 : 2.0) * 0.1 / 0.25);
        if (run.filter.state.extRThreshold != stages.back()) {
            stages.push_back(run.filter.state.extRThreshold);
            if (stages.back() == 201) {
                EXPECT_EQ(run.filter.state.extRAxisCounts, (std::array<int, 3>{0, 0, 0}));
                EXPECT_TRUE(run.filter.state.extRNormalMatrix.isZero());
            }
        }
    }
    EXPECT_EQ(stages, (std::vector<int>{50, 100, 150, 200, 201}));
    // The gyroscope and the pose source agree: the solutions are the identity.
    EXPECT_LT(angleBetween(run.filter.state.extRTarget, Eigen::Matrix3d::Identity()), 0.05 * kDeg);
    EXPECT_LT(run.filter.state.extRChangeTime, run.t);
    const std::string text = capture.text();
    if (before < 1) {  // the process had not reported 100 % yet
        const std::size_t line = text.find("Online stereo's extrinsics calibration progress: 100% \x1b[0m(xyz%: ");
        ASSERT_NE(line, std::string::npos) << text;
        EXPECT_NE(text.find(", xyz\xc2\xb0: ", line), std::string::npos) << text;
    }
}

TEST(LyapunovLearning, ProgressLineAtEveryTwentiethClosureOnTenPointGains) {
    detail::ExtrinsicProgress progress;
    const Eigen::Matrix3d target = rotationAbout(Eigen::Vector3d::UnitX(), 3 * kDeg);
    struct Case {
        int threshold;
        std::array<int, 3> counts;
        int expected;  // −1: no line at this 20th closure
    };
    const Case cases[] = {
        {50, {10, 10, 10}, -1},     // 5 %
        {50, {24, 24, 24}, 12},     // 12 %: the first line
        {50, {40, 40, 40}, -1},     // 20 %: under 22
        {100, {44, 44, 44}, 22},    // 22 %
        {100, {200, 200, 200}, 50}, // held at the stage: 50 %, not 100
        {100, {200, 200, 200}, -1},
        {201, {0, 0, 0}, 100},      // the last stage
        {201, {0, 0, 0}, -1},       // 100 % again: no second line
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 19; ++i) EXPECT_FALSE(progress.windowClosed(c.threshold, c.counts, target));
        const auto report = progress.windowClosed(c.threshold, c.counts, target);
        ASSERT_EQ(report.has_value(), c.expected >= 0) << c.expected;
        if (!report) continue;
        EXPECT_EQ(report->percent, c.expected);
        const std::string line = detail::ExtrinsicProgress::text(*report);
        EXPECT_EQ(line.rfind("Online stereo's extrinsics calibration progress: " + std::to_string(c.expected) +
                                 "% \x1b[0m(xyz%: ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find(", xyz\u00b0: "), std::string::npos);  // UTF-8 degree sign
        EXPECT_NEAR(report->anglesDeg.x(), 3, 1e-9);
        EXPECT_EQ(line.back(), ')');
    }
    EXPECT_EQ(progress.lastReported(), 1);
}

TEST(LyapunovLearning, StoreWithoutRotationDoesNotSolveFromOneWindow) {
    wq::test::TestFolder folder;
    fq::pfil::DynamicCalibrationStorage store("dev-4", folder.path(""));
    store.setGyroOffset({{25, 0.0, 0.001}}, {}, {});
    ASSERT_TRUE(store.write());
    LyapunovPoseFilter f;
    f.setDeviceUuid("dev-4", folder.path(""));
    LearningRun run(200, rotationAbout(Eigen::Vector3d(1, 2, 3), 3 * kDeg));
    run.filter = f;
    run.feed(Eigen::Vector3d::Zero());
    run.filter.gravityDriftLearning = false;
    run.settle();
    run.window(Eigen::Vector3d(0.4, 0, 0));
    EXPECT_EQ(run.filter.state.extRAxisCounts, (std::array<int, 3>{1, 0, 0}));
    EXPECT_EQ(run.filter.state.extRThreshold, 50);
    EXPECT_EQ(run.filter.state.extRTarget, Eigen::Matrix3d::Identity());
}

// The rotation between IMU and pose source on an analytic trajectory at 500 Hz: turning about x,
// then y, then z, a pose at every sample with orientation R·X.
TEST(LyapunovLearning, ExtrinsicRotationLearntOnAnAnalyticTrajectory) {
    const Eigen::Matrix3d X = rotationAbout(Eigen::Vector3d(1, 2, 3), 2 * kDeg);
    LearningRun run(500, X);
    run.settle();
    const Eigen::Vector3d axes[3] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()};
    // One second per axis (10 windows), turning back and forth at 1 rad/s.
    const auto segment = [&](int k) {
        for (int w = 0; w < 10; ++w) run.window(axes[k % 3] * ((k / 3) % 2 ? -1.0 : 1.0));
    };
    int k = 0;
    while (run.filter.state.extRThreshold != 201 && k < 90) segment(k++);
    ASSERT_EQ(run.filter.state.extRThreshold, 201);
    EXPECT_LT(angleBetween(run.filter.state.extRTarget, X), 0.3 * kDeg)
        << angleBetween(run.filter.state.extRTarget, X) / kDeg;
    const double solvedAt = run.t;
    while (run.t < solvedAt + 20) segment(k++);
    EXPECT_LT(angleBetween(run.filter.state.extR, X), 0.3 * kDeg) << angleBetween(run.filter.state.extR, X) / kDeg;

    // The same exact motion through OpenCV's hand-eye calibration: IMU poses as the gripper's,
    // the pose source seeing a fixed target at the origin, translations varied so that the
    // problem is well posed. cam2gripper is X, the convention q1 ⊗ q = q ⊗ q2 of the windows.
    std::vector<Eigen::Matrix3d> orientations;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    for (int i = 0; i < 30; ++i) {
        R = R * rotationAbout(axes[i % 3], (i % 2 ? -0.1 : 0.1) * (1 + 0.3 * (i % 5)));
        orientations.push_back(R);
    }
    const Eigen::Matrix3d fromOpenCv = wq::test::handEyeRotationPark(orientations, X);
    EXPECT_LT(angleBetween(fromOpenCv, X), 0.05 * kDeg);
    // And the windows' own solve on those pairs agrees with it.
    Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
    for (std::size_t i = 1; i < orientations.size(); ++i) {
        normal += exactWindow(orientations[i - 1].transpose() * orientations[i], X);
    }
    EXPECT_LT(angleBetween(detail::solveExtrinsicRotation(normal), fromOpenCv), 0.05 * kDeg);
}

}  // namespace
