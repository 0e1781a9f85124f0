// fq::pfil::Imu3DofPoseIntegrator: the device's own orientation quaternion mapped once onto the
// pose world, with the linear acceleration rotated into it; position and velocity stay zero.
#pragma once

#include "slam/core/transform.h"
#include "slam/filters/pose_filter_inputs.h"

#include <Eigen/Core>

namespace fq::pfil {

// Same calling shape as the light 3-DoF pose filter: update with a pose and a sample, updateImu
// with a sample alone. No lock: the caller serialises every call. Samples or poses with a
// non-finite value read by a step are dropped with a DEBUG line.
class Imu3DofPoseIntegrator {
public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    // Matrices column-major, vectors in m/s² or rad/s, times in seconds. Rq(q) is the matrix of
    // the quaternion q by the standard formula, q not normalised first.
    struct State {
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW

        double t;
        double dt;
        bool integrationSuspended;  // not read
        bool initialized;
        Eigen::Matrix3d exteroRotation;
        Eigen::Vector3d exteroPosition;
        Eigen::Vector3d gyro;
        Eigen::Vector3d acc;     // the sample (in g) times |gravity|
        Eigen::Vector3d linAcc;  // body frame
        Eigen::Matrix3d imuOrientation;  // Rq of the last sample's quaternion
        Eigen::Matrix3d quatAlignment;   // quaternion world → pose world, fixed by init
        Eigen::Vector3d gravity;
        Eigen::Matrix3d rotation;  // in the quaternion's world
        Eigen::Vector3d position;
        Eigen::Vector3d midVelocity;
        Eigen::Vector3d velocity;
        Eigen::Vector3d appliedAcceleration;  // linear acceleration in the quaternion's world
        Eigen::Vector3d outputPosition;
        Eigen::Vector3d outputVelocity;

        State() { clear(); }

        // Time −1, identity rotations and alignment, zero orientation matrix, zero vectors.
        void clear();
        // clear, then anchored on the pose: getRotation() equals the pose's rotation and the
        // published position is the pose's translation until the next step.
        void init(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity);

        Eigen::Vector3d getCorrectedGyro() const { return gyro; }
        Eigen::Vector3d getCorrectedAcc() const { return acc; }
        Eigen::Vector3d getLinearAccelerationInWorld() const { return rotation * linAcc; }
        // The orientation in the pose world: quatAlignment · rotation.
        Eigen::Matrix3d getRotation() const { return quatAlignment * rotation; }
        Eigen::Vector3d getPosition() const { return outputPosition; }
        Eigen::Vector3d getSpeedInWorld() const { return outputVelocity; }
        w::PoseT getPose() const;
    };

    // Gravity (0, 9.80665, 0), both records cleared, gains 10 and 100, autoDynamics on.
    Imu3DofPoseIntegrator();

    void clear();
    // Stores two gains that no step reads; a step with autoDynamics set restores 10 and 100.
    void setAdvancedDynamics(double k1, double k2);
    // The first call initialises on the pose; every later one takes the sample's quaternion as the
    // orientation and publishes zero position and velocity. A sample without its linear
    // acceleration or quaternion flag logs an ERROR line and is still used.
    void update(const Extero& extero, const Imu& imu);
    // As update without a pose; does nothing before the first update. isStatic is not read.
    void updateImu(const Imu& imu, bool isStatic);

    const State& getState() const { return state; }
    const Eigen::Vector3d& getGravity() const { return gravity; }
    double getK1() const { return k1; }
    double getK2() const { return k2; }

    // The owner may replay from an older record by assigning it here.
    State state;

private:
    // Shared by both steps: drops a non-finite sample, logs a missing flag; false to skip the step.
    bool acceptSample(const Imu& imu) const;
    // next = state with the sample's time, step, gravity copy and readings.
    void takeSample(const Imu& imu, double dt);

    Eigen::Vector3d gravity;
    double k1;
    double k2;
    State next;
    bool autoDynamics;
};

}  // namespace fq::pfil
