// The Lyapunov pose filter's state and set-up: a new filter, the gains from response times against
// the roots of the loops' characteristic polynomials (Eigen's polynomial solver) and the three
// refusals, relocalisation and the read-outs, copies that own their tables, and the learnt
// calibration written to and read back from the device's file.
#include "slam/filters/lyapunov_pose_filter.h"

#include "tests/filters/lyapunov_samples.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <unsupported/Eigen/Polynomials>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fq::pfil::LyapunovPoseFilter;
using wq::test::gains;
using wq::test::imuSample;
using wq::test::posePlain;
using wq::test::restSample;

TEST(LyapunovPoseFilter, NewFilterIsClearedWithEmptyTablesAndTheDefaultSchedule) {
    LyapunovPoseFilter f;
    const auto& s = f.state;
    EXPECT_EQ(s.t, -1);
    EXPECT_FALSE(s.initialized);
    EXPECT_EQ(s.extRThreshold, 50);
    EXPECT_EQ(s.rotation, Eigen::Matrix3d::Identity());
    EXPECT_EQ(s.extR, Eigen::Matrix3d::Identity());
    EXPECT_EQ(s.accGain, 1);
    EXPECT_EQ(s.gravityRatio, 1);
    // numeric_limits<double>::min() is the smallest positive normal double, about 2.2e-308, not
    // the most negative one, so a new filter's last pose time is practically 0.
    EXPECT_EQ(s.lastExteroTime, std::numeric_limits<double>::min());
    EXPECT_EQ(s.extRChangeTime, std::numeric_limits<double>::max());
    EXPECT_EQ(s.temperature, -100);
    for (double celsius : {-10.0, 0.0, 25.0, 79.5, 80.0, 100.0}) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.gyroOffsetTables[i].get(celsius), 0);
            EXPECT_EQ(f.accOffsetTables[i].get(celsius), 0);
        }
    }
    // The last three values fit the closed form for response times of 0.35, 0.35 and 1 s: 60/7 +
    // 60/7 + 3 = 20.142857, the sum of the pairwise products is 124.898, and the product of the
    // three is 220.408.
    const std::array<double, 5> schedule{10, 2, 20.142857142857146, 124.89795918367348, 220.40816326530614};
    const auto g = gains(f);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(g[i], schedule[i], 1e-12 * schedule[i]);
    // The ring starts with one entry rather than empty. Clearing a filter appends to it, which is
    // why the copy test further down finds 2.
    EXPECT_EQ(f.stepsBetweenJumps.size(), 1u);
    EXPECT_EQ(f.stepsBetweenJumps.capacity(), 10u);
}

TEST(LyapunovPoseFilter, SetDynamicsStoresGainsThenChecks) {
    LyapunovPoseFilter f;
    // With rates 3/a = 6 and 3/b = 1, kW is their product 6 and kR their sum 7. With 3/c = 30, 3/d
    // = 15 and 3/e = 1.5, kP is the sum 46.5, kV the sum of pairwise products 450 + 45 + 22.5 =
    // 517.5, and kA the product 675.
    f.setDynamics(0.5, 3, 0.1, 0.2, 2);
    EXPECT_DOUBLE_EQ(f.kW, 6);
    EXPECT_DOUBLE_EQ(f.kR, 7);
    EXPECT_DOUBLE_EQ(f.kP, 46.5);
    EXPECT_NEAR(f.kV, 517.5, 1e-9);
    EXPECT_NEAR(f.kA, 675, 1e-9);

    struct Refusal {
        std::array<double, 5> times;
        const char* message;
    };
    // Each row gets past the checks before the one it names, so the message tells which check
    // fired. The first has e = 2 against 5d = 2.5; the second sits on the limit, where b = 5a is
    // already refused; the third passes both ratio checks, as 1 > -0.5 and 1 > 0.5, and then gives
    // kR = 3 · 0.9 / -0.1 = -27.
    const Refusal refusals[] = {
        {{0.1, 1, 0.2, 0.5, 2}, "LyapunovPoseFilter: bad config (#1)"},    // e ≤ 5d
        {{0.1, 0.5, 0.2, 0.1, 2}, "LyapunovPoseFilter: bad config (#1)"},  // b ≤ 5a
        {{-0.1, 1, 0.1, 0.1, 1}, "LyapunovPoseFilter: bad config (#2)"},   // kR < 0
        {{0.5, 3, 0, 0.2, 2}, "LyapunovPoseFilter: bad config (#3)"},      // infinite gains fail Hurwitz
    };
    for (const Refusal& r : refusals) {
        LyapunovPoseFilter g;
        try {
            g.setDynamics(r.times[0], r.times[1], r.times[2], r.times[3], r.times[4]);
            ADD_FAILURE() << "accepted " << r.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), r.message);
        }
        // Written before the checks.
        EXPECT_EQ(g.kW, 9 / (r.times[0] * r.times[1])) << r.message;
        // The comparison is exact, so this expression has to round to the same double as the
        // filter's own. Reordering the arithmetic on either side can break it.
        EXPECT_EQ(g.kR, 3 * (r.times[0] + r.times[1]) / (r.times[0] * r.times[1])) << r.message;
    }
    LyapunovPoseFilter g;
    // After a refusal kW and kR hold the refused values, 9 / 0.1 = 90 and 3 · 1.1 / 0.1 = 33, not
    // those from before the call. A caller that catches the exception and carries on has to set
    // gains again.
    EXPECT_THROW(g.setDynamics(0.1, 1, 0.2, 0.5, 2), std::runtime_error);
    EXPECT_DOUBLE_EQ(g.kW, 90);
    EXPECT_DOUBLE_EQ(g.kR, 33);
}

