// The IMU 3-DoF pose integrator: anchoring on the first pose, the quaternion orientation through
// the fixed alignment, the checks of its inputs, and on the EuRoC excerpt fed the quaternions of
// an Eigen integration of the recorded gyroscope.
#include "slam/filters/imu3dof_pose_integrator.h"

#include "tests/support/euroc_csv.h"
#include "tests/support/shared_data.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using fq::pfil::Extero;
using fq::pfil::Imu;
using fq::pfil::Imu3DofPoseIntegrator;

// Builds a sample with all four data flags set; tests clear a flag or spoil a field afterwards.
// acc is in units of g, while linAcc is rotated by the integrator without any scaling. The
// quaternion is stored as given, so a caller can pass one that is not of unit length.
Imu sample(double t, const Eigen::Quaterniond& q, const Eigen::Vector3d& linAcc = Eigen::Vector3d(0.1, -0.2, 0.3)) {
    Imu imu;
    imu.t = t;
    imu.acc = Eigen::Vector3d(0.01, -1.0, 0.02);
    imu.gyro = Eigen::Vector3d(0.1, 0.2, -0.3);
    imu.linAcc = linAcc;
    imu.quat = q;
    imu.hasAcc = imu.hasGyro = imu.hasLinAcc = imu.hasQuat = true;
    return imu;
}

Extero pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, double time) {
    return Extero(time, fq::Transform_<double>(R, t), 1.0);
}

// GoogleTest constructs the fixture anew for each test, so every test starts with an integrator
// that has no anchor. q0 and R0 are unrelated rotations, which keeps the alignment away from
// identity: leaving it out or transposing it would change the expected rotations.
class Integrator : public testing::Test {
protected:
    Imu3DofPoseIntegrator integrator;
    const Eigen::Quaterniond q0 = Eigen::Quaterniond(0.9, 0.1, -0.3, 0.2).normalized();
    const Eigen::Matrix3d R0 = Eigen::Quaterniond(0.2, 0.7, 0.1, -0.4).normalized().toRotationMatrix();
    const Eigen::Vector3d T0{1.5, -0.25, 3};
    // Pose world ← quaternion world, fixed by the first update.
    Eigen::Matrix3d alignment() const { return R0 * q0.toRotationMatrix().transpose(); }
};

TEST_F(Integrator, FirstUpdateAnchorsOnThePoseAndLaterStepsFollowTheQuaternion) {
    // The anchor fixes the alignment as R0 · Rq(q0)ᵀ, so the rotation for q0 itself comes out as
    // R0 · Rq(q0)ᵀ · Rq(q0) = R0. The pose's translation is taken over in this first update.
    integrator.update(pose(R0, T0, 5.0), sample(5.0, q0));
    const w::PoseT p0 = integrator.getState().getPose();
    EXPECT_LT((p0.R - R0).norm(), 1e-12);
    EXPECT_EQ(p0.t, T0);
    EXPECT_EQ(p0.time, 5.0);

    // Each later step, with or without a pose: alignment · Rq(q), zero translation and velocity.
    const Eigen::Quaterniond q1 = Eigen::Quaterniond(0.3, -0.5, 0.6, 0.1).normalized();
    const Eigen::Quaterniond q2 = Eigen::Quaterniond(0.7, 0.2, 0.2, -0.6).normalized();
    // This pose disagrees with the quaternion on purpose. Its identity rotation must not reach the
    // orientation, and its translation must show up in exteroPosition while the position stays
    // zero.
    integrator.update(pose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(9, 9, 9), 5.01), sample(5.01, q1));
    // The checks after updateImu() below read the new step through s, so getState() has to return
    // a reference to the live state; p0 above is a copy and keeps the anchor's values.
    const Imu3DofPoseIntegrator::State& s = integrator.getState();
    EXPECT_LT((s.getRotation() - alignment() * q1.toRotationMatrix()).norm(), 1e-12);
    EXPECT_EQ(s.getPose().t, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.getPose().time, 5.01);
    EXPECT_EQ(s.getSpeedInWorld(), Eigen::Vector3d::Zero());
    EXPECT_EQ(s.exteroPosition, Eigen::Vector3d(9, 9, 9));
    // The linear acceleration through the new quaternion in a pose step.
    EXPECT_LT((s.appliedAcceleration - q1.toRotationMatrix() * Eigen::Vector3d(0.1, -0.2, 0.3)).norm(), 1e-12);
    // Both accelerations are rotated by the quaternion alone, without the alignment, so they are
    // expressed in the quaternion's world while getRotation() is in the pose world.
    EXPECT_LT((s.getLinearAccelerationInWorld() - s.appliedAcceleration).norm(), 1e-12);
    // The accelerometer reading is converted from g to m/s²: the y component −1.0 becomes
    // −9.80665.
    EXPECT_EQ(s.getCorrectedAcc(), 9.80665 * Eigen::Vector3d(0.01, -1.0, 0.02));

    // q2 differs clearly from q1, so the checks can tell which of the two orientations turned the
    // acceleration (1, 0, 0).
    integrator.updateImu(sample(5.02, q2, Eigen::Vector3d(1, 0, 0)), true);
    EXPECT_LT((s.getRotation() - alignment() * q2.toRotationMatrix()).norm(), 1e-12);
    EXPECT_EQ(s.getPosition(), Eigen::Vector3d::Zero());
    EXPECT_EQ(s.exteroPosition, Eigen::Vector3d(9, 9, 9));  // kept without a pose
    // A sample-only step rotates the linear acceleration by the previous orientation.
    EXPECT_LT((s.appliedAcceleration - q1.toRotationMatrix() * Eigen::Vector3d(1, 0, 0)).norm(), 1e-12);
    EXPECT_NEAR(s.dt, 0.01, 1e-12);
    EXPECT_EQ(integrator.getK1(), 10);
    EXPECT_EQ(integrator.getK2(), 100);
}

