// The light 3-DoF pose filter: refused samples, initialisation, skipped zero steps, shock gains
// and held outputs, the quaternion rate, the 5 m guard, the offset bound, the gains from response
// times, "dynamic_calibration.txt"; the EuRoC excerpt's gyroscope integrated into quaternions; and
// the online calibration (stages, suspension, still windows, the 5° bound, the progress line) on
// an analytic motion, cross-checked with OpenCV's hand-eye calibration.
#include "slam/filters/imu3dof_pose_filter.h"

#include "slam/core/rotation.h"
#include "tests/filters/hand_eye.h"
#include "tests/support/euroc_csv.h"
#include "tests/support/rotation_angle.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wq::test::kDeg;
using wq::test::angleBetween;

using fq::pfil::Imu3DofPoseFilter;

// Builds a sample that passes the input checks: each presence flag is true, although the rate
// field is never filled. Tests that need a refusal clear one flag or plant a NaN afterwards. The
// default acceleration is 1 g along -y, which is far too weak to count as a shock.
fq::pfil::Imu lightSample(double t, const Eigen::Quaterniond& q, const Eigen::Vector3d& linAcc = Eigen::Vector3d::Zero(),
                          const Eigen::Vector3d& acc_g = Eigen::Vector3d(0, -1, 0)) {
    fq::pfil::Imu s;
    s.t = t;
    s.acc = acc_g;
    s.linAcc = linAcc;
    s.quat = q;
    s.hasAcc = s.hasGyro = s.hasLinAcc = s.hasQuat = true;
    return s;
}

// The matrix is the device's orientation in the tracking world and p its position there.
fq::pfil::Extero pose(double t, const Eigen::Matrix3d& R, const Eigen::Vector3d& p) {
    return fq::pfil::Extero(t, fq::Transform_<double>(R, p), 1);
}

// With the identity orientation only the translation can differ from the prediction, so tests of
// position gains see no rotation error.
fq::pfil::Extero poseAt(double t, const Eigen::Vector3d& p = Eigen::Vector3d::Zero()) {
    return pose(t, Eigen::Matrix3d::Identity(), p);
}

// The axis may have any length but not zero, since a zero vector has no direction to normalise.
// CalibrationRun::step therefore passes a unit axis when its rate is zero.
Eigen::Matrix3d rotationAbout(const Eigen::Vector3d& axis, double angle) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// Compares bit for bit, without a tolerance, because a refused step must not write these fields at
// all. A NaN compares unequal even to itself, so a NaN that leaked into the state also makes this
// false. Calibration fields, gains and the output velocity are not compared.
bool sameState(const Imu3DofPoseFilter::State& a, const Imu3DofPoseFilter::State& b) {
    return a.t == b.t && a.initialized == b.initialized && a.rotation == b.rotation && a.position == b.position &&
           a.velocity == b.velocity && a.gyro == b.gyro && a.accOffset == b.accOffset &&
           a.outputPosition == b.outputPosition && a.imuOrientation == b.imuOrientation;
}

const Eigen::Quaterniond kIdentity = Eigen::Quaterniond::Identity();

// Each refused sample goes through both entry points, update and updateImu, on a filter that is
// already running; neither may change the state.
TEST(Imu3DofPoseFilter, RefusesSamplesWithoutOrientationDataOrFiniteValues) {
    struct Case {
        const char* what;
        fq::pfil::Imu sample;
        const char* errorText;  // nullptr: dropped without an ERROR
    };
    // Flags are cleared on an otherwise valid sample, so the flag alone must cause the refusal.
    auto noLinAcc = lightSample(0.02, kIdentity);
    noLinAcc.hasLinAcc = false;
    auto noQuat = lightSample(0.02, kIdentity);
    noQuat.hasQuat = false;
    auto nanTime = lightSample(std::nan(""), kIdentity);
    auto nanQuat = lightSample(0.02, Eigen::Quaterniond(std::nan(""), 0, 0, 0));
    auto nanLinAcc = lightSample(0.02, kIdentity, Eigen::Vector3d(0, std::nan(""), 0));
    const char* missing = "Imu3DofPoseFilter need linear-acceleration and quaternion data.";
    const Case cases[] = {{"no linAcc", noLinAcc, missing},
                          {"no quat", noQuat, missing},
                          {"NaN time", nanTime, nullptr},
                          {"NaN quaternion", nanQuat, nullptr},
                          {"NaN linAcc", nanLinAcc, nullptr}};
    for (const Case& c : cases) {
        Imu3DofPoseFilter f;
        // Two good steps first: the first update merely initialises, so the second is needed to
        // have a running filter whose state could be disturbed.
        f.update(poseAt(0), lightSample(0, kIdentity));
        f.update(poseAt(0.01), lightSample(0.01, kIdentity));
        const Imu3DofPoseFilter::State before = f.state;
        // Created after the good steps, so the captured text holds just what the two refused calls
        // log.
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        // The pose is moved by 0.1 m so that an accepted correction would show in the position.
        f.update(poseAt(0.02, Eigen::Vector3d(0.1, 0, 0)), c.sample);
        f.updateImu(c.sample, false);
        const std::string text = capture.text();
        EXPECT_TRUE(sameState(before, f.state)) << c.what;
        if (c.errorText) {
            // Two occurrences are required, one per call; the second search starts one character
            // after the first hit so that it can't find the same one again.
            std::size_t first = text.find(c.errorText);
            ASSERT_NE(first, std::string::npos) << c.what;
            EXPECT_NE(text.find(c.errorText, first + 1), std::string::npos) << c.what << ": both steps log it";
        } else {
            EXPECT_EQ(text.find(missing), std::string::npos) << c.what;
        }
    }
    // A pose with a NaN translation is dropped too.
    Imu3DofPoseFilter f;
    f.update(poseAt(0), lightSample(0, kIdentity));
    const Imu3DofPoseFilter::State before = f.state;
    // Here the sample is valid and the pose alone is bad, so the pose needs its own finiteness
    // check.
    f.update(poseAt(0.01, Eigen::Vector3d(std::nan(""), 0, 0)), lightSample(0.01, kIdentity));
    EXPECT_TRUE(sameState(before, f.state));
}

