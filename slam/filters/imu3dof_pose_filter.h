// fq::pfil::Imu3DofPoseFilter, the light pose observer: rotation increments from the device's own
// orientation quaternion corrected towards 6-DoF poses, and a per-axis third-order translation
// observer driven by the device's gravity-free linear acceleration; with an optional online
// calibration of the rotation between the quaternion's frame and the pose source's world.
#pragma once

#include "slam/core/transform.h"
#include "slam/filters/pose_filter_inputs.h"

#include <Eigen/Core>

#include <array>
#include <limits>

namespace fq::pfil {

// World with gravity (0, 9.80665, 0) along +y; accelerometer samples in g, times in seconds.
// Samples need hasLinAcc and hasQuat. Not thread safe: the owner serialises every call.
class Imu3DofPoseFilter {
public:
    // The whole filter state: a flat record without heap members, copied at every step by the
    // replaying filter that keeps thousands of them.
    struct State {
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW

        double t;
        double dt;
        bool integrationSuspended;  // IMU steps keep the translation; the calibration window restarts
        bool initialized;
        Eigen::Matrix3d exteroRotation;
        Eigen::Vector3d exteroPosition;
        Eigen::Vector3d gyro;    // rad/s, body frame
        Eigen::Vector3d acc;     // m/s²
        Eigen::Vector3d linAcc;  // body frame, gravity removed
        Eigen::Matrix3d imuOrientation;  // quatAlignment·Rq(quat)
        Eigen::Matrix3d previousImuOrientation;
        Eigen::Matrix3d quatAlignment;  // quaternion world to pose world
        Eigen::Vector3d gravity;
        Eigen::Matrix3d rotation;  // body to gravity-aligned world
        Eigen::Matrix3d angularRateSkew;
        // Online calibration.
        int windowSteps;
        std::array<int, 3> axisCounts;
        int requiredAxisCount;
        Eigen::Matrix3d windowStartExteroRotation;
        Eigen::Matrix3d windowImuRotation;
        Eigen::Matrix4d calibrationNormalMatrix;
        Eigen::Matrix3d learnedExtR;
        Eigen::Matrix3d extR;  // the pose source's orientation is rotation·extR
        double extRChangeTime;
        // Translation observer.
        Eigen::Vector3d position;
        Eigen::Vector3d midVelocity;
        Eigen::Vector3d velocity;
        Eigen::Vector3d appliedAcceleration;
        Eigen::Vector3d accOffset;  // of linAcc, each component within [-1, 1]
        Eigen::Vector3d accOffsetRate;
        double shockTime;  // −∞ while no shock was seen
        Eigen::Vector3d outputPosition;
        Eigen::Vector3d outputVelocity;

        State() { clear(); }
        State(const State&) = default;
        State& operator=(const State&) = default;

        void clear();
        // clear, reloc, loadDynamicCalibration.
        void init(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity);
        // Anchors orientation, quaternion alignment and position on the pose; the rest is kept.
        void reloc(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity);
        // Reads requiredAxisCount and learnedExtR from "dynamic_calibration.txt" in the working
        // directory; anything but a well-formed file changes nothing.
        void loadDynamicCalibration();

        Eigen::Vector3d getCorrectedGyro() const { return gyro; }
        Eigen::Vector3d getCorrectedAcc() const { return linAcc - accOffset; }
        Eigen::Vector3d getLinearAccelerationInExteroWorldFrame() const { return rotation * (linAcc - accOffset); }
        Eigen::Matrix3d getRotationInGravityWorldFrame() const { return rotation; }
        Eigen::Matrix3d getRotationInExteroWorldFrame() const { return rotation * extR; }
        Eigen::Vector3d getPositionInExteroWorldFrame() const { return outputPosition; }
        Eigen::Vector3d getSpeedInExteroWorldFrame() const { return outputVelocity; }
        w::PoseT getPoseInExteroWorldFrame() const;
        // The learnt offset is not reported through these two.
        Eigen::Vector3d getAccOffset() const { return Eigen::Vector3d::Zero(); }
        Eigen::Vector3d getGyroOffset() const { return Eigen::Vector3d::Zero(); }
    };

    Eigen::Vector3d gravity = Eigen::Vector3d(0, 9.80665, 0);
    // Attitude gains k1, k2 and translation gains k3, k4, k5; the default schedule until set.
    double k1 = 10, k2 = 2, k3 = 141.0 / 7, k4 = 6120.0 / 49, k5 = 10800.0 / 49;
    State state;
    bool autoDynamics = true;        // every correction chooses its own gains (with the shock gains)
    bool onlineCalibration = false;  // learn extR from windows of 50 corrections

    Imu3DofPoseFilter();

    // Clears the state; gains, gravity and the two flags stay.
    void clear();
    // Gains from the response times a, b (attitude) and c, d, e (translation), in seconds. The
    // gains are stored first; a bad set then throws std::runtime_error.
    void setDynamics(double a, double b, double c, double d, double e);
    void setAdvancedDynamics(double k1, double k2, double k3, double k4, double k5);

    // One sample paired with a pose: the first initialises, the others correct.
    void update(Extero extero, Imu imu);
    // One sample alone; isStatic holds the position and zeroes the velocity.
    void updateImu(Imu imu, bool isStatic);

private:
    // The data check, the finiteness check and the time step; false when the step is skipped.
    bool acceptSample(const Imu& imu, bool needInitialized, double& dt, const char* negativeText,
                      const char* negativeUnit) const;
    void correct(const Extero& extero, const Imu& imu, double dt);
    // The sample's fields of the state and the step's orientation, rate and rotation; the
    // previous orientation becomes previousImuOrientation.
    void storeStep(const Imu& imu, double dt, const Eigen::Matrix3d& imuOrientation, const Eigen::Vector3d& omega,
                   const Eigen::Matrix3d& rotation);
    void calibrationStep(const Eigen::Vector3d& omega);
};

namespace imu3dof_pose_detail {

// Number of calibration windows closed by every light filter of the process.
int windowRestarts();

}  // namespace imu3dof_pose_detail

}  // namespace fq::pfil