// Sorted real parts of the roots, checking that they are real.
std::vector<double> realRoots(const Eigen::VectorXd& coefficients) {
    // The solver reads coefficients from the constant term up and returns complex roots even when
    // they are real, hence the check on the imaginary part relative to the real one.
    Eigen::PolynomialSolver<double, Eigen::Dynamic> solver(coefficients);
    std::vector<double> out;
    for (const std::complex<double>& r : solver.roots()) {
        EXPECT_LT(std::abs(r.imag()), 1e-6 * std::abs(r.real()));
        out.push_back(r.real());
    }
    // Callers compare roots by index, and the solver promises no useful order, so both sides are
    // sorted with the most negative first.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LyapunovPoseFilter, GainsPlaceTheLoopPolesAtMinusThreeOverEachResponseTime) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.05, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        // The factor lies between 6 and 15.5, so b always exceeds 5a and setDynamics accepts the
        // pair. For example a = 0.2 with a draw of 0.5 gives b = 0.2 · 10.5 = 2.1.
        const double a = unit(rng), b = a * (5.5 + 10 * unit(rng));
        const double c = unit(rng), d = unit(rng) * 1.5;
        // Scaling the larger of c and d keeps e above 5d whichever of the two is larger. The seed
        // is fixed, so a failing trial number can be reproduced.
        const double e = std::max(c, d) * (5.5 + 10 * unit(rng));
        LyapunovPoseFilter f;
        ASSERT_NO_THROW(f.setDynamics(a, b, c, d, e));
        // Coefficients from the constant term up.
        Eigen::VectorXd orientation(3), translation(4);
        // The polynomials are s² + kR·s + kW = (s + 3/a)(s + 3/b) and s³ + kP·s² + kV·s + kA = (s
        // + 3/c)(s + 3/d)(s + 3/e). With a = 0.5 and b = 3 the first is s² + 7s + 6, with roots -6
        // and -1.
        orientation << f.kW, f.kR, 1;
        translation << f.kA, f.kV, f.kP, 1;
        std::vector<double> expected2{-3 / a, -3 / b}, expected3{-3 / c, -3 / d, -3 / e};
        std::sort(expected2.begin(), expected2.end());
        std::sort(expected3.begin(), expected3.end());
        const auto r2 = realRoots(orientation), r3 = realRoots(translation);
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(r2[i], expected2[i], 1e-9 * std::abs(expected2[i])) << trial;
        // Close roots of a cubic are ill-conditioned; the relative check holds for separated ones.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r3[i], expected3[i], 1e-9 * std::abs(expected3[i]) + 1e-6) << trial;
    }
}