// Follows the start of a filter: prediction before a pose is ignored, the first update copies the
// pose, and a second call at the same time does nothing.
TEST(Imu3DofPoseFilter, FirstUpdateOnlyInitialisesAndZeroStepsAreSkipped) {
    // The filter looks for its calibration file in the working directory. An empty folder keeps
    // requiredAxisCount at its default of 50, which is checked below.
    wq::test::InFolder here;  // no calibration file
    Imu3DofPoseFilter f;
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -1).normalized()));
    // Without a pose there is no orientation or position to predict from, so the time stays at its
    // unset value of -1.
    f.updateImu(lightSample(1, q), false);
    EXPECT_FALSE(f.state.initialized);
    EXPECT_EQ(f.state.t, -1);

    // R0 has nothing in common with q, so the alignment between the device's own quaternion frame
    // and the tracking world can't pass by being the identity.
    const Eigen::Matrix3d R0 = rotationAbout(Eigen::Vector3d(0, 1, 0), 0.3);
    const Eigen::Vector3d p0(0.5, -0.2, 1);
    f.update(pose(1, R0, p0), lightSample(1, q, Eigen::Vector3d(0.1, 0, 0)));
    const auto& s = f.state;
    ASSERT_TRUE(s.initialized);
    EXPECT_EQ(s.t, 1);
    EXPECT_TRUE(s.rotation.isApprox(R0, 1e-15));
    // The alignment is R0·qᵀ: multiplied by the device quaternion it gives the pose's orientation,
    // which is how later quaternions are carried into the tracking world.
    EXPECT_TRUE((s.quatAlignment * q.toRotationMatrix()).isApprox(R0, 1e-14));
    EXPECT_EQ(s.position, p0);
    EXPECT_EQ(s.exteroPosition, p0);
    // The state already stands at p0, but the published output stays at zero until a later step
    // writes it.
    EXPECT_EQ(s.outputPosition, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.outputVelocity, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.getPoseInExteroWorldFrame().time, 1);
    EXPECT_EQ(s.requiredAxisCount, 50);

    // Zero steps would divide by zero: skipped with a DEV line, both steps.
    const Imu3DofPoseFilter::State before = f.state;
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    // The same time with a pose 0.1 m away: if the step ran, the position would move or the rate
    // would become 0/0.
    f.update(pose(1, R0, p0 + Eigen::Vector3d(0.1, 0, 0)), lightSample(1, q));
    f.updateImu(lightSample(1, q), false);
    const std::string text = capture.text();
    EXPECT_TRUE(sameState(before, f.state));
    EXPECT_TRUE(f.state.gyro.allFinite());
    EXPECT_NE(text.find("null time step"), std::string::npos);
}

// A clock that steps back is reported but not refused: the filter's time follows the sample from 1
// to 0.99 and then 0.98.
TEST(Imu3DofPoseFilter, NegativeStepRunsAndIsLogged) {
    Imu3DofPoseFilter f;
    f.update(poseAt(1), lightSample(1, kIdentity));
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    f.update(poseAt(0.99), lightSample(0.99, kIdentity));
    f.updateImu(lightSample(0.98, kIdentity), false);
    const std::string text = capture.text();
    EXPECT_EQ(f.state.t, 0.98);
    // The two messages are worded differently, so neither search can be satisfied by the other's
    // line. The double space before the number is part of the text.
    EXPECT_NE(text.find("negative time step when update filter with IMU:  -0.01"), std::string::npos) << text;
    EXPECT_NE(text.find("negative time step: -0.01"), std::string::npos) << text;
}

