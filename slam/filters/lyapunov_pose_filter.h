// fq::pfil::LyapunovPoseFilter, the visual-inertial observer of the fusion filters: IMU samples
// propagated into orientation, velocity and position, corrected by 6-DoF poses, with online
// learning of IMU offsets per temperature, a gravity tilt and the IMU-to-pose-source rotation.
#pragma once

#include "slam/core/transform.h"
#include "slam/filters/dynamic_calibration_storage.h"
#include "slam/filters/look_up_table.h"
#include "slam/filters/pose_filter_inputs.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace fq::pfil {

// Conventions: a gravity-aligned world with gravity (0, 9.80665, 0) along +y; accelerometer
// samples in g, temperatures in kelvin (stored in °C); times in seconds, angles in radians.
// Not thread safe: the owner serialises every call on one filter.
class LyapunovPoseFilter {
public:
    // The whole filter state: a flat record without heap members, copied at every step by the
    // replaying filter that keeps thousands of them.
    struct State {
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW

        // One shadow translation observer with gravity tilted by a fixed small angle.
        struct GravityDriftState {
            Eigen::Vector3d position = Eigen::Vector3d::Zero();
            Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
            Eigen::Vector3d accOffset = Eigen::Vector3d::Zero();
            double error = 0;
        };

        double t;
        double dt;
        double staticDuration;  // how long the device has been still, s
        double initTime;
        double lastExteroTime;
        double exteroConfidence;
        bool integrationSuspended;  // the last IMU step did not integrate the translation normally
        bool initialized;
        Eigen::Matrix3d exteroRotation;
        Eigen::Vector3d exteroPosition;
        Eigen::Vector3d gyro;  // raw, rad/s
        Eigen::Vector3d acc;   // raw, m/s²
        double temperature;    // °C
        Eigen::Vector3d gravity;
        Eigen::Matrix3d rotation;  // IMU body to gravity-aligned world
        Eigen::Matrix3d angularRateSkew;
        Eigen::Vector3d gyroOffset;
        Eigen::Vector3d gyroOffsetRate;
        int extRStepCount;
        std::array<int, 3> extRAxisCounts;
        int extRThreshold;
        Eigen::Matrix3d windowExteroRotation;
        Eigen::Matrix3d windowImuRotation;
        Eigen::Matrix4d extRNormalMatrix;
        Eigen::Matrix3d extRTarget;
        Eigen::Matrix3d extR;  // the pose source's orientation is rotation·extR
        double extRChangeTime;
        Eigen::Vector3d position;
        Eigen::Vector3d midVelocity;
        Eigen::Vector3d velocity;
        Eigen::Vector3d appliedAcceleration;
        Eigen::Vector3d acceleration;
        Eigen::Vector3d accelerationRate;
        Eigen::Vector3d linearAcceleration;
        Eigen::Vector3d accOffset;  // m/s²
        Eigen::Vector3d accOffsetError;
        double accGain;
        double lastSaturationTime;  // −∞ until an accelerometer axis saturates
        Eigen::Vector3d jerk;
        std::array<double, 3> shockTime;  // per world axis, −∞ until a shock
        double gravityRatio;
        Eigen::Vector3d outputPosition;
        Eigen::Vector3d outputVelocity;
        Eigen::Vector3d outputJump;
        Eigen::Vector3d gravityRotationVector;
        double gravityDriftError;
        std::array<GravityDriftState, 4> gravityDriftStates;  // tilts +x, −x, +z, −z
        Eigen::Vector3d anchorPosition;

        State() { clear(); }
        State(const State&) = default;
        State& operator=(const State&) = default;

        void clear();
        // clear, reloc, then initTime = t.
        void init(const Imu& imu, const Extero& extero, const LyapunovPoseFilter& filter);
        // Re-seeds orientation, position, time and temperature on the pose; velocity, offsets,
        // extR and initTime are kept.
        void reloc(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity);
        void loadDynamicCalibration(LyapunovPoseFilter& filter);
        // Exports the filter's tables and extR into its store and writes the file; a table that
        // cannot be exported is logged (WARNING) and nothing is written.
        void writeDynamicCalibration(LyapunovPoseFilter& filter) const;

