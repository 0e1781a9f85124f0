/*
 * Manages what surrounds the correction step: resetting and placing the state, moving learned
 * calibration between the six offset tables and the store, and choosing observer gains. A fresh
 * start runs clear, reloc and then the calibration load, which needs the time and temperature
 * reloc sets. The tables belong to the filter while accOffset and the extrinsic target belong to
 * the state, so loading fills both and writing gathers from both.
 */
#include "slam/filters/lyapunov_pose_filter.h"

#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"

#include <cmath>
#include <exception>
#include <iomanip>
#include <limits>
#include <stdexcept>

namespace fq::pfil {

namespace {

// min() is the smallest positive normal double, not the most negative one; lastExteroTime holds it
// from clear until reloc.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();

// The store's control-point lists into the six tables.
void importStore(const DynamicCalibrationStorage& store, LyapunovPoseFilter::Tables& gyroTables,
                 LyapunovPoseFilter::Tables& accTables) {
    DynamicCalibrationStorage::Points x, y, z;
    store.getGyroOffset(x, y, z);
    gyroTables[0].importTable(x);
    gyroTables[1].importTable(y);
    gyroTables[2].importTable(z);
    store.getAccOffset(x, y, z);
    accTables[0].importTable(x);
    accTables[1].importTable(y);
    accTables[2].importTable(z);
}

}  // namespace

namespace lyapunov_detail {

double celsiusFromKelvin(double kelvin) {
    double celsius = kelvin - 273.15;
    // A reading above 85 is taken as 128 too high: 373.15 K gives 100, then −28; 350 K gives 76.85
    // and stays.
    if (celsius > 85) celsius -= 128;
    return celsius;
}

// w::rotation_exp(skew(v)) written out: the same 2⁻⁵² under the root, [v]×² as v vᵀ − |v|² I, and
// for the angles of one IMU step (below 0.02 rad) the Taylor series of sin θ / θ and
// (1 − cos θ) / θ² in place of the sines (the first left-out terms are below 2⁻⁵²).
Eigen::Matrix3d rotationIncrement(const Eigen::Vector3d& omega, double dt) {
    const Eigen::Vector3d v = dt * omega;
    const double n2 = v.squaredNorm();
    const double t2 = n2 + 2.220446049250313e-16;
    double A, B;
    if (t2 < 4e-4) {
        A = 1.0 - t2 * (1.0 / 6.0 - t2 * (1.0 / 120.0 - t2 * (1.0 / 5040.0 - t2 * (1.0 / 362880.0))));
        B = 0.5 - t2 * (1.0 / 24.0 - t2 * (1.0 / 720.0 - t2 * (1.0 / 40320.0 - t2 * (1.0 / 3628800.0))));
    } else {
        const double theta = std::sqrt(t2);
        A = w::sinc(theta);
        // ½·sinc²(θ/2) equals (1 − cos θ)/θ² without subtracting two nearly equal numbers at small
        // angles.
        const double h = w::sinc(theta * 0.5);
        B = 0.5 * h * h;
    }
    Eigen::Matrix3d R = B * (v * v.transpose());
    R.diagonal().array() += 1.0 - B * n2;
    R(1, 0) += A * v.z();
    R(0, 1) -= A * v.z();
    R(0, 2) += A * v.y();
    R(2, 0) -= A * v.y();
    R(2, 1) += A * v.x();
    R(1, 2) -= A * v.x();
    return R;
}

}  // namespace lyapunov_detail

void LyapunovPoseFilter::State::clear() {
    t = -1;
    dt = 0;
    staticDuration = 0;
    initTime = 0;
    lastExteroTime = kSmallestNormal;
    exteroConfidence = 0;
    integrationSuspended = false;
    initialized = false;
    exteroRotation.setIdentity();
    exteroPosition.setZero();
    gyro.setZero();
    acc.setZero();
    // Lies below the tables' grid of 0 to 80 °C, so a lookup before the first sample returns the
    // default value.
    temperature = -100;
    gravity.setZero();
    rotation.setIdentity();
    angularRateSkew.setZero();
    gyroOffset.setZero();
    gyroOffsetRate.setZero();
    extRStepCount = 0;
    extRAxisCounts = {0, 0, 0};
    extRThreshold = 50;
    windowExteroRotation.setIdentity();
    windowImuRotation.setIdentity();
    extRNormalMatrix.setZero();
    extRTarget.setIdentity();
    extR.setIdentity();
    extRChangeTime = std::numeric_limits<double>::max();
    position.setZero();
    midVelocity.setZero();
    velocity.setZero();
    appliedAcceleration.setZero();
    acceleration.setZero();
    accelerationRate.setZero();
    linearAcceleration.setZero();
    accOffset.setZero();
    accOffsetError.setZero();
    accGain = 1;
    // Neither a saturation nor a shock yet: a clock that starts at 0 gets no hold-off at its start.
    lastSaturationTime = -std::numeric_limits<double>::infinity();
    jerk.setZero();
    shockTime.fill(-std::numeric_limits<double>::infinity());
    gravityRatio = 1;
    outputPosition.setZero();
    outputVelocity.setZero();
    outputJump.setZero();
    gravityRotationVector.setZero();
    gravityDriftError = 0;
    gravityDriftStates.fill(GravityDriftState{});
    anchorPosition.setZero();
}

void LyapunovPoseFilter::State::init(const Imu& imu, const Extero& extero, const LyapunovPoseFilter& filter) {
    clear();
    reloc(imu, extero, filter.gravity);
    initTime = t;
}

// Places the state on a pose without forgetting what was learned: velocity, offsets, extR and
// initTime are untouched, so a fresh start calls clear first, as init does.
void LyapunovPoseFilter::State::reloc(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity_) {
    if (fq::log::is_enabled(fq::log::DEBUG)) {
        FQ_LOG(fq::log::DEBUG) << "Fusion filter reloc at : " << std::setprecision(12) << imu.t;
    }
    t = imu.t;
    staticDuration = 0;
    lastExteroTime = imu.t;
    exteroConfidence = extero.confidence;
    integrationSuspended = false;
    initialized = true;
    gravity = gravity_;
    gyro = imu.gyro;
    // Chosen so that rotation · extR gives back the pose's rotation, the product
    // getPoseInExteroWorldFrame returns.
    exteroRotation = rotation = extero.pose.R * extR.transpose();
    // The reading is in multiples of gravity: 1 becomes 9.81 when the gravity vector has that
    // length.
    acc = imu.acc * gravity_.norm();
    exteroPosition = position = outputPosition = extero.pose.t;
    temperature = lyapunov_detail::celsiusFromKelvin(imu.temperature);
    outputJump.setZero();
}

void LyapunovPoseFilter::State::loadDynamicCalibration(LyapunovPoseFilter& filter) {
    DynamicCalibrationStorage& store = filter.calibrationStorage;
    store.reload();  // a missing or unreadable file leaves the store empty; the store logs why
    importStore(store, filter.gyroOffsetTables, filter.accOffsetTables);
    for (int i = 0; i < 3; ++i) accOffset[i] = filter.accOffsetTables[i].get(temperature);

    int tag = -1;
    Eigen::Matrix3d stored = Eigen::Matrix3d::Identity();
    store.getExtR(tag, stored);
    // Tag −1: no rotation was ever solved for this device. Keeping the threshold at 50 avoids
    // solving from a single window, whose normal matrix leaves the rotation undetermined.
    if (tag != -1) {
        extRThreshold = tag;
        extRTarget = stored;
        // Eleven seconds ago puts the next update past the 10 s smoothing phase, with the decaying
        // kW starting near 10·e^(−0.2) + 2 ≈ 10.2.
        if (extRTarget != Eigen::Matrix3d::Identity()) extRChangeTime = t - 11;
    }
    gravityRotationVector.setZero();
}

void LyapunovPoseFilter::State::writeDynamicCalibration(LyapunovPoseFilter& filter) const {
    DynamicCalibrationStorage& store = filter.calibrationStorage;
    try {
        std::array<DynamicCalibrationStorage::Points, 3> gyroPoints, accPoints;
        // All six tables are exported before the first set call, so an export that throws leaves
        // the store's contents unchanged.
        for (int i = 0; i < 3; ++i) {
            gyroPoints[i] = filter.gyroOffsetTables[i].exportTable(16);
            accPoints[i] = filter.accOffsetTables[i].exportTable(16);
        }
        store.setGyroOffset(gyroPoints[0], gyroPoints[1], gyroPoints[2]);
        store.setAccOffset(accPoints[0], accPoints[1], accPoints[2]);
    } catch (const std::exception& error) {
        FQ_LOG(fq::log::WARNING) << "LyapunovPoseFilter cannot export its offset tables, calibration not written: "
                                 << error.what();
        return;
    }
    store.setExtR(extRThreshold, extR);
    store.write();  // the store logs its own failures
}

w::PoseT LyapunovPoseFilter::State::getPoseInExteroWorldFrame() const {
    return w::PoseT(fq::Transform_<double>(rotation * extR, outputPosition), t);
}

Eigen::Matrix3d LyapunovPoseFilter::State::getRotationInGravityWorldFrame() const {
    // The transpose undoes the learned tilt that update_ applies to gravity.
    return w::rotation_exp(w::skew_matrixd(gravityRotationVector)).transpose() * rotation * extR;
}

LyapunovPoseFilter::Tables LyapunovPoseFilter::makeGyroOffsetTables() {
    // 161 cells of 0.5 cover 0 to 80 °C. In degrees the bounds are ±5, the same limit update_ puts
    // on the offset, with an initial deviation of 0.1 and a floor of 0.001.
    const LookUpTable x(0, 0.5, 161, 0, -0.08726646259971647, 0.08726646259971647, 0.0017453292519943296,
                        0.000017453292519943296);
    return {x, x, x};
}

LyapunovPoseFilter::Tables LyapunovPoseFilter::makeAccOffsetTables() {
    const LookUpTable x(0, 0.5, 161, 0, -0.5, 0.5, 0.1, 0.001);
    return {x, x, x};
}

LyapunovPoseFilter::LyapunovPoseFilter() { clear(); }

void LyapunovPoseFilter::clear() {
    state.clear();
    next.clear();
    jumpReference.setZero();
    jumpReferenceTime = -1;
    remainingJump.setZero();
    jumpStep.setZero();
    jumpStepsLeft = 0;
    stepsBetweenJumps.push_back(0);
    calibrationStorage.clear();
    gyroOffsetTables = makeGyroOffsetTables();
    accOffsetTables = makeAccOffsetTables();
}

// Places the poles of the error dynamics at −3 over each argument: a = 1, b = 6 give kR = 3.5 and
// kW = 1.5, and s² + 3.5s + 1.5 = (s + 3)(s + 0.5). c, d and e do the same for the cubic with kP,
// kV and kA.
void LyapunovPoseFilter::setDynamics(double a, double b, double c, double d, double e) {
    kW = 9 / (a * b);
    kR = 3 * (a + b) / (a * b);
    const double l = c * d * e;
    kV = 9 * (c + d + e) / l;
    kP = 3 * (c * e + c * d + d * e) / l;
    kA = 27 / l;
    if (b <= 5 * a || e <= 5 * c || e <= 5 * d) throw std::runtime_error("LyapunovPoseFilter: bad config (#1)");
    if (kR <= 0 || kW <= 0 || kP <= 0 || kV <= 0 || kA <= 0)
        throw std::runtime_error("LyapunovPoseFilter: bad config (#2)");
    // Routh–Hurwitz condition for s³ + kP·s² + kV·s + kA: with positive gains it is stable only if
    // kP·kV exceeds kA.
    if (kA >= kV * kP) throw std::runtime_error("LyapunovPoseFilter: bad config (#3)");
}

// Sets the gains unchecked, zeros included, as the still mode needs kV = 0. With gainSchedule on,
// update_ replaces them at each step.
void LyapunovPoseFilter::setAdvancedDynamics(double kR_, double kW_, double kP_, double kV_, double kA_) {
    kR = kR_;
    kW = kW_;
    kP = kP_;
    kV = kV_;
    kA = kA_;
}

void LyapunovPoseFilter::setDeviceUuid(const std::string& uuid, const std::string& directory_) {
    deviceUuid = uuid;
    directory = directory_;
    calibrationStorage.setDirectory(directory_);
    calibrationStorage.setDeviceUUID(uuid);
}

// Works on its own store and tables, so a running filter keeps its state. A temperature outside 0
// to 80 °C gives zero offsets, the tables' default.
void LyapunovPoseFilter::getStoredCalib(double temperature, Eigen::Vector3d& gyroOffset, Eigen::Vector3d& accOffset,
                                        const std::string& uuid, const std::string& directory) {
    DynamicCalibrationStorage store(uuid, directory);
    Tables gyroTables = makeGyroOffsetTables();
    Tables accTables = makeAccOffsetTables();
    store.reload();
    importStore(store, gyroTables, accTables);
    for (int i = 0; i < 3; ++i) {
        gyroOffset[i] = gyroTables[i].get(temperature);
        accOffset[i] = accTables[i].get(temperature);
    }
}

}  // namespace fq::pfil