// Walks through one shock: gains before it, the switch at the shock, the hold of the outputs, and
// the different release times of corrections and predictions.
TEST(Imu3DofPoseFilter, ShockGainsAndHeldOutputs) {
    // A clock that starts at 0: with no shock yet seen, its first half second is no shock either.
    Imu3DofPoseFilter early;
    early.update(poseAt(0, Eigen::Vector3d(0.2, 0, 0)), lightSample(0, kIdentity));
    early.update(poseAt(0.01, Eigen::Vector3d(0.2, 0, 0)), lightSample(0.01, kIdentity));
    // 141/7, about 20.14, is the k3 used outside a shock; the shock value is 60. This one number
    // therefore tells which set of gains a step used.
    EXPECT_DOUBLE_EQ(early.k3, 141.0 / 7);
    EXPECT_EQ(early.state.outputPosition, early.state.position);

    Imu3DofPoseFilter f;
    const Eigen::Vector3d p(0.2, 0, 0);
    // Starting at 10 s keeps the shock time well away from zero and from any initial value near
    // it.
    f.update(poseAt(10, p), lightSample(10, kIdentity));
    f.update(poseAt(10.01, p), lightSample(10.01, kIdentity));
    EXPECT_DOUBLE_EQ(f.k3, 141.0 / 7);
    EXPECT_EQ(f.state.outputPosition, f.state.position);

    // 20 m/s² along x: above 1.99 g.
    const Eigen::Vector3d hard(20 / 9.80665, -1, 0);
    // The pose jumps together with the shock, so the held output (the pose's position) can be told
    // apart from the filtered position.
    const Eigen::Vector3d moved(0.25, 0.01, 0);
    // The x part alone is 2.04 g; with 1 g on y the norm is 2.27 g.
    f.update(poseAt(10.02, moved), lightSample(10.02, kIdentity, Eigen::Vector3d::Zero(), hard));
    EXPECT_EQ(f.state.shockTime, 10.02);
    EXPECT_EQ(f.k3, 60);
    EXPECT_EQ(f.k4, 900);
    EXPECT_EQ(f.k5, 10);
    // During a shock the output is the pose's own position with zero velocity, so a disturbed
    // integration doesn't reach the reader of the outputs.
    EXPECT_EQ(f.state.outputPosition, moved);
    EXPECT_EQ(f.state.outputVelocity, Eigen::Vector3d::Zero());

    // Corrections every 10 ms up to 0.52 s after the shock, then predictions.
    for (int k = 3; k <= 62; ++k) {
        const double t = 10 + 0.01 * k;
        // Computed from the step index, not from t, to keep rounding out of the expectations. The
        // shock was at k = 2, so k = 54 is 0.52 s after it.
        const double since = 0.01 * (k - 2);
        bool held = false;
        if (k <= 54) {
            f.update(poseAt(t, moved), lightSample(t, kIdentity));
            // The limit lies between two steps: 0.49 s is still held and 0.50 s is released, so
            // rounding of the clock can't decide this expectation.
            held = since < 0.495;
            EXPECT_EQ(f.k3, held ? 60 : 141.0 / 7) << since;
        } else {
            // The acceleration of 0.3 m/s² moves the predicted position away from the pose, so a
            // held output differs from the state.
            f.updateImu(lightSample(t, kIdentity, Eigen::Vector3d(0.3, 0, 0)), false);
            // Predictions hold longer than corrections. After corrections have released the output
            // from 0.50 to 0.52 s, the predictions at 0.53 and 0.54 s hold it again at the last
            // pose, and the one at 0.55 s releases it.
            held = since < 0.545;
        }
        if (held) {
            EXPECT_EQ(f.state.outputPosition, moved) << since;
            EXPECT_EQ(f.state.outputVelocity, Eigen::Vector3d::Zero()) << since;
        } else {
            EXPECT_EQ(f.state.outputPosition, f.state.position) << since;
            EXPECT_EQ(f.state.outputVelocity, f.state.velocity) << since;
        }
    }
    // Without autoDynamics no step is a shock step.
    Imu3DofPoseFilter g;
    // With automatic gains off, the gains set by hand must survive the same hard sample: k3 stays
    // 3 and the output follows the state.
    g.autoDynamics = false;
    g.setAdvancedDynamics(1, 2, 3, 4, 5);
    g.update(poseAt(10, p), lightSample(10, kIdentity));
    g.update(poseAt(10.01, moved), lightSample(10.01, kIdentity, Eigen::Vector3d::Zero(), hard));
    EXPECT_EQ(g.k3, 3);
    EXPECT_EQ(g.state.outputPosition, g.state.position);
}

// The rate is derived from two successive quaternions, not from the sample's gyroscope field,
// which lightSample leaves unset.
TEST(Imu3DofPoseFilter, RateFromTheQuaternionIncrement) {
    Imu3DofPoseFilter f;
    const Eigen::Matrix3d R0 = rotationAbout(Eigen::Vector3d(1, 0, 1), 0.4);
    f.update(pose(0, R0, Eigen::Vector3d::Zero()), lightSample(0, kIdentity));
    // Identical quaternions: zero rate.
    f.updateImu(lightSample(0.01, kIdentity), false);
    // Exact zero is expected: no rotation must not turn into a division by a zero angle.
    EXPECT_EQ(f.state.gyro, Eigen::Vector3d::Zero());
    // Turning about z at 0.5 rad/s with the pose on the prediction: the rate is not corrected.
    const Eigen::Vector3d omega(0, 0, 0.5);
    for (int k = 2; k <= 20; ++k) {
        const double t = 0.01 * k;
        // The angle lags by one step because the sample at 0.01 s was the identity. At k = 2 it is
        // 0.5 · 0.01 = 0.005 rad, so every step turns by 0.005 rad in 0.01 s.
        const Eigen::Quaterniond q(Eigen::AngleAxisd(0.5 * (t - 0.01), Eigen::Vector3d::UnitZ()));
        // The last orientation times this step's increment, q·q_previousᵀ. The factors can be
        // written in this order because rotations about the same axis commute. A pose equal to the
        // prediction leaves no error to correct, so the rate must come out unchanged.
        const Eigen::Matrix3d predicted = f.state.rotation * q.toRotationMatrix() *
                                          Eigen::AngleAxisd(0.5 * (t - 0.02), Eigen::Vector3d::UnitZ()).toRotationMatrix().transpose();
        f.update(pose(t, predicted, Eigen::Vector3d::Zero()), lightSample(t, q));
        EXPECT_LT((f.state.gyro - omega).norm(), 1e-12) << t;
        // The skew matrix must carry the same vector as gyro.
        EXPECT_LT((w::decompose_skew(f.state.angularRateSkew) - omega).norm(), 1e-10) << t;
    }
}

