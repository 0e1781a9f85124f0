/*
 * Tracks a device's orientation from gyroscope and accelerometer: the rate is integrated, the tilt
 * pulled towards gravity, and a damped velocity and position are kept beside it. The first sample
 * that comes with a pose seeds the state; updateImu drops samples until then. Afterwards a sample
 * is checked, its step measured, and state copied into next with the new readings. update_ then
 * reads the old values from state, writes the new ones to next and copies next back, so a field it
 * leaves alone carries over. The pose is stored with the state but does not steer the orientation.
 */
#include "slam/filters/imu3dof_filter.h"

#include "slam/core/rotation.h"
#include "slam/filters/input_checks.h"
#include "slam/filters/lyapunov_log.h"
#include "slam/filters/rotation_from_gravity.h"
#include "slam/filters/vector_clamps.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace fq::pfil {

namespace {

// Angular rates in rad/s.
constexpr double kLowRotation = 0.08726646259971647;   // 5°/s
constexpr double kStillRate = 0.03490658503988659;     // 2°/s
constexpr double kStillChange = 0.02617993877991494;   // 1.5°/s
// Bounds the correction added to the gyro rate, not the angle: at a step of 0.01 s it turns a
// component by at most 0.005°.
constexpr double kTiltRateLimit = 0.008726646259971648;  // 0.5°/s
constexpr double kGyroOffsetLimit = 0.05235987755982988;  // 3°/s

// The gyroscope-only orientation of the 3-DoF filters' log, one for every such filter of the
// process and apart from the Lyapunov filter's.
GyroOnlyOrientation& gyroOnlyOrientation() {
    static GyroOnlyOrientation q;
    return q;
}

// Largest component, not the norm, so thresholds hold per axis: 1.9°/s on all three axes passes a
// 2°/s test although the norm is about 3.3°/s. On a skew matrix it gives the largest component of
// the underlying vector.
template <typename Derived>
double maxAbs(const Eigen::MatrixBase<Derived>& m) {
    return m.cwiseAbs().maxCoeff();
}

// Takes a rotation vector in rad, hence the callers' dt * rate.
Eigen::Matrix3d expOf(const Eigen::Vector3d& v) { return w::rotation_exp(w::skew_matrixd(v)); }

}  // namespace

void Imu3DofFilter::State::clear() {
    t = -1;
    dt = 0;
    staticDuration = 0;
    stillDuration = 0;
    initTime = 0;
    initialized = false;
    exteroRotation.setIdentity();
    exteroPosition.setZero();
    gyro.setZero();
    acc.setZero();
    temperature = -100;
    stillReferenceGyro.setZero();
    stillReferenceAcc.setZero();
    gravity.setZero();
    rotation.setIdentity();
    angularRateSkew.setZero();
    gyroOffset.setZero();
    gyroOffsetRate.setZero();
    position.setZero();
    midVelocity.setZero();
    velocity.setZero();
    appliedAcceleration.setZero();
    acceleration.setZero();
    accelerationRate.setZero();
    linearAcceleration.setZero();
    accOffset.setZero();
    accOffsetRate.setZero();
    // Neither a saturation nor a shock yet: a clock that starts at 0 gets no hold-off at its start.
    lastSaturationTime = -std::numeric_limits<double>::infinity();
    jerk.setZero();
    shockTime.fill(-std::numeric_limits<double>::infinity());
    outputPosition.setZero();
    outputVelocity.setZero();
    gravityRotationVector.setZero();
}

// Levels the rotation from one sample and restarts the timers. Offsets, velocity and the hold-off
// times are left as they are, so a full restart needs clear first. The pose argument is ignored:
// the heading does not come from it.
void Imu3DofFilter::State::reloc(const Imu& imu, const Extero&, const Eigen::Vector3d& gravity_) {
    t = imu.t;
    initTime = imu.t;
    staticDuration = 0;
    stillDuration = 0;
    initialized = true;
    exteroRotation.setIdentity();
    exteroPosition.setZero();
    gravity = gravity_;
    gyro = imu.gyro;
    acc = gravity_.norm() * imu.acc;
    position.setZero();
    outputPosition.setZero();
    // Must follow the scaling of acc to m/s², since accOffset is subtracted in the same unit.
    rotation = rotation_from_gravity(acc, accOffset);
}

// clear has to precede reloc: reloc levels with the accOffset it finds and sets initialized, which
// clear would undo.
void Imu3DofFilter::State::init(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity_) {
    clear();
    reloc(imu, extero, gravity_);
    dt = 0;
    loadDynamicCalibration();
}