TEST(LyapunovPoseFilter, RelocKeepsMotionOffsetsAndExtrinsicRotation) {
    struct Case {
        double kelvin;
        double celsius;
    };
    // Temperatures above 85 °C come out 128 lower: 373.15 K is 100 °C and becomes -28, while
    // 358.15 K is 85 °C and is kept. A negative kelvin value gets no special treatment, so -1
    // simply becomes -274.15.
    const Case cases[] = {{373.15, -28}, {358.15, 85}, {360, 86.85 - 128}, {298.15, 25}, {-1, -274.15}};
    const Eigen::Matrix3d E = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
    const Eigen::Vector3d p(1, 2, 3);
    for (const Case& c : cases) {
        LyapunovPoseFilter::State s;
        // These fields get distinct non-zero values so that a relocalisation that reset or swapped
        // them would show. velocity and outputVelocity differ to tell which one a read-out uses.
        s.velocity = {0.1, 0.2, 0.3};
        s.outputVelocity = {0.4, 0.5, 0.6};
        s.accOffset = {0.01, 0.02, 0.03};
        s.gyroOffset = {0.001, 0.002, 0.003};
        s.initTime = 5;
        const Eigen::Matrix3d extR = Eigen::AngleAxisd(0.03, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        s.extR = extR;
        // The sample and the pose carry different times, 12.5 and 11, and the state must take the
        // sample's for both t and lastExteroTime. The acceleration arrives in g and is stored in
        // m/s², so -0.5 becomes about -4.903.
        s.reloc(imuSample(12.5, Eigen::Vector3d(0, -0.5, 0), Eigen::Vector3d(0.1, 0, 0), c.kelvin),
                posePlain(11, E, p, 7), Eigen::Vector3d(0, 9.80665, 0));
        EXPECT_NEAR(s.temperature, c.celsius, 1e-9) << c.kelvin;
        EXPECT_EQ(s.t, 12.5);
        EXPECT_EQ(s.lastExteroTime, 12.5);
        EXPECT_EQ(s.exteroConfidence, 7);
        EXPECT_TRUE(s.initialized);
        EXPECT_EQ(s.acc, Eigen::Vector3d(0, -0.5 * 9.80665, 0));
        EXPECT_EQ(s.velocity, Eigen::Vector3d(0.1, 0.2, 0.3));
        EXPECT_EQ(s.accOffset, Eigen::Vector3d(0.01, 0.02, 0.03));
        EXPECT_EQ(s.gyroOffset, Eigen::Vector3d(0.001, 0.002, 0.003));
        EXPECT_EQ(s.extR, extR);
        EXPECT_EQ(s.initTime, 5);
        // extR is a 0.03 rad turn here, so getting E back requires the relocalisation and the
        // read-out to account for it in opposite ways. Leaving it out of one of them would turn
        // the result by 0.03 rad.
        EXPECT_TRUE(s.getRotationInExteroWorldFrame().isApprox(E, 1e-14));
        EXPECT_EQ(s.getPositionInExteroWorldFrame(), p);
        const w::PoseT pose = s.getPoseInExteroWorldFrame();
        EXPECT_TRUE(pose.R.isApprox(E, 1e-14));
        EXPECT_EQ(pose.t, p);
        EXPECT_EQ(pose.time, 12.5);
        // The speed handed out is outputVelocity, not velocity. The corrected readings below are
        // sample minus offset, for instance 0.1 - 0.001 = 0.099 rad/s, and the accelerometer's
        // still contains gravity.
        EXPECT_EQ(s.getSpeedInExteroWorldFrame(), Eigen::Vector3d(0.4, 0.5, 0.6));
        EXPECT_TRUE(s.getCorrectedGyro().isApprox(Eigen::Vector3d(0.099, -0.002, -0.003), 1e-14));
        EXPECT_TRUE(s.getCorrectedAcc().isApprox(Eigen::Vector3d(-0.01, -0.5 * 9.80665 - 0.02, -0.03), 1e-14));
    }
    // Exact at the boundary: 358.15 K is 85 °C and stays.
    EXPECT_EQ(fq::pfil::lyapunov_detail::celsiusFromKelvin(358.15), 358.15 - 273.15);
}

TEST(LyapunovPoseFilter, GravityFrameRotationUndoesTheTilt) {
    LyapunovPoseFilter::State s;
    s.rotation = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).toRotationMatrix();
    s.gravityRotationVector = {0.01, 0, -0.02};
    const Eigen::Matrix3d G =
        Eigen::AngleAxisd(s.gravityRotationVector.norm(), s.gravityRotationVector.normalized()).toRotationMatrix();
    // The tilt is undone in the world frame, so its transpose multiplies from the left. On the
    // right it would turn about the device's axes and give another matrix, since the 0.4 rad turn
    // and the tilt have different axes.
    EXPECT_TRUE(s.getRotationInGravityWorldFrame().isApprox(G.transpose() * s.rotation, 1e-12));
}