// One IMU step of any size: the rate is the step's rotation vector over dt and the orientation
// takes the step's rotation, across the small-step series (below 0.02 rad), the general form and
// the near-π form; a quaternion of any norm gives the same step.
TEST(Imu3DofPoseFilter, OneStepOfAnyAngleGivesItsRateAndRotation) {
    const Eigen::Vector3d axis = Eigen::Vector3d(1, -2, 0.5).normalized();
    const Eigen::Matrix3d R0 = rotationAbout(Eigen::Vector3d(0.3, 1, -0.2), 0.8);
    const double dt = 0.01;
    // 0.0199 and 0.0201 lie on either side of the switch at 0.02 rad, so a jump between the two
    // formulas would show; the last two values exercise the form near π.
    for (const double angle : {1e-9, 1e-4, 0.0199, 0.0201, 0.3, 1.5, 2.5, 3.1405, M_PI - 1e-4}) {
        for (const double scale : {1.0, 0.25}) {
            Imu3DofPoseFilter f;
            f.update(pose(0, R0, Eigen::Vector3d::Zero()), lightSample(0, kIdentity));
            const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis));
            // The coefficient vector keeps Eigen's x, y, z, w storage order, whereas the
            // four-number constructor takes w first. Scaling by 0.25 gives a non-unit quaternion
            // of the same rotation, so the filter has to normalise it.
            f.updateImu(lightSample(dt, Eigen::Quaterniond(q.coeffs() * scale)), false);
            // The first sample was the identity, so q itself is the increment, and it is applied
            // on the right, in the device's frame.
            const Eigen::Matrix3d expected = R0 * q.toRotationMatrix();
            // Near π the angle is read from the trace: sqrt(ε) bounds its precision there.
            const double bound = angle > 3.14 ? 1e-7 : 1e-13;
            EXPECT_LT((f.state.gyro * dt - angle * axis).norm(), bound) << angle << " " << scale;
            EXPECT_LT((f.state.rotation - expected).norm(), bound) << angle << " " << scale;
            // The bound stays at 1e-14 even near π: the angle may be less precise there, but the
            // result must still be a rotation matrix.
            EXPECT_LT((f.state.rotation.transpose() * f.state.rotation - Eigen::Matrix3d::Identity()).norm(), 1e-14)
                << angle << " " << scale;
        }
    }
}

// The prediction's translation from a turned body with a calibration rotation and an offset: the
// acceleration is extR·R·(linAcc − offset) with the orientation before the step; a static sample
// stops the body where it is, and a suspended integration leaves the translation alone.
TEST(Imu3DofPoseFilter, PredictionMovesWithThePreviousOrientation) {
    // None of the rotations and vectors is trivial, so a swapped factor, a missing transpose or a
    // wrong sign of the offset changes the result.
    const Eigen::Matrix3d R0 = rotationAbout(Eigen::Vector3d(0.3, 1, -0.2), 0.8);
    const Eigen::Matrix3d E = rotationAbout(Eigen::Vector3d(1, 0.2, 0.1), 0.05);
    const Eigen::Vector3d p0(0.4, -0.1, 0.2), v0(0.3, 0.05, -0.2), offset(0.02, -0.01, 0.03);
    const Eigen::Vector3d linAcc(0.5, -0.2, 0.9);
    const double dt = 0.005;
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.01, Eigen::Vector3d(0.2, -1, 0.4).normalized()));
    enum class Kind { Moving, Static, Suspended };
    for (const Kind kind : {Kind::Moving, Kind::Static, Kind::Suspended}) {
        Imu3DofPoseFilter f;
        f.update(pose(0, R0, p0), lightSample(0, kIdentity));
        // Set after the first update, because initialisation would otherwise overwrite these
        // values.
        f.state.extR = E;
        f.state.velocity = v0;
        // A value no step would produce: a moving step must replace it with v0, a static one with
        // zero, and a suspended one must leave it.
        f.state.midVelocity = Eigen::Vector3d(9, 9, 9);
        f.state.accOffset = offset;
        f.state.integrationSuspended = kind == Kind::Suspended;
        const Imu3DofPoseFilter::State before = f.state;
        // The second argument tells the filter that the device is at rest.
        f.updateImu(lightSample(dt, turn, linAcc), kind == Kind::Static);
        const auto& s = f.state;
        // The orientation advances in all three kinds; rest and suspension affect the translation
        // alone.
        EXPECT_LT((s.rotation - R0 * turn.toRotationMatrix()).norm(), 1e-14);
        switch (kind) {
        case Kind::Moving: {
            // R0 is the orientation before the step. Using the turned one would change the result
            // by something like 0.01 m/s², since the turn is 0.01 rad and the acceleration about 1
            // m/s², far above the tolerance.
            const Eigen::Vector3d a = E * (R0 * (linAcc - offset));
            EXPECT_LT((s.appliedAcceleration - a).norm(), 1e-14);
            EXPECT_EQ(s.midVelocity, v0);
            // The second-order term is about 1.3e-5 m here, so the tolerance of 1e-15 also proves
            // that it is present.
            EXPECT_LT((s.position - (p0 + v0 * dt + 0.5 * a * dt * dt)).norm(), 1e-15);
            EXPECT_LT((s.velocity - (v0 + a * dt)).norm(), 1e-15);
            EXPECT_EQ(s.outputPosition, s.position);
            EXPECT_EQ(s.outputVelocity, s.velocity);
            break;
        }
        // The acceleration in the sample is ignored at rest; otherwise noise would be integrated
        // into drift.
        case Kind::Static:
            EXPECT_EQ(s.position, p0);
            EXPECT_EQ(s.velocity, Eigen::Vector3d::Zero());
            EXPECT_EQ(s.midVelocity, Eigen::Vector3d::Zero());
            EXPECT_EQ(s.appliedAcceleration, Eigen::Vector3d::Zero());
            EXPECT_EQ(s.outputVelocity, Eigen::Vector3d::Zero());
            break;
        case Kind::Suspended:
            EXPECT_EQ(s.position, before.position);
            EXPECT_EQ(s.velocity, before.velocity);
            EXPECT_EQ(s.midVelocity, before.midVelocity);
            EXPECT_EQ(s.appliedAcceleration, before.appliedAcceleration);
            break;
        }
        // The bookkeeping runs for each kind, so the next increment and time step start from this
        // sample and not from the last one that moved the body.
        EXPECT_EQ(s.previousImuOrientation, before.imuOrientation);
        EXPECT_EQ(s.linAcc, linAcc);
        EXPECT_EQ(s.t, dt);
        EXPECT_EQ(s.dt, dt);
    }
}