void Imu3DofFilter::State::loadDynamicCalibration() {
    std::ifstream in(kCalibrationFile);
    if (!in) {
        FQ_LOG(fq::log::DEBUG) << "No dynamic calibration file found.";
        return;
    }
    // The classic locale keeps the process's global locale from changing how the number is parsed;
    // the writer does the same.
    in.imbue(std::locale::classic());
    int version = 0;
    if (!(in >> version)) {
        // Nothing readable as a version: a file of another kind.
        FQ_LOG(fq::log::WARNING) << "Unknown dynamic calibration file version : unreadable";
        return;
    }
    if (version == 1) {
        FQ_LOG(fq::log::DEBUG) << "Dynamic calibration loaded from disk.";
    } else {
        FQ_LOG(fq::log::WARNING) << "Unknown dynamic calibration file version : " << version;
    }
}

void Imu3DofFilter::State::writeDynamicCalibration() const {
    std::ofstream out(kCalibrationFile, std::ios::trunc);
    if (!out) {
        FQ_LOG(fq::log::ERROR) << "Cannot open dynamic calibration file.";
        return;
    }
    out.imbue(std::locale::classic());
    out << 1 << '\n';
    // Output is buffered, so without the flush a failed write would not yet show in the stream
    // state tested next.
    out.flush();
    if (!out) {
        FQ_LOG(fq::log::ERROR) << "Cannot open dynamic calibration file.";
        return;
    }
    FQ_LOG(fq::log::DEBUG) << "Dynamic calibration saved to disk.";
}

// The transpose is the inverse of a rotation. With a zero gravityRotationVector, as clear leaves
// it, the result is rotation itself.
Eigen::Matrix3d Imu3DofFilter::State::getRotationInGravityWorldFrame() const {
    return expOf(gravityRotationVector).transpose() * rotation;
}

// Carries outputPosition, not the position integrated in update_.
w::PoseT Imu3DofFilter::State::getPoseInExteroWorldFrame() const {
    return w::PoseT(fq::Transform_<double>(rotation, outputPosition), t);
}

// World y points down, so gravity is +y. tilt_correction takes e_y as down and the saturation test
// reads g.y(), so gravity must stay on that axis. With shockDetection false, update_ never enters
// its shock branches.
Imu3DofFilter::Imu3DofFilter() : gravity(0, 9.80665, 0), shockDetection(false) {}

// Resets initialized as well, so the next call of update seeds again. gravity and shockDetection
// are kept.
void Imu3DofFilter::clear() {
    state.clear();
    next.clear();
}

// A NaN or infinity let through here would be integrated into the state and stay there.
bool Imu3DofFilter::acceptSample(const Imu& imu) const {
    if (!isFiniteSample(imu, false)) {
        FQ_LOG(fq::log::DEBUG) << "Imu3DofFilter drops an IMU sample with a non-finite time, accelerometer or gyroscope";
        return false;
    }
    if (!imu.hasAcc || !imu.hasGyro) {
        FQ_LOG(fq::log::ERROR) << "Imu3DofFilter need accelerometer and gyrometer data.";
    }
    return true;
}

// Seconds since the stored state. Callers must return on 0 before takeSample, because update_
// divides by the step.
double Imu3DofFilter::stepLength(const Imu& imu, const char* negativeText, const char* unit) const {
    const double dt = imu.t - state.t;
    if (dt < 0) FQ_LOG(fq::log::DEV) << negativeText << dt << unit;
    // Jerk and rates divide by the step: a zero step would leave NaN in the state for good.
    if (dt == 0) FQ_LOG(fq::log::DEV) << "null time step";
    return dt;
}

void Imu3DofFilter::takeSample(const Imu& imu, double dt) {
    // The whole record is copied first, so offsets, rates, references and hold-off times start
    // from their previous values; update_ relies on this when it skips a branch.
    next = state;
    next.t = imu.t;
    next.dt = dt;
    next.gravity = gravity;
    next.acc = gravity.norm() * imu.acc;
    next.gyro = imu.gyro;
    // Kelvin to °C: 300 becomes 26.85.
    next.temperature = imu.temperature - 273.15;
}