        Eigen::Vector3d getAccOffset() const { return accOffset; }
        Eigen::Vector3d getGyroOffset() const { return gyroOffset; }
        Eigen::Vector3d getCorrectedAcc() const { return acc / accGain - accOffset; }
        Eigen::Vector3d getCorrectedGyro() const { return gyro - gyroOffset; }
        Eigen::Vector3d getLinearAccelerationInExteroWorldFrame() const { return linearAcceleration; }
        Eigen::Vector3d getSpeedInExteroWorldFrame() const { return outputVelocity; }
        Eigen::Vector3d getPositionInExteroWorldFrame() const { return outputPosition; }
        Eigen::Matrix3d getRotationInExteroWorldFrame() const { return rotation * extR; }
        w::PoseT getPoseInExteroWorldFrame() const;
        Eigen::Matrix3d getRotationInGravityWorldFrame() const;
    };

    using Tables = std::array<LookUpTable, 3>;  // x, y, z

    std::string deviceUuid;
    std::string directory = "./";
    Eigen::Vector3d gravity = Eigen::Vector3d(0, 9.80665, 0);
    // Observer gains; the default schedule until set.
    double kR = 10, kW = 2, kP = 141.0 / 7, kV = 6120.0 / 49, kA = 10800.0 / 49;
    State state;
    State next;  // work copy of one step; after an IMU step alone, the state before it
    Eigen::Vector3d jumpReference = Eigen::Vector3d::Zero();
    double jumpReferenceTime = -1;
    Eigen::Vector3d remainingJump = Eigen::Vector3d::Zero();
    Eigen::Vector3d jumpStep = Eigen::Vector3d::Zero();
    int jumpStepsLeft = 0;
    boost::circular_buffer<int> stepsBetweenJumps{10};  // IMU steps between the last jumps, newest last
    DynamicCalibrationStorage calibrationStorage{deviceUuid, directory};
    Tables gyroOffsetTables = makeGyroOffsetTables();  // rad/s against °C
    Tables accOffsetTables = makeAccOffsetTables();    // m/s² against °C
    double lostDelay = 0.1;
    double longLostDelay = 10;
    double lostVelocityTimeConstant = 1.5;
    double lostAccelerationMargin = 0.1;
    double lostAccelerationMarginRatio = 0.01;
    bool gainSchedule = true;
    bool staticGains = false;
    bool extRLearning = true;
    bool smoothAfterExtRChange = false;
    bool gravityDriftLearning = true;
    bool smoothJumps = true;
    bool shockDetection = false;
    bool positionUpdatedWhenLost = true;
    bool dynamicCalibration = true;

    LyapunovPoseFilter();
    // Member-wise: the tables are values, so two filters never share one.
    LyapunovPoseFilter(const LyapunovPoseFilter&) = default;
    LyapunovPoseFilter& operator=(const LyapunovPoseFilter&) = default;
    ~LyapunovPoseFilter() = default;

    // Back to the uninitialised filter: states, jump smoothing (the ring gains a 0), store and
    // fresh tables. Gains, lost parameters, flags and the device identity stay.
    void clear();
    // Gains from the response times a, b (orientation) and c, d, e (translation), in seconds.
    // The gains are stored first; a bad set then throws std::runtime_error.
    void setDynamics(double a, double b, double c, double d, double e);
    void setAdvancedDynamics(double kR, double kW, double kP, double kV, double kA);
    void setDeviceUuid(const std::string& uuid, const std::string& directory);
    // A device's learnt offsets at one temperature (°C); zeros without a file or a UUID.
    static void getStoredCalib(double temperature, Eigen::Vector3d& gyroOffset, Eigen::Vector3d& accOffset,
                               const std::string& uuid, const std::string& directory);

    // One pose with the IMU sample of its time: the first initialises, the others correct.
    void update(const Extero& extero, const Imu& imu);
    // One IMU sample between poses; holdPosition propagates the rotation alone.
    void updateImu(const Imu& imu, bool holdPosition);

