// fq::pfil::Imu3DofFilter: orientation, gyroscope offset and accelerometer offset of an IMU from
// its samples alone. The gyroscope is integrated and the accelerometer pulls the tilt towards
// the measured gravity with a gain that grows with stillness; extero poses are stored and logged.
#pragma once

#include "slam/core/transform.h"
#include "slam/filters/pose_filter_inputs.h"

#include <Eigen/Core>

#include <array>
#include <string>

namespace fq::pfil {

// World frame: gravity along +y. Units: seconds, radians, rad/s, m/s², °C. Not thread-safe: one
// filter is driven from one thread. Every step hands a 77-column row to the CSV log
// "lyapunov_pose_filter.csv" (written when the CSV level admits level 4) and every step with the
// accelerometer correction writes one diagnostic line to standard error.
class Imu3DofFilter {
public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    static constexpr const char* kCalibrationFile = "3dof_dynamic_calibration.txt";

    struct State {
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW

        double t;
        double dt;
        double staticDuration;  // accelerometer norm near |g|, slow rotation, no shock or saturation
        double stillDuration;   // readings steady against the still references
        double initTime;
        bool initialized;
        Eigen::Matrix3d exteroRotation;  // logged only
        Eigen::Vector3d exteroPosition;  // logged only
        Eigen::Vector3d gyro;            // raw
        Eigen::Vector3d acc;             // raw, the sample (in g) times |gravity|
        double temperature;              // stored, not used
        Eigen::Vector3d stillReferenceGyro;
        Eigen::Vector3d stillReferenceAcc;
        Eigen::Vector3d gravity;
        Eigen::Matrix3d rotation;  // body → gravity-aligned world
        Eigen::Matrix3d angularRateSkew;  // of the corrected rate of the last corrected step
        Eigen::Vector3d gyroOffset;
        Eigen::Vector3d gyroOffsetRate;  // applied in the following step
        Eigen::Vector3d position;        // logged only
        Eigen::Vector3d midVelocity;
        Eigen::Vector3d velocity;  // of the acceleration dead-band filter
        Eigen::Vector3d appliedAcceleration;
        Eigen::Vector3d acceleration;  // IMU-derived world acceleration
        Eigen::Vector3d accelerationRate;
        Eigen::Vector3d linearAcceleration;  // equal to appliedAcceleration
        Eigen::Vector3d accOffset;
        Eigen::Vector3d accOffsetRate;
        double lastSaturationTime;  // last sample with an axis beyond 1.99 g; −∞ before one
        Eigen::Vector3d jerk;
        std::array<double, 3> shockTime;  // per world axis; −∞ before a shock
        Eigen::Vector3d outputPosition;   // stays zero
        Eigen::Vector3d outputVelocity;   // always zero
        Eigen::Vector3d gravityRotationVector;  // gravity-aligned world → extero world; not changed here

        State() { clear(); }

        void clear();
        // clear, then seeded from the sample (orientation from gravity), then loadDynamicCalibration.
        void init(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity);
        // Seeded again from the sample without clearing: position and published position zero,
        // orientation from gravity with the current accelerometer offset.
        void reloc(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity);
        // Reads the version of "3dof_dynamic_calibration.txt" in the working directory (no other
        // data): DEBUG when missing, WARNING for a version other than 1. Changes nothing.
        void loadDynamicCalibration();
        // Writes version 1 to that file; ERROR when it cannot be opened.
        void writeDynamicCalibration() const;

        Eigen::Vector3d getAccOffset() const { return accOffset; }
        Eigen::Vector3d getGyroOffset() const { return gyroOffset; }
        Eigen::Vector3d getCorrectedAcc() const { return acc - accOffset; }
        Eigen::Vector3d getCorrectedGyro() const { return gyro - gyroOffset; }
        Eigen::Vector3d getLinearAccelerationInExteroWorldFrame() const { return linearAcceleration; }
        Eigen::Vector3d getPositionInExteroWorldFrame() const { return outputPosition; }
        Eigen::Vector3d getSpeedInExteroWorldFrame() const { return outputVelocity; }
        Eigen::Matrix3d getRotationInExteroWorldFrame() const { return rotation; }
        // exp([gravityRotationVector]×)ᵀ · rotation.
        Eigen::Matrix3d getRotationInGravityWorldFrame() const;
        w::PoseT getPoseInExteroWorldFrame() const;
    };

    // Gravity (0, 9.80665, 0), both records cleared, shock detection off.
    Imu3DofFilter();

    void clear();
    // The first call initialises from the sample and returns; later calls run one step with the
    // pose stored for the log. Non-finite inputs and zero-length steps are dropped (DEBUG, DEV).
    void update(const Extero& extero, const Imu& imu);
    // One step from the sample; nothing before the first update. The flag is not read.
    void updateImu(const Imu& imu, bool flag);

    // The tilt error of the predicted orientation M against the next sample's specific force less
    // the offset b, as a body-frame rate correction (reads the previous and the next state).
    Eigen::Vector3d tilt_correction(const Eigen::Matrix3d& M, const Eigen::Vector3d& b) const;
    // Disagreement between the horizontal gyroscope rotation M and the accelerometer-derived
    // rotation between the previous and the next sample (three components), and half the gap
    // between |acc − b| and |g| (fourth).
    Eigen::Vector4d accelerometer_residual(const Eigen::Matrix3d& M, const Eigen::Vector3d& b) const;

    void setShockDetection(bool on) { shockDetection = on; }
    bool getShockDetection() const { return shockDetection; }
    const Eigen::Vector3d& getGravity() const { return gravity; }
    const State& getState() const { return state; }

    // The 77 column names of the log, comma-separated.
    static const std::string& logHeader();

    // The owner may replay from an older record by assigning it here.
    State state;

protected:
    // The estimation step shared by update and updateImu: builds next from state, then copies it.
    void update_();

    // The state being built by a step; equal to state between steps.
    State next;

private:
    // Drops non-finite samples (DEBUG) and logs missing flags (ERROR); false to skip the step.
    bool acceptSample(const Imu& imu) const;
    // The step length, or a negative value after logging it, or 0 after the "null time step" line.
    double stepLength(const Imu& imu, const char* negativeText, const char* unit) const;
    void takeSample(const Imu& imu, double dt);
    void writeLogRow(const Eigen::Vector3d& snap, bool isStatic, const Eigen::Matrix3d& Q) const;

    Eigen::Vector3d gravity;
    bool shockDetection;
};

}  // namespace fq::pfil