TEST_F(Integrator, UnnormalisedQuaternionIsTakenAsItIs) {
    integrator.update(pose(R0, T0, 1.0), sample(1.0, q0));
    Eigen::Quaterniond q1 = Eigen::Quaterniond(0.3, -0.5, 0.6, 0.1).normalized();
    // The quaternion now has norm 1.2, and toRotationMatrix() does not normalise, so the factor s²
    // in the formula below is 1.44.
    q1.coeffs() *= 1.2;
    integrator.updateImu(sample(1.01, q1), false);
    const Eigen::Matrix3d R = integrator.getState().getRotation();
    // Rq(s·q) = s²·Rq(q) + (1 − s²)·I for a unit q.
    const Eigen::Matrix3d expected =
        alignment() * (1.44 * q1.normalized().toRotationMatrix() + (1 - 1.44) * Eigen::Matrix3d::Identity());
    EXPECT_LT((R - expected).norm(), 1e-12);
    // The result is no longer a rotation. For this q1 the cosine of the angle is about −0.746,
    // which gives a determinant of 2.2672 + 1.2672 · 0.746 ≈ 3.21.
    EXPECT_GT(std::abs(R.determinant() - 1), 0.1);
}

TEST_F(Integrator, SamplesBeforeTheFirstPoseAndRefusedInputsChangeNothing) {
    // Sample-only steps before the first update do nothing.
    integrator.updateImu(sample(1.0, q0), false);
    EXPECT_FALSE(integrator.getState().initialized);
    EXPECT_EQ(integrator.getState().t, -1);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    Imu badQuat = sample(1.0, q0);
    badQuat.quat.x() = nan;
    Imu badTime = sample(nan, q0);
    Imu badLin = sample(1.0, q0, Eigen::Vector3d(0, nan, 0));
    Imu badGyro = sample(1.0, q0);
    badGyro.gyro.z() = std::numeric_limits<double>::infinity();
    // Each sample has one non-finite field and comes with a valid pose, so the sample alone must
    // stop the anchoring. The same integrator serves all four, and it has to stay uninitialised
    // from one to the next.
    for (const Imu& bad : {badQuat, badTime, badLin, badGyro}) {
        wq::test::SlamConsoleCapture logs(fq::log::DEBUG);
        integrator.update(pose(R0, T0, 1.0), bad);
        EXPECT_FALSE(integrator.getState().initialized);
        EXPECT_NE(logs.text().find("Imu3DofPoseIntegrator drops an IMU sample"), std::string::npos);
    }
    {
        wq::test::SlamConsoleCapture logs(fq::log::DEBUG);
        // Here the sample is good and the pose has a NaN translation, which is reported by a
        // message of its own.
        integrator.update(pose(R0, Eigen::Vector3d(nan, 0, 0), 1.0), sample(1.0, q0));
        EXPECT_FALSE(integrator.getState().initialized);
        EXPECT_NE(logs.text().find("Imu3DofPoseIntegrator drops a pose"), std::string::npos);
    }

    // After initialisation a dropped sample leaves the state as it was.
    integrator.update(pose(R0, T0, 1.0), sample(1.0, q0));
    // A NaN in the quaternion's x would spread into the rotation matrix, so a finite rotation
    // afterwards shows that the sample was not used.
    integrator.updateImu(badQuat, false);
    EXPECT_EQ(integrator.getState().t, 1.0);
    EXPECT_TRUE(integrator.getState().getRotation().allFinite());
}