// Two limits on the state: a position beyond 5 m is reset, and an offset component can't grow past
// 1.
TEST(Imu3DofPoseFilter, PositionGuardAndOffsetBound) {
    struct Case {
        double x;
        bool zeroed;
    };
    for (const Case& c : {Case{5.01, true}, Case{4.99, false}}) {
        Imu3DofPoseFilter f;
        f.autoDynamics = false;
        // With zero gains, acceleration and velocity nothing moves the state, so the distance in
        // the pose alone decides whether the guard acts.
        f.setAdvancedDynamics(0, 0, 0, 0, 0);  // the position stays on the first pose
        f.update(poseAt(0, Eigen::Vector3d(c.x, 0, 0)), lightSample(0, kIdentity));
        f.update(poseAt(0.01, Eigen::Vector3d(c.x, 0, 0)), lightSample(0.01, kIdentity));
        const Eigen::Vector3d expected = c.zeroed ? Eigen::Vector3d::Zero() : Eigen::Vector3d(c.x, 0, 0);
        EXPECT_EQ(f.state.position, expected) << c.x;
        EXPECT_EQ(f.state.outputPosition, expected) << c.x;
        EXPECT_EQ(f.state.velocity, Eigen::Vector3d::Zero()) << c.x;
        // The guard resets the filtered position but keeps the pose as it was received.
        EXPECT_EQ(f.state.exteroPosition, Eigen::Vector3d(c.x, 0, 0)) << c.x;
    }
    // A strong offset gain against a pose 1 m behind: the offset stops at 1.
    Imu3DofPoseFilter f;
    f.autoDynamics = false;
    // The arguments are k1 to k5 in order: k3 is 1 and the offset gain k5 is 1e6.
    f.setAdvancedDynamics(0, 0, 1, 0, 1e6);
    const Eigen::Vector3d linAcc(0.5, 0, 0);
    f.update(poseAt(0), lightSample(0, kIdentity, linAcc));
    f.update(poseAt(0.01, Eigen::Vector3d(-1, 0, 0)), lightSample(0.01, kIdentity, linAcc));
    EXPECT_EQ(f.state.accOffset.x(), 1.0);
    // The stored rate is not bounded: above 1e5 for 0.01 s it would add more than 1000 to the
    // offset, yet the offset stops at 1.
    EXPECT_GT(f.state.accOffsetRate.x(), 1e5);
    // The getter reports zero even while the internal offset is 1; the offset's effect is visible
    // in getCorrectedAcc: 0.5 - 1 = -0.5.
    EXPECT_EQ(f.state.getAccOffset(), Eigen::Vector3d::Zero());
    EXPECT_EQ(f.state.getGyroOffset(), Eigen::Vector3d::Zero());
    EXPECT_EQ(f.state.getCorrectedAcc(), Eigen::Vector3d(-0.5, 0, 0));
}