    static Tables makeGyroOffsetTables();
    static Tables makeAccOffsetTables();

protected:
    void update_();

private:
    // What one correction decides besides the state: read by the learning and the log.
    struct StepFlags {
        bool stillLong = false;
        bool stillMode = false;
        bool recentInit = false;
        bool shockActive = false;
        bool saturationBoost = false;
        Eigen::Vector3d snap = Eigen::Vector3d::Zero();
        Eigen::Vector3d omega = Eigen::Vector3d::Zero();  // offset-corrected rate before the update
    };
    // Logs a sample without accelerometer or gyroscope flags; false for a non-finite time,
    // accelerometer or gyroscope (logged at DEBUG, nothing changes).
    bool acceptSample(const Imu& imu) const;
    // dt = the sample's time − state.t; false (logged at DEBUG) unless it is positive. A step under
    // 0.0005 s is logged at DEV with tooShortText and accepted.
    bool acceptTimeStep(const Imu& imu, double& dt, const char* tooShortText) const;
    // next = state with the sample's time, step, gravity, raw acc (m/s²), gyro, saturation time and
    // temperature (°C).
    void loadSample(const Imu& imu, double dt);
    // The sample's fields of loadSample written into N.
    void storeSample(State& N, const Imu& imu, double dt) const;
    // The device shows no motion between S and the sample: small corrected and raw rates, an
    // accelerometer norm near gravity, the position at the pose and a small output velocity.
    bool stillConditions(const State& S, const State& N, const Eigen::Vector3d& exteroPosition) const;
    // Shock detection on and a snap beyond 10⁶ or a shock less than 0.2 s ago on some axis.
    bool shockGate(const State& S, const State& N, const Eigen::Vector3d& snap) const;
    // Per world axis: a new shock is dated, and an axis shocked within 5 ms sheds half its velocity.
    static void overrideShockAxes(const State& S, State& N);
    void runGravityDriftHypotheses(const StepFlags& flags);
    void learnExtrinsicRotation(const StepFlags& flags);
    void appendLogRow(const StepFlags& flags) const;
};

// Internal steps of the learning, exposed so that they can be checked on their own.
namespace lyapunov_detail {

// °C from kelvin: k − 273.15, lowered by a further 128 above 85.
double celsiusFromKelvin(double kelvin);

// Exp(dt·[ω]×).
Eigen::Matrix3d rotationIncrement(const Eigen::Vector3d& omega, double dt);

// The drift correction: when n.gravityDriftError exceeds 500, moves the tilt towards the winning
// hypotheses (at most 0.1° per axis, within ±10°) and restarts the hypotheses from the main
// observer. True when it corrected.
bool correctGravityDrift(LyapunovPoseFilter::State& n);

// Mᵀ·M of one window: M·q = 0 states q1 ⊗ q = q ⊗ q2 for the sought rotation q, quaternions
// in (w, x, y, z) order; q1 the gyroscope's window rotation, q2 the pose source's.
Eigen::Matrix4d extrinsicWindowEquations(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);

// The rotation of the eigenvector of the smallest eigenvalue of the normal matrix, brought
// within 5° of the identity about the same axis.
Eigen::Matrix3d solveExtrinsicRotation(const Eigen::Matrix4d& normalMatrix);

// The progress of the extrinsic-rotation learning, counted over window closures; one per
// process is shared by every filter (thread safe).
class ExtrinsicProgress {
public:
    struct Report {
        int percent;
        std::array<int, 3> axisPercent;
        Eigen::Vector3d anglesDeg;  // Euler angles of the target, degrees
    };
    // Counts one closure; at every 20th, a report when the progress rose by 10 points since the
    // last one or first reached 100.
    std::optional<Report> windowClosed(int threshold, const std::array<int, 3>& axisCounts,
                                       const Eigen::Matrix3d& target);
    // The INFO line's text.
    static std::string text(const Report& report);
    // The progress of the last report, 0 to 1.
    double lastReported();

private:
    std::mutex mutex;
    int windowCount = 0;
    double reported = 0;
};

ExtrinsicProgress& processExtrinsicProgress();

}  // namespace lyapunov_detail

}  // namespace fq::pfil