// The seeding sample takes no step: it only fixes the starting tilt and time.
void Imu3DofFilter::update(const Extero& extero, const Imu& imu) {
    if (!isFinitePose(extero)) {
        FQ_LOG(fq::log::DEBUG) << "Imu3DofFilter drops a pose with a non-finite rotation or translation";
        return;
    }
    if (!acceptSample(imu)) return;
    if (!state.initialized) {
        state.init(imu, extero, gravity);
        return;
    }
    const double dt = stepLength(imu, "negative time step when update filter with IMU:  ", " s");
    if (dt == 0) return;
    takeSample(imu, dt);
    next.exteroPosition = extero.pose.t;
    next.exteroRotation = extero.pose.R;
    update_();
}

void Imu3DofFilter::updateImu(const Imu& imu, bool) {
    if (!acceptSample(imu)) return;
    if (!state.initialized) return;
    const double dt = stepLength(imu, "negative time step: ", "");
    if (dt == 0) return;
    takeSample(imu, dt);
    update_();
}

Eigen::Vector4d Imu3DofFilter::accelerometer_residual(const Eigen::Matrix3d& M, const Eigen::Vector3d& b) const {
    const Eigen::Matrix3d G1 = rotation_from_gravity(state.acc, b);
    const Eigen::Matrix3d G2 = rotation_from_gravity(next.acc, b);
    // G1 enters twice, as the filter's law has it.
    const Eigen::Matrix3d P = (G1 * M).transpose() * (G1.transpose() * G2);
    return Eigen::Vector4d(0.5 * (P(1, 2) - P(2, 1)), 0.5 * (P(2, 0) - P(0, 2)), 0.5 * (P(0, 1) - P(1, 0)),
                           0.5 * std::abs((next.acc - b).norm() - gravity.norm()));
}

// Returns the rotation error that brings the measured down direction onto world y, in the body
// axes of the previous state. Its size is at most the sine of the tilt.
Eigen::Vector3d Imu3DofFilter::tilt_correction(const Eigen::Matrix3d& M, const Eigen::Vector3d& b) const {
    const Eigen::Vector3d d = next.acc - b;
    const double dn = d.norm();
    // At rest the accelerometer reads the upward reaction to gravity, so down is its negative. A
    // zero reading stays zero and gives no correction.
    const Eigen::Vector3d n = dn > 0 ? Eigen::Vector3d(-d / dn) : Eigen::Vector3d(-d);
    const Eigen::Vector3d m = M * n;  // the measured down direction in the world
    const Eigen::Vector3d w(-m.z(), 0, m.x());  // m × e_y
    const Eigen::Vector3d z = M.col(2);
    // q is horizontal and perpendicular to the body z axis, so c is the unit vector perpendicular
    // to both. Removing c from w leaves only turns about z and q. With z vertical, q and c are
    // zero and w passes unchanged.
    Eigen::Vector3d q(z.z(), 0, -z.x());
    const double horizontal = z.x() * z.x() + z.z() * z.z();
    if (horizontal > 0) q /= std::sqrt(horizontal);
    Eigen::Vector3d c = z.cross(q);
    const double cc = c.squaredNorm();
    if (cc > 0) c /= std::sqrt(cc);
    Eigen::Vector3d p = w - c.dot(w) * c;
    if (m.y() < 0) p = p.dot(z) * z;  // predicted down pointing up
    return state.rotation.transpose() * p;
}

