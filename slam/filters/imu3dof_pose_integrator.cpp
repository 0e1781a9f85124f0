/*
 * Takes the device quaternion as the orientation at every step and maps it into the pose world
 * with an alignment found from one pose. The first accepted update after a clear calls
 * State::init, which fixes quatAlignment; later steps build a full record in next and then copy it
 * over state, so a dropped sample leaves state as it was. No step integrates: dt is just stored,
 * and a negative one is logged without stopping the step.
 */
#include "slam/filters/imu3dof_pose_integrator.h"

#include "slam/core/rotation.h"
#include "slam/filters/input_checks.h"
#include "slam/impl/log/logger.h"

namespace fq::pfil {

namespace {

// The standard formula, without normalising q.
Eigen::Matrix3d quaternionMatrix(const Eigen::Quaterniond& q) {
    // Eigen hands out the coefficients in the order x, y, z, w. The buffer is row-major and the
    // returned matrix column-major; Eigen's conversion on return keeps each element at its row and
    // column.
    Eigen::Matrix<double, 3, 3, Eigen::RowMajor> m;
    w::quaternion_to_rotation(q.coeffs().data(), m.data());
    return m;
}

constexpr double kAutoK1 = 10;
constexpr double kAutoK2 = 100;

}  // namespace

void Imu3DofPoseIntegrator::State::clear() {
    t = -1;
    dt = 0;
    integrationSuspended = false;
    initialized = false;
    exteroRotation.setIdentity();
    exteroPosition.setZero();
    gyro.setZero();
    acc.setZero();
    linAcc.setZero();
    imuOrientation.setZero();
    quatAlignment.setIdentity();
    gravity.setZero();
    rotation.setIdentity();
    position.setZero();
    midVelocity.setZero();
    velocity.setZero();
    appliedAcceleration.setZero();
    outputPosition.setZero();
    outputVelocity.setZero();
}

void Imu3DofPoseIntegrator::State::init(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity_) {
    clear();
    t = imu.t;
    initialized = true;
    exteroRotation = extero.pose.R;
    exteroPosition = extero.pose.t;
    gyro = imu.gyro;
    linAcc = imu.linAcc;
    acc = gravity_.norm() * imu.acc;
    gravity = gravity_;
    imuOrientation = quaternionMatrix(imu.quat);
    rotation = imuOrientation;
    // The transpose serves as the inverse, which needs a unit quaternion; quatAlignment · rotation
    // then gives back the pose's rotation. With a pose turned 90° and a quaternion turned 30°
    // about the same axis the alignment is 60°, so a later quaternion of 50° reads as 110° from
    // getRotation().
    quatAlignment = exteroRotation * imuOrientation.transpose();
    position = exteroPosition;
    outputPosition = exteroPosition;
}

w::PoseT Imu3DofPoseIntegrator::State::getPose() const {
    return w::PoseT(fq::Transform_<double>(getRotation(), outputPosition), t);
}

Imu3DofPoseIntegrator::Imu3DofPoseIntegrator()
    : gravity(0, 9.80665, 0), k1(kAutoK1), k2(kAutoK2), autoDynamics(true) {}

void Imu3DofPoseIntegrator::clear() {
    state.clear();
    next.clear();
}

void Imu3DofPoseIntegrator::setAdvancedDynamics(double k1_, double k2_) {
    k1 = k1_;
    k2 = k2_;
}

bool Imu3DofPoseIntegrator::acceptSample(const Imu& imu) const {
    if (!isFiniteSample(imu, true)) {
        FQ_LOG(fq::log::DEBUG) << "Imu3DofPoseIntegrator drops an IMU sample with a non-finite value";
        return false;
    }
    if (!imu.hasLinAcc || !imu.hasQuat) {
        FQ_LOG(fq::log::ERROR) << "Imu3DofPoseIntegrator need linear-acceleration and quaternion data.";
    }
    return true;
}

void Imu3DofPoseIntegrator::takeSample(const Imu& imu, double dt) {
    // Starting from a copy carries over what the sample does not supply: the initialized flag,
    // quatAlignment and the last pose.
    next = state;
    next.t = imu.t;
    next.dt = dt;
    next.gravity = gravity;
    next.gyro = imu.gyro;
    next.acc = gravity.norm() * imu.acc;
    next.linAcc = imu.linAcc;
    next.imuOrientation = quaternionMatrix(imu.quat);
    next.midVelocity = state.velocity;
    next.position.setZero();
    next.velocity.setZero();
    next.outputPosition.setZero();
    next.outputVelocity.setZero();
}

void Imu3DofPoseIntegrator::update(const Extero& extero, const Imu& imu) {
    if (!isFinitePose(extero)) {
        FQ_LOG(fq::log::DEBUG) << "Imu3DofPoseIntegrator drops a pose with a non-finite value";
        return;
    }
    if (!acceptSample(imu)) return;
    if (!state.initialized) {
        state.init(imu, extero, gravity);
        return;
    }
    const double dt = imu.t - state.t;
    if (dt < 0) FQ_LOG(fq::log::DEV) << "negative time step when update filter with IMU:  " << dt << " s";
    takeSample(imu, dt);
    // Recorded only: quatAlignment stays as init set it, so this pose does not move getRotation().
    next.exteroRotation = extero.pose.R;
    next.exteroPosition = extero.pose.t;
    if (autoDynamics) {
        k1 = kAutoK1;
        k2 = kAutoK2;
    }
    next.rotation = next.imuOrientation;
    next.appliedAcceleration = next.imuOrientation * next.linAcc;
    state = next;
}

void Imu3DofPoseIntegrator::updateImu(const Imu& imu, bool) {
    if (!acceptSample(imu)) return;
    if (!state.initialized) return;
    const double dt = imu.t - state.t;
    if (dt < 0) FQ_LOG(fq::log::DEV) << "negative time step: " << dt;
    takeSample(imu, dt);
    next.rotation = next.imuOrientation;
    // The orientation of the previous state.
    next.appliedAcceleration = state.rotation * next.linAcc;
    state = next;
}

}  // namespace fq::pfil
