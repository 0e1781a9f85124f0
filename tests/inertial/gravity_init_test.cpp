/*
 * Checks how an orientation is found from still IMU windows and then tracked sample by sample, on
 * synthetic data with a known true rotation. Readings are in units of g, and a level body at rest
 * reads (0, -1, 0), so each truth rotation is turned into an accelerometer reading through up_of.
 * Gravity says nothing about heading, so the initialisation results are mostly judged by their up
 * direction and not by the whole matrix. Refused windows must leave the outputs as they were,
 * which the tests detect by filling them with odd values first. The derivatives behind both fits
 * are compared with numeric ones.
 */
#include "slam/inertial/gravity_init.h"

#include "slam/core/motion.h"
#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "tests/inertial/solver/numeric_rotation.h"
#include "tests/inertial/support.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <vector>

namespace {

using namespace inertial_test;

// Samples are 5 ms apart with zero rate. The capacity equals n, so the buffer is full and a
// further push_back would drop the oldest sample.
boost::circular_buffer<ImuData> still_window(std::size_t n, const Eigen::Vector3d& accel) {
    boost::circular_buffer<ImuData> w(n);
    for (std::size_t i = 0; i < n; ++i) w.push_back(sample(0.005 * double(i), Eigen::Vector3d::Zero(), accel));
    return w;
}

// Rx(α)·Rz(β), written out.
Eigen::Matrix3d model(double alpha, double beta) {
    // There is no turn about y, the vertical, because the accelerometer cannot observe it; two
    // angles are enough to place the up direction.
    return Eigen::AngleAxisd(alpha, Eigen::Vector3d::UnitX()).toRotationMatrix() *
           Eigen::AngleAxisd(beta, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

struct Tilt {
    const char* name;
    double degrees;
    Eigen::Vector3d axis;
};

TEST(GravityInit, StillWindowsGiveTheRotationWhoseUpMatchesTheAccelerometer) {
    // The cases reach both ends: at 89 degrees about x the reading lies almost along z, and at 170
    // degrees its y component is about +0.91, so the body is nearly upside down.
    const Tilt tilts[] = {{"rest", 0.0, {1, 0, 0}},      {"10 about x", 10.0, {1, 0, 0}},
                          {"45 about x", 45.0, {1, 0, 0}}, {"45 skewed", 45.0, {1, -2, 0.5}},
                          {"89 about x", 89.0, {1, 0, 0}}, {"170 skewed", 170.0, {0.3, 0.2, 1}}};
    for (const Tilt& tilt : tilts) {
        SCOPED_TRACE(tilt.name);
        const Eigen::Matrix3d truth = rotation_deg(tilt.degrees, tilt.axis);
        const Eigen::Vector3d a = 1.03 * up_of(truth);  // any norm: directions are fitted
        // The fill is not a rotation, so a result that used the incoming matrix as its starting
        // value would show.
        Eigen::Matrix3d R = Eigen::Matrix3d::Constant(7.0);
        ASSERT_TRUE(initialize_orientation(still_window(50, a), R));
        EXPECT_LT(angle_between(up_of(R), a.normalized()), 1e-6);
        // Matching the up direction constrains only part of the matrix; this also demands
        // orthonormal columns.
        EXPECT_LT((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 1e-9);
        // Eigen's rotation taking a onto the world's up agrees up to a turn about the vertical.
        const Eigen::Matrix3d Q = Eigen::Quaterniond::FromTwoVectors(a, Eigen::Vector3d(0, -1, 0)).toRotationMatrix();
        // Q transposed takes the world's up back to the direction of a, and R takes that to the
        // world's up again. The product must therefore leave the y axis fixed, whatever heading R
        // has.
        const Eigen::Matrix3d yaw = R * Q.transpose();
        EXPECT_LT((yaw * Eigen::Vector3d::UnitY() - Eigen::Vector3d::UnitY()).norm(), 1e-6);
        // A level reading needs no correction, so here the heading is pinned as well: the result
        // is the identity itself.
        if (tilt.degrees == 0.0) {
            EXPECT_LT((R - Eigen::Matrix3d::Identity()).norm(), 1e-9);
        }
    }
}

TEST(GravityInit, NearVerticalAccelerometerIsLeftToTheRefinement) {
    // |a_z| above cos(10°): the closed form takes the other branch and sets no heading.
    const Eigen::Vector3d a = up_of(rotation_deg(88.0, {1, 0.05, 0}));
    // Guards the premise of the test: the z component is about 0.998 here, against a limit of
    // cos(10°) ≈ 0.985. If the tilt above is changed, this fails before the wrong branch is
    // tested.
    ASSERT_GT(std::abs(a.normalized().z()), 0.984807753012208);
    boost::circular_buffer<ImuData> w = still_window(40, a);
    // Give the window a spread of directions so the fit has to move off the closed form.
    for (std::size_t i = 0; i < w.size(); ++i) w[i].accel += Eigen::Vector3d(1e-3, -1e-3, 0) * double(i % 2);
    Eigen::Matrix3d R;
    ASSERT_TRUE(initialize_orientation(w, R));
    // The expected direction is the mean of the unit vectors, not of the raw readings, because
    // each sample counts by its direction alone.
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const ImuData& s : w) mean += s.accel.normalized();
    EXPECT_LT(angle_between(up_of(R), mean.normalized()), 1e-6);
}

TEST(GravityInit, WindowsThatAreNotStillOrHaveNoDirection) {
    // Compared exactly after each refusal, so even a partial write to the output fails.
    const Eigen::Matrix3d untouched = Eigen::Matrix3d::Constant(7.0);
    struct Case {
        const char* name;
        boost::circular_buffer<ImuData> window;
    };
    boost::circular_buffer<ImuData> alternating = still_window(20, {0, -1, 0});
    // Alternating 0 and 0.2 has mean 0.1 and population deviation 0.1, which is above the 0.075
    // used in the threshold test below.
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i].accel.x() = i % 2 ? 0.2 : 0.0;
    boost::circular_buffer<ImuData> spinning = still_window(20, {0, -1, 0});
    for (std::size_t i = 0; i < spinning.size(); ++i) spinning[i].gyro.z() = i % 2 ? 0.2 : 0.0;
    boost::circular_buffer<ImuData> zero_one = still_window(20, {0, -1, 0});
    // A zero vector cannot be normalised. Among twenty samples it also spreads the y column: the
    // deviation is sqrt(0.05 · 0.95) ≈ 0.22.
    zero_one[5].accel.setZero();
    boost::circular_buffer<ImuData> nan_one = still_window(20, {0, -1, 0});
    // Ordered comparisons with NaN are false, so a test of the form "deviation above the limit"
    // alone would let this window through.
    nan_one[3].accel.y() = std::numeric_limits<double>::quiet_NaN();
    // The first window has capacity but no samples. The all-zero window has no deviation at all,
    // so it is perfectly still and has to be refused for lacking a direction.
    const Case cases[] = {{"empty", boost::circular_buffer<ImuData>(5)},
                          {"accelerometer x alternating 0 / 0.2", alternating},
                          {"gyroscope z alternating 0 / 0.2", spinning},
                          {"all accelerometers zero", still_window(20, Eigen::Vector3d::Zero())},
                          {"one accelerometer zero", zero_one},
                          {"one accelerometer NaN", nan_one}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::Matrix3d R = untouched;
        EXPECT_FALSE(initialize_orientation(c.window, R));
        EXPECT_EQ(R, untouched);
    }
}

TEST(GravityInit, StillnessThresholdIsTheSumOfTheSixDeviations) {
    // Column x of the accelerometer alternates ±d: its population deviation is d.
    nembra::ImuRows S = nembra::ImuRows::Zero(10, 6);
    // One column at 0.074 stays just under the limit of 0.075.
    for (int i = 0; i < 10; ++i) S(i, 3) = i % 2 ? 0.074 : -0.074;
    EXPECT_TRUE(nembra::stationary_straightline_detection(S, static_cast<double>(0.075f)));
    // Column 0 adds 0.0011, far below the limit by itself, but the sum is 0.0751. Testing each
    // column separately, or taking the largest, would still accept this.
    for (int i = 0; i < 10; ++i) S(i, 0) = i % 2 ? 0.0011 : -0.0011;
    EXPECT_FALSE(nembra::stationary_straightline_detection(S, static_cast<double>(0.075f)));
}

TEST(GravityInit, RobustInitialisationNeedsTenSamplesAndAgreeingHalves) {
    const Eigen::Vector3d up0 = up_of(rotation_deg(20.0, {1, 0, 0.3}));
    fq::Transform_<double> T;
    T.t = Eigen::Vector3d(1, 2, 3);
    const fq::Transform_<double> untouched = T;
    const std::vector<ImuData> none;
    // Nine samples and no recent ones are one short of the minimum, although they agree perfectly.
    EXPECT_FALSE(robust_initialize_orientation(still_window(9, up0), T, none));
    EXPECT_EQ(T.R, untouched.R);

    // First half tilted by `degrees` against the second about the x axis.
    const auto halves = [&](double degrees) {
        // Samples 0 to 19 are replaced and 20 to 39 keep up0, so the split falls exactly in the
        // middle of the window.
        boost::circular_buffer<ImuData> w = still_window(40, up0);
        const Eigen::Vector3d up1 = rotation_deg(degrees, {1, 0, 0}).transpose() * up0;
        for (std::size_t i = 0; i < 20; ++i) w[i].accel = up1;
        return w;
    };
    // The accepted disagreement between the halves ends somewhere between 0.25 and 0.35 degrees;
    // these two calls bracket it. The refused call comes first, while T.R still holds its initial
    // value.
    EXPECT_FALSE(robust_initialize_orientation(halves(0.35), T, none));
    EXPECT_EQ(T.R, untouched.R);
    ASSERT_TRUE(robust_initialize_orientation(halves(0.25), T, none));
    EXPECT_LT(angle_between(up_of(T.R), up0), 1e-6);  // the final set: the ten newest samples
    EXPECT_EQ(T.t, untouched.t);

    // The recent samples join the window and the final set.
    const Eigen::Vector3d up_recent = up_of(rotation_deg(20.1, {1, 0, 0.3}));
    std::vector<ImuData> recent;
    for (int i = 0; i < 10; ++i) recent.push_back(sample(1.0 + 0.005 * i, Eigen::Vector3d::Zero(), up_recent));
    ASSERT_TRUE(robust_initialize_orientation(still_window(40, up0), T, recent));
    // Ten window samples and ten recent ones weigh equally, so the result lies halfway. Using
    // either group alone would be 0.05 degrees off, about 9e-4 rad, far outside the tolerance.
    EXPECT_LT(angle_between(up_of(T.R), (up0 + up_recent).normalized()), 1e-6);
}

// The accelerometer's bias along gravity is what the mean reading exceeds 1 g by: removed, the
// reading has unit norm and keeps its direction.
TEST(GravityInit, RestBiasesAreTheMeanRateAndTheExcessAlongTheReading) {
    const Eigen::Vector3d up = up_of(rotation_deg(35, {1, 0.2, -0.5}));
    boost::circular_buffer<ImuData> window(8);
    for (int i = 0; i < 8; ++i) {
        // The ripple alternates in sign over an even number of samples and so cancels in the mean;
        // an odd count would leave a remainder.
        const double n = (i % 2 ? 1.0 : -1.0) * 1e-3;
        window.push_back(sample(0.005 * i, {0.02 + n, -0.01, 0.3 - n}, 0.97 * up + Eigen::Vector3d(n, 0, -n)));
    }
    Eigen::Vector3d gyro, accel;
    ASSERT_TRUE(rest_biases(window, gyro, accel));
    // A steady rate is taken entirely as bias, even 0.3 rad/s: the window's mean rate is not
    // checked against zero.
    EXPECT_LT((gyro - Eigen::Vector3d(0.02, -0.01, 0.3)).norm(), 1e-15);
    // The mean reading has norm 0.97, so the excess is 0.97 − 1 = −0.03 along its direction. The
    // norm has to be taken of the mean vector: averaging the eight norms would let the ripple in
    // at about 1e-6.
    EXPECT_LT((accel - (-0.03 * up)).norm(), 1e-15);
    EXPECT_NEAR((0.97 * up - accel).norm(), 1.0, 1e-15);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<ImuData> samples;
    };
    const Case refused[] = {{"empty", {}},
                            {"zero reading", {sample(0, {0.1, 0, 0}, Eigen::Vector3d::Zero())}},
                            {"non-finite rate", {sample(0, {nan, 0, 0}, up)}},
                            {"non-finite reading", {sample(0, {0, 0, 0}, {nan, 0, 0})}}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        boost::circular_buffer<ImuData> w(4);
        for (const ImuData& s : c.samples) w.push_back(s);
        // Different fills for the two outputs. When only the rate is bad, the accelerometer bias
        // must stay untouched too, so both inputs have to be checked before either output is
        // written.
        Eigen::Vector3d g(7, 7, 7), a(8, 8, 8);
        EXPECT_FALSE(rest_biases(w, g, a));
        EXPECT_EQ(g, Eigen::Vector3d(7, 7, 7));
        EXPECT_EQ(a, Eigen::Vector3d(8, 8, 8));
    }
}

TEST(GravityInit, NormalEquationsOfTheTwoAngleModelMatchCentralDifferences) {
    const Eigen::Vector3d g(0, 1, 0);
    const double alpha = 0.4, beta = -0.7, h = 1e-5;
    // Evaluates the cost alone for the differences; the H and v that the call also fills are
    // discarded.
    const auto E_at = [&](double a, double b, const nembra::AccelRows& A) {
        double E;
        Eigen::Matrix2d H;
        Eigen::Vector2d v;
        nembra::calcul_error(model(a, b), g, A, E, H, v);
        return E;
    };
    // b = −½·∇E at a point that does not fit the directions.
    nembra::AccelRows A(3, 3);
    A << 0.1, -0.9, 0.3, -0.2, -0.95, 0.1, 0.0, -0.8, 0.5;
    double E;
    Eigen::Matrix2d H;
    Eigen::Vector2d b;
    nembra::calcul_error(model(alpha, beta), g, A, E, H, b);
    const Eigen::Vector2d grad((E_at(alpha + h, beta, A) - E_at(alpha - h, beta, A)) / (2 * h),
                               (E_at(alpha, beta + h, A) - E_at(alpha, beta - h, A)) / (2 * h));
    // For a sum of squares E = rᵀr the gradient is 2·Jᵀr, so b = −Jᵀr is minus half of it. The
    // tolerance is relative to the gradient, which is why the point must not be a minimum.
    EXPECT_LT((b + 0.5 * grad).norm(), 1e-6 * grad.norm());

    // H = ½·∇²E where the residuals vanish (the model's own direction, three times).
    nembra::AccelRows fit(3, 3);
    // A body at rest reads the opposite of gravity, hence the minus sign; with it the residuals
    // are zero at alpha and beta.
    for (int i = 0; i < 3; ++i) fit.row(i) = -(model(alpha, beta).transpose() * g).transpose();
    // H holds only the JᵀJ part of the half Hessian. The other part is weighted by the residuals
    // and disappears when they are zero, so the comparison holds at this point and not in general.
    nembra::calcul_error(model(alpha, beta), g, fit, E, H, b);
    // Second differences divide by the step squared, so the 1e-5 used above would amplify rounding
    // a hundred times more than this step does.
    const double hh = 1e-4;
    Eigen::Matrix2d hessian;
    const double e0 = E_at(alpha, beta, fit);
    hessian(0, 0) = (E_at(alpha + hh, beta, fit) - 2 * e0 + E_at(alpha - hh, beta, fit)) / (hh * hh);
    hessian(1, 1) = (E_at(alpha, beta + hh, fit) - 2 * e0 + E_at(alpha, beta - hh, fit)) / (hh * hh);
    hessian(0, 1) = hessian(1, 0) = (E_at(alpha + hh, beta + hh, fit) - E_at(alpha + hh, beta - hh, fit) -
                                     E_at(alpha - hh, beta + hh, fit) + E_at(alpha - hh, beta - hh, fit)) /
                                    (4 * hh * hh);
    EXPECT_LT((H - 0.5 * hessian).norm(), 1e-6 * H.norm());
    EXPECT_EQ(w::rotation_to_eulerZX(Eigen::Matrix3d::Identity()), Eigen::Vector3d::Zero());
}

// The translation is a fixed non-zero value, so a test can see that rotation tracking carries it
// over unchanged.
w::PoseT pose_at(double t, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
    w::PoseT p;
    p.R = R;
    p.t = Eigen::Vector3d(0.5, -1, 2);
    p.time = t;
    return p;
}

TEST(RotationTracking, StepTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Eigen::Vector3d gyro(0.2, -0.1, 0.4);
    const Eigen::Matrix3d R0 = rotation_deg(30, {0, 1, 0});
    struct Case {
        const char* name;
        double a, b, c;
        bool rotated;
        const char* log;  // expected in the DEBUG text, empty for none
    };
    // In the second case each gap is only 30 ms; it is the span of 60 ms from the first pose to
    // the sample that exceeds the limit. The NaN is in the oldest time because the new sample's
    // time is compared for equality below, which NaN would fail.
    const Case cases[] = {
        {"two poses at one time", 1.0, 1.0, 1.005, true, "Strange timestamp ordering : 1 1 1.005"},
        {"samples more than 50 ms apart", 1.0, 1.03, 1.06, true, "Strange timestamp ordering"},
        {"NaN time", nan, 1.0, 1.005, false, ""},
        {"a second or more since the last pose", 1.0, 1.005, 2.005, false, "Strange timestamp diff. : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructed anew for each case, so a message from an earlier case cannot satisfy a later
        // one.
        ConsoleLog log(fq::log::DEBUG);
        const auto [pose, err] = inertial_update_rotation(pose_at(c.a), pose_at(c.b, R0), sample(c.c, gyro, up_of(R0)));
        const std::string text = log.text();
        // The value 1e30 marks a step whose refinement was skipped; the tests below check for less
        // than 1e29 to know that it ran.
        EXPECT_EQ(err, 1e30);
        EXPECT_EQ(pose.time, c.c);
        EXPECT_EQ(pose.t, pose_at(0).t);
        // The rate is in the body frame, so the increment multiplies on the right. In the first
        // case it is 0.005 s · 0.458 rad/s ≈ 0.0023 rad; cases that are not rotated keep the
        // previous pose's R0.
        const Eigen::Matrix3d expected =
            c.rotated ? Eigen::Matrix3d(R0 * Eigen::AngleAxisd((c.c - c.b) * gyro.norm(), gyro.normalized()))
                      : R0;
        EXPECT_LT((pose.R - expected).norm(), 1e-12);
        // An empty string skips the check; it does not assert that nothing was logged.
        if (*c.log) {
            EXPECT_NE(text.find(c.log), std::string::npos) << text;
        }
    }
    // Three samples 5 ms apart at rest, level: the identity with no residual left.
    const auto [pose, err] = inertial_update_rotation(pose_at(0.0), pose_at(0.005),
                                                      sample(0.010, Eigen::Vector3d::Zero(), {0, -1, 0}));
    EXPECT_LT((pose.R - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    EXPECT_LT(err, 1e-12);
}

// Noise-free rotation at constant body rates about two axes, sampled at 200 Hz.
struct PureRotation {
    Eigen::Vector3d rate{0.6, 0.0, -0.9};
    Eigen::Matrix3d R0 = rotation_deg(25, {1, 0, 1});
    Eigen::Matrix3d R(double t) const { return R0 * Eigen::AngleAxisd(rate.norm() * t, rate.normalized()).toRotationMatrix(); }
    // The body turns without accelerating, so the reading is gravity alone and agrees exactly with
    // the rate.
    ImuData at(double t) const { return sample(t, rate, up_of(R(t))); }
};

TEST(RotationTracking, TenSecondsOfPureRotationKeepTheUpDirection) {
    const PureRotation motion;
    // Each step needs two earlier poses, so both are seeded, from the accelerometer only. Their
    // heading is therefore arbitrary, and the loop compares up directions instead of whole
    // rotations.
    w::PoseT first = pose_at(0.0, nembra::initialize_imu_orientation(motion.at(0.0).accel));
    w::PoseT previous = pose_at(0.005, nembra::initialize_imu_orientation(motion.at(0.005).accel));
    double worst = 0.0;
    // Starts at 2 because samples 0 and 1 made the seeds; 2000 · 0.005 s gives the ten seconds.
    // Every result feeds the next step, so drift would accumulate.
    for (int i = 2; i <= 2000; ++i) {
        const double t = 0.005 * i;
        const auto [pose, err] = inertial_update_rotation(first, previous, motion.at(t));
        ASSERT_LT(err, 1e29) << "refinement skipped at " << t;
        worst = std::max(worst, angle_between(up_of(pose.R), up_of(motion.R(t))));
        // The older pose must be overwritten first; in the other order both would hold the newest
        // pose and share one time.
        first = previous;
        previous = pose;
    }
    EXPECT_LT(worst, 0.05 * kDeg);
}

TEST(RotationTracking, AnalyticAndNumericJacobiansReachTheSameRotation) {
    const PureRotation motion;
    const w::PoseT first = pose_at(1.0, motion.R(1.0));
    const w::PoseT previous = pose_at(1.005, motion.R(1.005));
    ImuData s = motion.at(1.010);
    s.accel += Eigen::Vector3d(0.01, -0.02, 0.015);  // the two terms disagree: a real trade-off
    s.gyro += Eigen::Vector3d(0.05, 0.0, -0.03);
    const auto [analytic, err] = inertial_update_rotation(first, previous, s);
    ASSERT_LT(err, 1e29);

    w::PoseT estimate = previous;
    // The numeric solve starts from the previous rotation advanced by the gyroscope. Time and
    // rotation are set before the solver runs, because the residual reads the estimate through a
    // pointer to the same object that the solver updates.
    estimate.time = s.time;
    w::apply_rotation(estimate.R, (s.time - previous.time) * s.gyro);
    NumericRotationSolver solver(0.1, 3, 0.9999, 1e-16);
    solver.add(NumericVrat{VRAT_ROTATION{&first, &previous, &estimate, s}}, &estimate.R);
    solver.solve(NumericLdlt(), lma::default_callbacks_for_solver());
    EXPECT_LT(w::dR(analytic.R, estimate.R), 1e-6);
    // The same minimum must also give the same residual, so the returned error can be compared
    // with the solver's RMS.
    EXPECT_NEAR(err, solver.RMS(), 1e-6);
    // And both moved off the gyroscope-only rotation.
    w::PoseT gyro_only = previous;
    w::apply_rotation(gyro_only.R, (s.time - previous.time) * s.gyro);
    // Without this the agreement above could be trivial: both solutions might simply have stayed
    // at the gyroscope's prediction.
    EXPECT_GT(w::dR(analytic.R, gyro_only.R), 1e-4);
}

TEST(RotationTracking, VelocityAngleIsTheRateMismatch) {
    const w::PoseT a = pose_at(1.0, rotation_deg(10, {0, 0, 1}));
    const w::PoseT b = pose_at(1.1, rotation_deg(13, {0, 0, 1}));
    Eigen::Vector3d r;
    ASSERT_TRUE((VelocityAngle{&a, Eigen::Vector3d(0, 0, 0.5)})(b, r));
    // Turning 3 degrees in 0.1 s is 0.5236 rad/s; less the given 0.5 this leaves about 0.0236
    // rad/s about z.
    EXPECT_LT((r - Eigen::Vector3d(0, 0, 3 * kDeg / 0.1 - 0.5)).norm(), 1e-9);
}

TEST(ImuDataText, RoundTrip) {
    const ImuData s = sample(1.5, {1, 2, 3}, {4, 5, 6});
    std::ostringstream out;
    out << s;
    EXPECT_EQ(out.str(), "1.5 1 2 3 4 5 6");
    ImuData back;
    std::istringstream in(out.str());
    in >> back;
    // Reading the last number may reach the end of the text, which sets only the end-of-file flag;
    // the stream still converts to true.
    EXPECT_TRUE(bool(in));
    EXPECT_EQ(back.time, 1.5);
    EXPECT_EQ(back.gyro, s.gyro);
    EXPECT_EQ(back.accel, s.accel);

    ImuData partial = sample(9, {9, 9, 9}, {9, 9, 9});
    std::istringstream cut("2.25 1 2");
    cut >> partial;
    EXPECT_FALSE(bool(cut));
    EXPECT_EQ(partial.time, 2.25);  // assigned even though the line is short
    // Two of the three rates were present, yet none is stored: the vector changes only once it has
    // been read completely.
    EXPECT_EQ(partial.gyro, Eigen::Vector3d(9, 9, 9));
}

}  // namespace