void Imu3DofFilter::update_() {
    const State& S = state;
    State& N = next;
    const double dt = N.dt;
    const Eigen::Vector3d& g = gravity;

    // Jerk and snap.
    N.jerk = (N.acc - S.acc) / dt;
    // Second difference of the acceleration, in m/s⁴. From rest, a jump of 25 m/s² within one
    // 0.005 s step gives a jerk of 5000 and a snap of 1e6, just at the shock limit.
    const Eigen::Vector3d snap = (N.jerk - S.jerk) / dt;

    bool shock = false;
    if (shockDetection) {
        shock = maxAbs(snap) > 1e6;
        // A shock recorded on one axis holds the flag for all of them for 0.2 s.
        for (int i = 0; i < 3; ++i) shock = shock || N.t - S.shockTime[std::size_t(i)] < 0.2;
    }

    if (maxAbs(N.acc) > 1.99 * g.y() && !shock) N.lastSaturationTime = N.t;
    // The last saturation keeps counting for 0.5 s after the reading returns to range.
    const bool saturated = N.t - N.lastSaturationTime < 0.5;

    // Motion flags.
    const bool lowRotation = maxAbs(S.angularRateSkew) < kLowRotation && maxAbs(N.gyro) < kLowRotation;
    const bool accNormOk = std::abs(N.acc.norm() - g.norm()) < 0.5;
    // An interruption drops the time to zero, so isStatic needs more than 0.2 s without a break.
    N.staticDuration = accNormOk && lowRotation && !shock && !saturated ? S.staticDuration + dt : 0;
    const bool isStatic = N.staticDuration > 0.2;
    const bool linAccSmall = accNormOk && maxAbs(S.linearAcceleration) < 0.5;
    if (maxAbs(N.gyro) < kStillRate && linAccSmall && !shock && !saturated) {
        // The references belong to the start of the period, not to the previous sample, so a slow
        // drift also ends it. A drift beyond the limits starts a new period from this sample,
        // whose step is counted at once.
        if (N.stillDuration == 0) {
            N.stillReferenceGyro = N.gyro;
            N.stillReferenceAcc = N.acc;
        } else if (maxAbs(N.gyro - N.stillReferenceGyro) > kStillChange || maxAbs(N.acc - N.stillReferenceAcc) > 0.3) {
            N.stillReferenceGyro = N.gyro;
            N.stillReferenceAcc = N.acc;
            N.stillDuration = 0;
        }
        N.stillDuration += dt;
    } else {
        N.stillDuration = 0;
    }
    const bool still = N.stillDuration > 0.5;
    const bool noAcc = maxAbs(N.acc) < 0.5;
    const bool recentInit = N.t - N.initTime < 2;

    // Predicted orientation, with the previous offset.
    const Eigen::Vector3d wc = N.gyro - N.gyroOffset;
    const Eigen::Matrix3d Rpred = S.rotation * expOf(dt * wc);

    // The accelerometer gives no usable down direction here, so the gyro alone turns the state.
    // Both offsets, their rates and angularRateSkew keep their previous values.
    if (noAcc || shock || saturated) {
        N.rotation = Rpred;
    } else {
        // Orientation: the tilt correction, weighted by stillness and bounded to 0.5°/s.
        double kR = 0.001;
        if (accNormOk) kR = 0.1;
        if (isStatic) kR = 0.5;
        if (still) kR = 1.0;
        Eigen::Vector3d correction = kR * tilt_correction(Rpred, S.accOffset);
        const Eigen::Vector3d corrected = wc + clamp_vector3(correction, kTiltRateLimit);
        N.angularRateSkew = w::skew_matrixd(corrected);
        // Starts again from S.rotation, not Rpred, which already contains this step's gyro turn.
        N.rotation = S.rotation * expOf(dt * corrected);

        // Gyroscope offset: a first-order law bounded to 3°/s. Its rate is driven by the corrected
        // rate, so the offset settles where that rate is zero, on the gyroscope's own reading.
        Eigen::Vector3d offset = S.gyroOffset + dt * S.gyroOffsetRate;
        N.gyroOffset = clamp_vector3(offset, kGyroOffsetLimit);
        // The gains are inverse time constants: 0.2 follows the gyro reading in about 5 s, 0.005
        // in about 200 s. The rate found here is applied by the next corrected step; a zero gain
        // then holds the offset.
        double kb = 0;
        if (lowRotation) kb = 0.0005;
        if (isStatic) kb = 0.005;
        if (still) kb = 0.2;
        N.gyroOffsetRate = kb * wc;

        // Accelerometer offset: a gradient step on the residual, by central differences.
        const Eigen::Matrix3d Rv = Rpred.transpose() * Eigen::Vector3d(1, 0, 1).asDiagonal() * Rpred;
        const Eigen::Matrix3d Mh = expOf(dt * (Rv * wc));
        const Eigen::Vector3d& b = S.accOffset;
        const Eigen::Vector4d r = accelerometer_residual(Mh, b);
        for (int j = 0; j < 3; ++j) {
            const Eigen::Vector3d h = 0.0001 * Eigen::Vector3d::Unit(j);
            const Eigen::Vector4d J = (accelerometer_residual(Mh, b + h) - accelerometer_residual(Mh, b - h)) / 0.0002;
            // Minus the gradient of half the squared residual, so accOffset moves downhill.
            N.accOffsetRate[j] = -J.dot(r);
        }
        N.accOffset = b + dt * N.accOffsetRate;
        const double before = r.norm();
        // Computed for the printed line only; the new offset is kept whether or not the residual
        // fell.
        const double after = accelerometer_residual(Mh, N.accOffset).norm();
        // Formed apart and written in one call: filters on other threads write the same stream, and
        // the matrix format changes a stream's width and fill while it prints.
        std::ostringstream line;
        // Takes over the stream's own format, so the text looks as if printed to it directly.
        line.flags(std::cerr.flags());
        line.precision(std::cerr.precision());
        line << "     " << N.accOffset.transpose() << "     " << before << " >? " << after << "  "
             << (before > after ? 1 : 0) << '\n';
        const std::string text = line.str();
        std::cerr.write(text.data(), std::streamsize(text.size()));
    }

    // World acceleration through the dead-band velocity filter.
    const Eigen::Vector3d a = N.rotation * (N.acc - S.accOffset) + expOf(S.gravityRotationVector) * g;
    N.acceleration = a;
    N.accelerationRate = (a - S.acceleration) / dt;
    Eigen::Vector3d J = a;
    if (shock) {
        const Eigen::Vector3d s = (N.accelerationRate - S.accelerationRate) / dt;
        for (int i = 0; i < 3; ++i) {
            if (std::abs(s[i]) > 1e6) N.shockTime[std::size_t(i)] = N.t;
            // Asks for the acceleration that would remove half the velocity in this step; the dead
            // band below then takes its share.
            if (std::abs(s[i]) > 1e6 || N.t - N.shockTime[std::size_t(i)] < 0.005) J[i] = -0.5 * S.velocity[i] / dt;
        }
    }
    // Inside the bound, u cancels J and the velocity decays with a 0.3 s time constant. Outside,
    // only the bound is taken off: from zero velocity, J = 0.2 gives a bound of 0.31 and u = 0,
    // while J = 2 gives 0.4 and u = 1.6.
    Eigen::Vector3d c = J + (S.velocity / dt) * (1 - std::exp(-dt / 0.3));
    Eigen::Vector3d absJ = J;
    const Eigen::Vector3d bound = abs_vector3(absJ) * 0.05 + Eigen::Vector3d::Constant(0.3);
    clamp_vector3_to_bounds(c, bound);
    Eigen::Vector3d u = J - c;
    // Further decay with a 1 s time constant for a slow device under plain gravity.
    if (accNormOk && S.velocity.norm() < 0.05) u += (S.velocity / dt) * (std::exp(-dt) - 1);
    N.midVelocity = S.velocity + 0.5 * u * dt;
    N.position = S.position + N.midVelocity * dt;
    N.velocity = S.velocity + u * dt;
    N.appliedAcceleration = u;
    N.linearAcceleration = u;

    N.outputVelocity.setZero();
    N.outputPosition = saturated || recentInit ? S.outputPosition : Eigen::Vector3d::Zero();

    // S refers to state, so this copy must come after the last use of the old values.
    state = next;

    // Integrates the offset-corrected gyro for comparison in the log. It runs before writeLogRow
    // can return early, so no step is missed while logging is off.
    const Eigen::Matrix3d Q = gyroOnlyOrientation().advance(state.rotation, state.dt, state.gyro - state.gyroOffset);
    writeLogRow(snap, isStatic, Q);
}