TEST_F(Integrator, MissingFlagsAndNegativeStepsAreLoggedAndTheStepRuns) {
    integrator.update(pose(R0, T0, 1.0), sample(1.0, q0));
    const Eigen::Quaterniond q1 = Eigen::Quaterniond(0.3, -0.5, 0.6, 0.1).normalized();
    // One sample provokes both messages: its flag is cleared, and its time is 0.01 s before the
    // anchor. The quat field still holds q1, and the step uses it despite the flag.
    Imu noQuat = sample(0.99, q1);
    noQuat.hasQuat = false;
    {
        wq::test::SlamConsoleCapture logs(fq::log::DEV);
        integrator.updateImu(noQuat, false);
        const std::string text = logs.text();
        EXPECT_NE(text.find("Imu3DofPoseIntegrator need linear-acceleration and quaternion data."), std::string::npos);
        EXPECT_NE(text.find("negative time step: -0.01"), std::string::npos) << text;
    }
    EXPECT_LT((integrator.getState().getRotation() - alignment() * q1.toRotationMatrix()).norm(), 1e-12);
    EXPECT_NEAR(integrator.getState().dt, -0.01, 1e-12);

    Imu noLin = sample(0.98, q0);
    noLin.hasLinAcc = false;
    {
        wq::test::SlamConsoleCapture logs(fq::log::DEV);
        // The step is again −0.01 s and not −0.02 s, because the previous backward step moved the
        // state's time to 0.99. The pose path words its message differently from the sample-only
        // path.
        integrator.update(pose(R0, T0, 0.98), noLin);
        const std::string text = logs.text();
        EXPECT_NE(text.find("Imu3DofPoseIntegrator need linear-acceleration and quaternion data."), std::string::npos);
        EXPECT_NE(text.find("negative time step when update filter with IMU:  -0.01 s"), std::string::npos) << text;
    }
    // With q0 back in the sample, the alignment leads to R0 again, whatever orientation came
    // between.
    EXPECT_LT((integrator.getState().getRotation() - R0).norm(), 1e-12);
}

TEST_F(Integrator, ClearAndGainsRestoredByAPoseStep) {
    integrator.setAdvancedDynamics(1, 2);
    EXPECT_EQ(integrator.getK1(), 1);
    integrator.update(pose(R0, T0, 1.0), sample(1.0, q0));
    EXPECT_EQ(integrator.getK1(), 1);  // initialisation is no step
    // The second update is a real pose step, and it puts the gains back to 10 and 100 over the
    // values set above.
    integrator.update(pose(R0, T0, 1.01), sample(1.01, q0));
    EXPECT_EQ(integrator.getK1(), 10);
    EXPECT_EQ(integrator.getK2(), 100);
    integrator.clear();
    EXPECT_FALSE(integrator.getState().initialized);
    EXPECT_EQ(integrator.getState().getRotation(), Eigen::Matrix3d::Identity());
}

TEST(IntegratorEuroc, FollowsTheQuaternionsOfAnEigenGyroscopeIntegration) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    // Each row holds six values after its timestamp. The first three are the angular rate used
    // below; the accelerometer columns are not used, and sample() supplies fixed accelerations
    // instead.
    const std::vector<wq::test::EurocCsvRow> rows = wq::test::read_euroc_csv(mav0 / "imu0" / "data.csv", 6);
    ASSERT_GT(rows.size(), 100u);

    Imu3DofPoseIntegrator integrator;
    const Eigen::Matrix3d R0 = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix();
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    Eigen::Matrix3d alignment;
    double worst = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double t = double(rows[i].t_ns) * 1e-9;
        const Eigen::Vector3d omega(rows[i].values[0], rows[i].values[1], rows[i].values[2]);
        if (i > 0) {
            const double dt = t - double(rows[i - 1].t_ns) * 1e-9;
            // The rate is measured in the body frame, so the increment, a turn of |ω|·dt about ω,
            // multiplies from the right. Normalising after each product matters because the
            // integrator takes the quaternion as it is, and a drifting norm would distort its
            // matrix.
            q = (q * Eigen::Quaterniond(Eigen::AngleAxisd(omega.norm() * dt, omega.normalized()))).normalized();
        }
        Imu imu = sample(t, q);
        imu.gyro = omega;
        // q is still identity at the first row, so the alignment equals R0 here.
        if (i == 0) {
            integrator.update(pose(R0, Eigen::Vector3d(1, 2, 3), t), imu);
            alignment = R0 * q.toRotationMatrix().transpose();
        } else if (i % 20 == 0) {
            // Every 20th row goes through the pose path with the unchanged R0, although q has
            // moved on. The orientation must keep following q and not jump back to the pose.
            integrator.update(pose(R0, Eigen::Vector3d(1, 2, 3), t), imu);
        } else {
            integrator.updateImu(imu, false);
        }
        worst = std::max(worst, (integrator.getState().getRotation() - alignment * q.toRotationMatrix()).norm());
    }
    // The tight bound holds over the whole recording because each orientation is computed from the
    // current quaternion and the fixed alignment, so no error builds up from row to row.
    EXPECT_LT(worst, 1e-12);
    // Exact equality works because the expected time is computed by the same expression as t in
    // the loop.
    EXPECT_EQ(integrator.getState().t, double(rows.back().t_ns) * 1e-9);
}

}  // namespace