TEST(LyapunovPoseFilter, CopiesOwnTheirTablesAndClearKeepsTheSettings) {
    LyapunovPoseFilter a;
    a.gyroOffsetTables[0].update(25, 0.01, 0.001, 1);
    LyapunovPoseFilter b;
    // b takes the assignment operator and c the copy constructor, so both ways of copying are
    // covered. If either shared its tables with a, the later update of a would pull that copy's
    // value below zero too.
    b = a;
    LyapunovPoseFilter c(a);
    a.gyroOffsetTables[0].update(25, -0.05, 0.0001, 1);
    EXPECT_NEAR(b.gyroOffsetTables[0].get(25), c.gyroOffsetTables[0].get(25), 0);
    EXPECT_GT(b.gyroOffsetTables[0].get(25), 0.005);
    EXPECT_LT(a.gyroOffsetTables[0].get(25), 0);

    a.setAdvancedDynamics(1, 2, 3, 4, 5);
    a.positionUpdatedWhenLost = false;
    a.lostDelay = 0.3;
    a.setDeviceUuid("dev-x", "/tmp");
    // The pose initialises the filter, so the checks after clear() see state and table contents
    // really go while gains, lost-mode settings and the UUID stay.
    a.update(wq::test::poseAt(1), restSample(1));
    ASSERT_TRUE(a.state.initialized);
    a.clear();
    EXPECT_FALSE(a.state.initialized);
    EXPECT_EQ(a.gyroOffsetTables[0].get(25), 0);
    EXPECT_EQ(gains(a), (std::array<double, 5>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(a.positionUpdatedWhenLost);
    EXPECT_EQ(a.lostDelay, 0.3);
    EXPECT_EQ(a.deviceUuid, "dev-x");
    EXPECT_EQ(a.calibrationStorage.getDeviceUUID(), "dev-x");
    EXPECT_EQ(a.stepsBetweenJumps.size(), 2u);  // the ring keeps its entries and gains a 0
}

// A filter on a device with a UUID, at rest at 25 °C, fed poses at 200 Hz.
void runAtRest(LyapunovPoseFilter& f, double from, double to, double kelvin = 298.15) {
    // Time is computed from the index so that rounding does not build up, and the 1e-9 keeps the
    // end point in. From 0 to 0.1 this feeds 21 poses; with from equal to to it feeds exactly one.
    for (int i = 0; from + i * 0.005 <= to + 1e-9; ++i) {
        const double t = from + i * 0.005;
        f.update(wq::test::poseAt(t), restSample(t, kelvin));
    }
}

TEST(LyapunovPoseFilter, LearntCalibrationIsWrittenOnDriftCorrectionAndReadAtInitialisation) {
    wq::test::TestFolder folder;
    const std::string dir = folder.path("");
    const std::string file = folder.path("dev-1.wqcd");

    LyapunovPoseFilter f;
    f.setDeviceUuid("dev-1", dir);
    runAtRest(f, 0, 0.1);
    ASSERT_TRUE(f.state.initialized);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Learnt offsets at two cells and an extrinsic rotation in use.
    for (int i = 0; i < 3; ++i) {
        // The values differ by axis and by temperature, so a mix-up of axes or cells in the file
        // would fail the comparisons below.
        f.gyroOffsetTables[i].update(25, 0.001 * (i + 1), 0.0001, 1);
        f.gyroOffsetTables[i].update(40, -0.002 * (i + 1), 0.0001, 1);
        f.accOffsetTables[i].update(25, 0.05 * (i + 1), 0.01, 1);
    }
    const Eigen::Matrix3d extR = Eigen::AngleAxisd(0.02, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix();
    f.state.extR = extR;
    f.state.extRThreshold = 100;
    f.state.gravityDriftError = 1000;  // the next correction runs the drift correction
    runAtRest(f, 0.105, 0.105);
    EXPECT_EQ(f.state.gravityDriftError, 0);
    ASSERT_TRUE(std::filesystem::exists(file));

    LyapunovPoseFilter g;
    g.setDeviceUuid("dev-1", dir);
    g.update(wq::test::poseAt(50), restSample(50));
    EXPECT_EQ(g.state.extRThreshold, 100);
    // The stored rotation is first taken as a target: the rotation in use remains the identity,
    // and the change time is set 11 s before the first sample, here 39.
    EXPECT_TRUE(g.state.extRTarget.isApprox(extR, 1e-12));
    EXPECT_EQ(g.state.extR, Eigen::Matrix3d::Identity());
    EXPECT_EQ(g.state.extRChangeTime, 50 - 11);
    for (double celsius : {25.0, 40.0}) {
        Eigen::Vector3d storedGyro, storedAcc;
        // The static read-out goes to the file without a filter, and must agree with what a newly
        // initialised filter loads from it.
        LyapunovPoseFilter::getStoredCalib(celsius, storedGyro, storedAcc, "dev-1", dir);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(g.gyroOffsetTables[i].get(celsius), f.gyroOffsetTables[i].get(celsius), 1e-12);
            EXPECT_NEAR(g.accOffsetTables[i].get(celsius), f.accOffsetTables[i].get(celsius), 1e-12);
            EXPECT_NEAR(storedGyro[i], f.gyroOffsetTables[i].get(celsius), 1e-12);
            EXPECT_NEAR(storedAcc[i], f.accOffsetTables[i].get(celsius), 1e-12);
        }
    }
    // The state's accelerometer offset starts from the table at the sample's temperature.
    EXPECT_NEAR(g.state.accOffset.x(), f.accOffsetTables[0].get(25), 1e-12);
    // Without this, the comparison above would also hold if both offsets were zero.
    EXPECT_NE(g.state.accOffset.x(), 0);
}

TEST(LyapunovPoseFilter, NoUuidOrNoFileGivesZerosAndWritesNothing) {
    wq::test::TestFolder folder;
    const std::string dir = folder.path("");
    // Starting from ones shows that the call writes zeros when there is no file, rather than
    // leaving its outputs untouched.
    Eigen::Vector3d gyro = Eigen::Vector3d::Ones(), acc = Eigen::Vector3d::Ones();
    LyapunovPoseFilter::getStoredCalib(25, gyro, acc, "dev-absent", dir);
    EXPECT_EQ(gyro, Eigen::Vector3d::Zero());
    EXPECT_EQ(acc, Eigen::Vector3d::Zero());

    LyapunovPoseFilter f;  // no UUID
    f.directory = dir;
    f.calibrationStorage.setDirectory(dir);
    runAtRest(f, 0, 0.1);
    f.state.gravityDriftError = 1000;
    runAtRest(f, 0.105, 0.105);
    EXPECT_EQ(f.state.gravityDriftError, 0);  // corrected, but nothing to write to
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    LyapunovPoseFilter::getStoredCalib(25, gyro, acc, "", dir);
    EXPECT_EQ(gyro, Eigen::Vector3d::Zero());
}

TEST(LyapunovPoseFilter, StoreWithoutRotationKeepsTheFirstStage) {
    // A file with offsets but no solved rotation (tag −1) must not make the next run solve from
    // its first window.
    wq::test::TestFolder folder;
    const std::string dir = folder.path("");
    fq::pfil::DynamicCalibrationStorage store("dev-2", dir);
    // One point on the x axis and empty tables for y and z: the offset must still be loaded
    // although no rotation was solved, as the last check sees.
    store.setAccOffset({{25, 0.1, 0.01}}, {}, {});
    ASSERT_TRUE(store.write());
    LyapunovPoseFilter f;
    f.setDeviceUuid("dev-2", dir);
    f.update(wq::test::poseAt(3), restSample(3));
    EXPECT_EQ(f.state.extRThreshold, 50);
    EXPECT_EQ(f.state.extRTarget, Eigen::Matrix3d::Identity());
    EXPECT_EQ(f.state.extRChangeTime, std::numeric_limits<double>::max());
    EXPECT_NEAR(f.state.accOffset.x(), 0.1, 1e-12);
}

TEST(LyapunovPoseFilter, UnexportableTableWritesNothing) {
    wq::test::TestFolder folder;
    LyapunovPoseFilter f;
    f.setDeviceUuid("dev-3", folder.path(""));
    runAtRest(f, 0, 0.05);
    // More set cells than the export keeps, all NaN: no point can be dropped.
    for (int i = 0; i < 20; ++i) {
        f.gyroOffsetTables[0].update(i * 0.5, 0.01, 0.001, 1);
        f.gyroOffsetTables[0].setValue(i, std::numeric_limits<double>::quiet_NaN());
    }
    // This confirms the set-up: 20 set cells against a limit of 16 make the export throw. The
    // write below must absorb that exception, since it runs inside a pose correction, and leave no
    // file behind.
    ASSERT_THROW(f.gyroOffsetTables[0].exportTable(16), std::runtime_error);
    EXPECT_NO_THROW(f.state.writeDynamicCalibration(f));
    EXPECT_FALSE(std::filesystem::exists(folder.path("dev-3.wqcd")));
}

}  // namespace