// The column order must match what appendLyapunovLogRow writes.
const std::string& Imu3DofFilter::logHeader() {
    static const std::string header = kLyapunovLogHeader +
                                      ",extero_std_dev_x,extero_std_dev_y,extero_std_dev_z,x_shifted,y_shifted,z_shifted";
    return header;
}

void Imu3DofFilter::writeLogRow(const Eigen::Vector3d& snap, bool isStatic, const Eigen::Matrix3d& Q) const {
    // With the CSV facility off the writer does nothing with the row: it is not built.
    if (fq::log::priv::csvSaveSingleton().csv_level.load(std::memory_order_relaxed) <= 0) return;
    const State& s = state;
    LyapunovLogRow row = lyapunovLogRowOf(s);
    row.snap = snap;
    row.outputRotationEuler = row.rotationEuler;
    row.gyroOnlyEuler = w::rotation_to_euler(Q);
    // Takes the 0.2 s static flag, not the 0.5 s still one.
    row.still = isStatic ? 1 : 0;
    // Gravity ratio and gain 1, the other columns of the 71 zero; then the extero standard
    // deviation (zero) and the shifted extero position.
    appendLyapunovLogRow(logHeader(), row, Eigen::Vector3d::Zero().eval(), s.exteroPosition);
}

}  // namespace fq::pfil