TEST(Imu3DofPoseFilter, SetDynamicsStoresGainsThenChecks) {
    Imu3DofPoseFilter f;
    // Each response time T becomes a pole at 3/T, so 1 gives 3 and 6 gives 1/2. Multiplied out: k1
    // = 3 + 0.5, k2 = 3 · 0.5, k3 = 3 + 3 + 0.5, k4 = 9 + 1.5 + 1.5, k5 = 9 · 0.5.
    f.setDynamics(1, 6, 1, 1, 6);
    // (s + 3)(s + 1/2) and (s + 3)²(s + 1/2).
    EXPECT_DOUBLE_EQ(f.k1, 3.5);
    EXPECT_DOUBLE_EQ(f.k2, 1.5);
    EXPECT_DOUBLE_EQ(f.k3, 6.5);
    EXPECT_DOUBLE_EQ(f.k4, 12);
    EXPECT_DOUBLE_EQ(f.k5, 4.5);
    struct Refusal {
        std::array<double, 5> times;
        const char* message;
    };
    // The times 1 and 6 pass above while 1 and 5 are refused. The second case keeps the accepted
    // first pair and changes the other three; the third has a negative time and reaches the second
    // check.
    for (const Refusal& r : {Refusal{{1, 5, 1, 1, 5}, "Imu3DofPoseFilter: bad config (#1)"},
                             Refusal{{1, 6, 2, 1, 9}, "Imu3DofPoseFilter: bad config (#1)"},
                             Refusal{{-1, 6, 1, 1, 6}, "Imu3DofPoseFilter: bad config (#2)"}}) {
        Imu3DofPoseFilter g;
        try {
            g.setDynamics(r.times[0], r.times[1], r.times[2], r.times[3], r.times[4]);
            // Reached when nothing was thrown, which would otherwise go unnoticed.
            ADD_FAILURE() << r.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        // For the first case this is 9/5 = 1.8. A caller that catches the exception must set the
        // gains again, because the refused ones are already in place.
        EXPECT_DOUBLE_EQ(g.k2, 9 / (r.times[0] * r.times[1]));  // stored before the check
    }
}

// The file holds a version, a count and nine matrix numbers. A refused file must leave the
// defaults: count 50 and the identity.
TEST(Imu3DofPoseFilter, DynamicCalibrationFile) {
    wq::test::InFolder here;
    const Eigen::Matrix3d turned = rotationAbout(Eigen::Vector3d(0, 0, 1), 3 * kDeg);
    std::ostringstream turnedText;
    // 17 significant digits let a double survive the trip through text, which the 1e-15 comparison
    // below relies on.
    turnedText.precision(17);
    // Written column by column: k = 1 is row 1 of column 0. Row order would load the transpose, a
    // turn of -3° instead of 3°.
    for (int k = 0; k < 9; ++k) turnedText << " " << turned(k % 3, k / 3);
    struct Case {
        const char* what;
        std::string content;  // empty: no file
        int count;
        bool turned;
        const char* line;
    };
    const std::string identity = " 1 0 0 0 1 0 0 0 1";
    const Case cases[] = {
        {"missing", "", 50, false, "No dynamic calibration file found."},
        {"identity", "1 80" + identity, 80, false, "Dynamic calibration loaded from disk."},
        {"turned", "2 60" + turnedText.str(), 60, true, "Dynamic calibration loaded from disk."},
        {"version 3", "3 80" + identity, 50, false, "Unknown dynamic calibration file version : 3"},
        {"count 0", "1 0" + identity, 50, false, "Bad dynamic calibration file"},
        {"count 202", "1 202" + identity, 50, false, "Bad dynamic calibration file"},
        {"not a rotation", "1 80 1 0 0 0 2 0 0 0 1", 50, false, "Bad dynamic calibration file"},
        {"NaN", "1 80 nan 0 0 0 1 0 0 0 1", 50, false, "Bad dynamic calibration file"},
        {"short", "1 80 1 0 0 0", 50, false, "Bad dynamic calibration file"},
        {"empty", " ", 50, false, "Unreadable dynamic calibration file"},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so the previous file is removed to keep them independent of
        // their order.
        std::filesystem::remove("dynamic_calibration.txt");
        // An empty string means that no file is written; the case named "empty" therefore uses a
        // single space to get a file without data.
        if (!c.content.empty()) here.folder.write("dynamic_calibration.txt", c.content + "\n");
        Imu3DofPoseFilter f;
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        // The file is read by the first update, not by the constructor, which is why the capture
        // can start after the filter is built.
        f.update(poseAt(20), lightSample(20, kIdentity));
        const std::string text = capture.text();
        EXPECT_NE(text.find(c.line), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(f.state.requiredAxisCount, c.count) << c.what;
        EXPECT_TRUE(f.state.learnedExtR.isApprox(c.turned ? turned : Eigen::Matrix3d::Identity(), 1e-15)) << c.what;
        // The largest double means that no change has been learned. Loading the identity counts as
        // no change; a turned matrix gets a time earlier than the filter's start at 20.
        EXPECT_EQ(f.state.extRChangeTime, c.turned ? 9.0 : std::numeric_limits<double>::max()) << c.what;
        // A loaded rotation goes into learnedExtR and is not applied at once; extR moves towards
        // it gradually in later steps.
        EXPECT_EQ(f.state.extR, Eigen::Matrix3d::Identity()) << c.what;
    }
}

// The EuRoC excerpt's gyroscope (145 s at 200 Hz) integrated by Eigen into the quaternions a
// device would report; after one pose only prediction steps: the filter follows the quaternions.
TEST(Imu3DofPoseFilterRecording, FollowsTheDeviceQuaternionOverTheWholeSequence) {
    const std::filesystem::path csv = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0" / "imu0" / "data.csv";
    ASSERT_TRUE(std::filesystem::exists(csv)) << "shared data missing: " << csv;
    const std::vector<wq::test::EurocCsvRow> rows = wq::test::read_euroc_csv(csv, 6);
    // 145 s at 200 Hz is about 29000 rows; the check keeps a truncated file from passing with
    // hardly any steps.
    ASSERT_GT(rows.size(), 28000u);
    Imu3DofPoseFilter f;
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    const std::int64_t ns0 = rows.front().t_ns;
    double previous = 0, worstAngle = 0, worstRate = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The subtraction is done in integers first. Nanosecond stamps counted from the Unix epoch
        // are above 1e18, where neighbouring doubles are more than 100 ns apart.
        const double t = static_cast<double>(rows[i].t_ns - ns0) * 1e-9;
        const Eigen::Vector3d omega(rows[i].values[0], rows[i].values[1], rows[i].values[2]);
        if (i == 0) {
            f.update(poseAt(t), lightSample(t, q));
            continue;
        }
        const double dt = t - previous;
        // Each row's rate covers the interval that ends at that row, so the rate the filter
        // recovers can be compared with the same row. A zero rate has no axis and is skipped.
        if (omega.norm() > 0) q = q * Eigen::Quaterniond(Eigen::AngleAxisd(omega.norm() * dt, omega.normalized()));
        // Keeps rounding from building up in the quaternion's norm over some 29000 products.
        q.normalize();
        previous = t;
        f.updateImu(lightSample(t, q), false);
        // Pose and quaternion both start as the identity, so the two orientations can be compared
        // without an alignment.
        worstAngle = std::max(worstAngle, angleBetween(f.state.rotation, q.toRotationMatrix()));
        worstRate = std::max(worstRate, (f.state.gyro - omega).norm());
    }
    EXPECT_LT(worstAngle, 1e-9);
    EXPECT_LT(worstRate, 1e-9);
}

// Online calibration: the device's quaternion Q and the pose Q·X, 500 Hz, a pose at every sample.
// The quaternion starts at Xᵀ so that the first pose is the identity, the window start's value.
class CalibrationRun {
public:
    // Calibration is switched on before the first update so that the window bookkeeping starts
    // with the first pose. X is the rotation the filter has to find.
    explicit CalibrationRun(const Eigen::Matrix3d& X_) : X(X_), Q(X_.transpose()) {
        filter.onlineCalibration = true;
        filter.update(pose(t, Q * X, Eigen::Vector3d::Zero()), lightSample(t, Eigen::Quaterniond(Q)));
    }
    void step(const Eigen::Vector3d& omega) {
        // Multiplying on the right makes omega a rate in the device's own axes, the axes in which
        // windows are counted.
        Q = Q * rotationAbout(omega.norm() > 0 ? omega : Eigen::Vector3d::UnitX(), omega.norm() * dt);
        t += dt;
        filter.update(pose(t, Q * X, Eigen::Vector3d::Zero()), lightSample(t, Eigen::Quaterniond(Q)));
    }
    // One window of 50 corrections turning at omega.
    void window(const Eigen::Vector3d& omega) {
        // 50 steps of 2 ms are 0.1 s, so a window at 1 rad/s turns by 0.1 rad.
        for (int k = 0; k < 50; ++k) step(omega);
    }
    // Window k: about axis k mod 3 at 1 rad/s, the sign alternating every three windows.
    Eigen::Vector3d cycleRate(int k) const {
        Eigen::Vector3d omega = Eigen::Vector3d::Zero();
        // Windows 0 to 2 turn about +x, +y, +z and windows 3 to 5 about -x, -y, -z, then the cycle
        // repeats. All axes gain counts evenly.
        omega[k % 3] = (k / 3) % 2 ? -1.0 : 1.0;
        return omega;
    }

    Imu3DofPoseFilter filter;
    Eigen::Matrix3d X;
    Eigen::Matrix3d Q;
    double t = 0;
    double dt = 0.002;
};

// Runs the calibration to its end and compares the result with the true rotation and with an
// independent solver.
TEST(Imu3DofPoseFilterCalibration, LearnsTheRotationThroughItsStages) {
    const Eigen::Matrix3d X = rotationAbout(Eigen::Vector3d(1, -2, 1), 3 * kDeg);
    CalibrationRun run(X);
    // Device orientations at window borders, starting with the initial one: 31 borders give 30
    // windows.
    std::vector<Eigen::Matrix3d> boundaries{run.Q};
    std::vector<int> stages{run.filter.state.requiredAxisCount};
    int k = 0;
    // 201 marks the end of the last stage; the limit of 700 windows stops the loop if that value
    // is never reached.
    while (run.filter.state.requiredAxisCount != 201 && k < 700) {
        run.window(run.cycleRate(k++));
        if (boundaries.size() < 31) boundaries.push_back(run.Q);
        if (run.filter.state.requiredAxisCount != stages.back()) stages.push_back(run.filter.state.requiredAxisCount);
    }
    EXPECT_EQ(stages, (std::vector<int>{50, 100, 150, 200, 201}));
    // The counts carry over from stage to stage: 200 per axis on three axes makes 600. Restarting
    // at each stage would take 3 · (50 + 100 + 150 + 200) = 1500.
    EXPECT_EQ(k, 600);  // 200 windows per axis
    EXPECT_EQ(run.filter.state.axisCounts, (std::array<int, 3>{0, 0, 0}));  // restarted after the last stage
    EXPECT_EQ(run.filter.state.calibrationNormalMatrix, Eigen::Matrix4d::Zero());
    const Eigen::Matrix3d learned = run.filter.state.learnedExtR;
    EXPECT_LT(angleBetween(learned, X), 0.1 * kDeg) << angleBetween(learned, X) / kDeg;
    // This is 15 s, although the last stage ends at 60 s: later solutions don't move the time of
    // the first change.
    EXPECT_NEAR(run.filter.state.extRChangeTime, 0.002 * 50 * 150, 1e-9);  // the first solution: 150 windows
    // extR follows at 0.3 per second.
    for (int j = 0; j < 150; ++j) run.window(run.cycleRate(k++));
    // These 150 windows last 15 s, which alone shrinks a gap by e^-4.5, about 0.011: 3° would
    // become 0.03°.
    EXPECT_LT(angleBetween(run.filter.state.extR, X), 0.1 * kDeg) << angleBetween(run.filter.state.extR, X) / kDeg;

    // OpenCV's hand-eye calibration on the first 30 window pairs.
    const Eigen::Matrix3d fromOpenCv = wq::test::handEyeRotationPark(boundaries, X);
    EXPECT_LT(angleBetween(learned, fromOpenCv), 0.05 * kDeg) << angleBetween(learned, fromOpenCv) / kDeg;
}

// With nothing to find, the solver must return the identity and not a spurious small rotation; 150
// windows are just enough to complete the first stage.
TEST(Imu3DofPoseFilterCalibration, AgreeingFramesLearnTheIdentity) {
    CalibrationRun run(Eigen::Matrix3d::Identity());
    for (int k = 0; k < 150; ++k) run.window(run.cycleRate(k));
    EXPECT_EQ(run.filter.state.requiredAxisCount, 100);
    EXPECT_LT(angleBetween(run.filter.state.learnedExtR, Eigen::Matrix3d::Identity()), 1e-7);
    EXPECT_LT(angleBetween(run.filter.state.extR, Eigen::Matrix3d::Identity()), 1e-7);
}

// A window counts for one axis, and only if it turns far enough and mainly about that axis. The
// sign of the turn doesn't matter.
TEST(Imu3DofPoseFilterCalibration, WindowsCountOnlyTheirDominantAxis) {
    const Eigen::Matrix3d X = rotationAbout(Eigen::Vector3d(0, 1, 0), 2 * kDeg);
    struct Case {
        const char* what;
        Eigen::Vector3d omega;
        std::array<int, 3> counts;
    };
    const Case cases[] = {
        {"still", Eigen::Vector3d::Zero(), {0, 0, 0}},
        {"0.009 rad", Eigen::Vector3d(0.09, 0, 0), {0, 0, 0}},  // 0.09 rad/s over 0.1 s
        {"about y", Eigen::Vector3d(0, -1, 0), {0, 1, 0}},
        {"no dominant axis", Eigen::Vector3d(1, 1, 0), {0, 0, 0}},
        {"about z, a little x", Eigen::Vector3d(0.3, 0, 1), {0, 0, 1}},
    };
    for (const Case& c : cases) {
        CalibrationRun run(X);
        run.window(c.omega);
        EXPECT_EQ(run.filter.state.axisCounts, c.counts) << c.what;
        // The step count is not reset with the window's rotation: it still reads 50 after the
        // window has closed.
        EXPECT_EQ(run.filter.state.windowSteps, 50) << c.what;
        EXPECT_EQ(run.filter.state.windowImuRotation, Eigen::Matrix3d::Identity()) << c.what;  // restarted
        EXPECT_EQ(run.filter.state.windowStartExteroRotation, run.filter.state.exteroRotation) << c.what;
        // A window that counts for no axis must not enter the equations either, so the matrix
        // stays zero exactly when the counts do.
        EXPECT_EQ(run.filter.state.calibrationNormalMatrix.isZero(), c.counts == (std::array<int, 3>{0, 0, 0}))
            << c.what;
    }
}

// Suspension discards the evidence gathered so far but keeps the rotation already learned.
TEST(Imu3DofPoseFilterCalibration, SuspendedIntegrationRestartsTheCounters) {
    CalibrationRun run(rotationAbout(Eigen::Vector3d(1, 0, 0), 2 * kDeg));
    for (int k = 0; k < 9; ++k) run.window(run.cycleRate(k));
    ASSERT_EQ(run.filter.state.axisCounts, (std::array<int, 3>{3, 3, 3}));
    const Eigen::Matrix3d learned = rotationAbout(Eigen::Vector3d(0, 0, 1), 1 * kDeg);
    run.filter.state.learnedExtR = learned;
    run.filter.state.integrationSuspended = true;
    // Without the suspension these three windows would raise each count from 3 to 4.
    for (int k = 0; k < 3; ++k) run.window(run.cycleRate(k));
    const auto& s = run.filter.state;
    EXPECT_EQ(s.axisCounts, (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(s.windowSteps, 0);
    EXPECT_EQ(s.calibrationNormalMatrix, Eigen::Matrix4d::Zero());
    EXPECT_EQ(s.windowImuRotation, Eigen::Matrix3d::Identity());
    // The window's start follows the current pose, so no rotation from the suspended time is left
    // in the first window afterwards.
    EXPECT_EQ(s.windowStartExteroRotation, s.exteroRotation);
    EXPECT_EQ(s.learnedExtR, learned);
    // extR doesn't move towards the learned rotation while suspended; exact equality shows that
    // not even a small step was taken.
    EXPECT_EQ(s.extR, Eigen::Matrix3d::Identity());
}

TEST(Imu3DofPoseFilterCalibration, LearnedRotationBoundedToFiveDegreesAndFollowed) {
    CalibrationRun run(Eigen::Matrix3d::Identity());
    const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, 2).normalized();
    // Placed directly in the state, because the bound must hold for any learned value at the next
    // step, not just for one from the solver.
    run.filter.state.learnedExtR = rotationAbout(axis, 10 * kDeg);
    run.step(Eigen::Vector3d::Zero());
    // The bound shortens the angle from 10° to 5° and leaves the axis as it is.
    const Eigen::AngleAxisd bounded(run.filter.state.learnedExtR);
    EXPECT_NEAR(bounded.angle(), 5 * kDeg, 1e-12);
    EXPECT_LT((bounded.axis() - axis).norm(), 1e-9);
    // One step of 2 ms at 0.3 per second: 0.0006 of the way.
    EXPECT_NEAR(Eigen::AngleAxisd(run.filter.state.extR).angle(), 0.3 * 0.002 * 5 * kDeg, 1e-12);
    // extR has turned by only 0.003°, 5.2e-5 rad, so its axis is less well determined and gets a
    // wider tolerance.
    EXPECT_LT((Eigen::AngleAxisd(run.filter.state.extR).axis() - axis).norm(), 1e-6);
}

TEST(Imu3DofPoseFilterCalibration, ProgressLineEveryTwentiethWindow) {
    CalibrationRun run(rotationAbout(Eigen::Vector3d(0, 0, 1), 4 * kDeg));
    wq::test::SlamConsoleCapture capture(fq::log::INFO);
    // Twenty windows give 7, 7 and 6 counts, well short of the first stage's 50, so the line
    // reports a calibration still under way.
    for (int k = 0; k < 20; ++k) run.window(run.cycleRate(k));
    const std::string text = capture.text();
    const std::string prefix = "Online stereo's extrinsics calibration progress: ";
    const std::size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(prefix, at + 1), std::string::npos) << "one line per 20 windows";
    // The terminal's colour reset stands between the percent sign and the bracket, so the search
    // text has to contain it.
    EXPECT_NE(text.find("% \x1b[0m(xyz%: ", at), std::string::npos) << text;
    EXPECT_NE(text.find(", xyz\u00b0: ", at), std::string::npos) << text;
}

}  // namespace
