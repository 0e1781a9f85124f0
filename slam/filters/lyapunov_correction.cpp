/*
 * Advances the filter by one pose and IMU sample. The first accepted pair only places the state;
 * each later one is loaded into next, and update_ computes next from the previous state before
 * copying it over in one assignment. Inside that step the order carries the data: gains first,
 * then orientation, acceleration, position and finally the offsets, which learn from the residual
 * the position step leaves. Extrinsic learning follows the copy because it edits state directly.
 */
#include "slam/core/rotation.h"
#include "slam/filters/input_checks.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/filters/vector_clamps.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"

#include <cmath>

namespace fq::pfil {

namespace {

constexpr double kFiveDegrees = 0.08726646259971647;

// The confidence too: it is stored in the state.
bool finitePose(const Extero& extero) { return isFinitePose(extero) && std::isfinite(extero.confidence); }

}  // namespace

void LyapunovPoseFilter::update(const Extero& extero, const Imu& imu) {
    if (!acceptSample(imu)) return;
    if (!finitePose(extero)) {
        FQ_LOG(fq::log::DEBUG) << "LyapunovPoseFilter drops a pose with a non-finite rotation, translation or "
                                  "confidence";
        return;
    }
    if (!state.initialized) {
        state.clear();
        state.reloc(imu, extero, gravity);
        state.initTime = state.t;
        if (dynamicCalibration) state.loadDynamicCalibration(*this);
        return;
    }
    double dt = 0;
    if (!acceptTimeStep(imu, dt, "*too short time step")) return;
    loadSample(imu, dt);
    next.exteroPosition = extero.pose.t;
    next.exteroRotation = extero.pose.R;
    next.exteroConfidence = extero.confidence;
    update_();
}

void LyapunovPoseFilter::update_() {
    const State& S = state;
    State& N = next;
    const double dt = N.dt;
    StepFlags flags;

    // Still test.
    N.staticDuration = stillConditions(S, N, N.exteroPosition) ? N.staticDuration + dt : 0;
    flags.stillLong = N.staticDuration > 0.2;
    flags.recentInit = N.t - N.initTime < 2;
    const double sinceExtRChange = N.t - N.extRChangeTime;

    // Gain schedule.
    double motionFactor = 1;
    if (gainSchedule) {
        // With no change recorded yet, extRChangeTime is the largest double, so sinceExtRChange is
        // hugely negative and this branch applies too.
        if (smoothAfterExtRChange && sinceExtRChange < 10) {
            setAdvancedDynamics(20, 2, 40.12, 404.8, 48);
        } else if (smoothAfterExtRChange) {
            // kW starts at 12 and decays towards 2 with a 5 s time constant: 15 s after the change
            // it is 10·e⁻¹ + 2 ≈ 5.7.
            setAdvancedDynamics(10, 10 * std::exp((sinceExtRChange - 10) / -5) + 2, 141.0 / 7, 6120.0 / 49,
                                10800.0 / 49);
        } else {
            setAdvancedDynamics(10, 2, 141.0 / 7, 6120.0 / 49, 10800.0 / 49);
        }
        if (flags.stillLong && staticGains) {
            flags.stillMode = true;
            // With these gains, kV = 0 and motionFactor = 0 take the accelerometer out of the
            // position: velocity becomes zero and position follows the pose at rate kP = 1.
            setAdvancedDynamics(2, 10, 1, 0, 1);
            motionFactor = 0;
        }
    }

    N.jerk = (N.acc - S.acc) / dt;
    flags.snap = (N.jerk - S.jerk) / dt;

    // Shock gate and saturation boost.
    flags.shockActive = shockGate(S, N, flags.snap);
    if (!flags.shockActive && N.t - N.lastSaturationTime < 0.5) {
        flags.saturationBoost = true;
        kP = 60;
        kV = 900;
        kA = 10;
        flags.stillLong = false;
    }

    // Orientation.
    const Eigen::Vector3d omega = N.gyro - N.gyroOffset;
    flags.omega = omega;
    const Eigen::Matrix3d A = N.exteroRotation * S.extR.transpose();
    const Eigen::Matrix3d predicted = S.rotation * lyapunov_detail::rotationIncrement(omega, dt);
    // The error is expressed in the world frame; S.rotation.transpose() below turns it into the
    // IMU frame, where the rate is measured and the increment is multiplied on the right.
    const Eigen::Vector3d e = w::decompose_skew(w::skew_part(A * predicted.transpose()));
    const Eigen::Vector3d correctedRate = omega + kR * S.rotation.transpose() * e;
    N.angularRateSkew = w::skew_matrixd(correctedRate);
    N.rotation = S.rotation * lyapunov_detail::rotationIncrement(correctedRate, dt);

    // Gyroscope offset.
    Eigen::Vector3d e2 = w::decompose_skew(w::skew_part(A * N.rotation.transpose()));
    clamp_vector3(e2, kFiveDegrees * dt);
    N.gyroOffsetRate = -kW * N.rotation.transpose() * e2;
    // Uses the previous step's rate, so the rate just computed first acts in the next update;
    // omega above was still formed with the offset next held before this line.
    N.gyroOffset = S.gyroOffset + dt * S.gyroOffsetRate;
    clamp_vector3(N.gyroOffset, kFiveDegrees);
    const bool tablesLearn = N.t - N.initTime > 20;
    if (tablesLearn) {
        for (int i = 0; i < 3; ++i)
            gyroOffsetTables[i].update(N.temperature, N.gyroOffset[i], 0.017453292519943295, 1);
    }

    // Acceleration.
    const Eigen::Matrix3d G = lyapunov_detail::rotationIncrement(S.gravityRotationVector, 1);
    const Eigen::Vector3d corrected = N.acc / N.accGain - S.accOffset;
    // At rest the rotated reading is the opposite of gravity, so adding the tilted gravity leaves
    // zero. The offset is the previous step's, since this step's is only found at the end.
    N.acceleration = S.extR * (N.rotation * corrected + S.gravityRatio * G * gravity);
    N.accelerationRate = (N.acceleration - S.acceleration) / dt;
    N.linearAcceleration = N.acceleration;

    if (flags.shockActive) overrideShockAxes(S, N);

    // Position and velocity: the third-order observer.
    const Eigen::Vector3d predictedPosition =
        S.position + S.velocity * dt + motionFactor * 0.5 * N.linearAcceleration * dt * dt;
    const Eigen::Vector3d eps = N.exteroPosition - predictedPosition;
    N.appliedAcceleration = N.linearAcceleration + kV * eps;
    N.velocity = motionFactor * (S.velocity + dt * N.appliedAcceleration);
    N.midVelocity = motionFactor * (S.velocity + 0.5 * dt * N.linearAcceleration) + kP * eps;
    // With motionFactor = 1 this equals predictedPosition + dt · kP · eps: at kP = 60 and dt =
    // 0.005 the position takes 30 % of the error and leaves 70 % for the offset step.
    N.position = S.position + dt * N.midVelocity;
    N.anchorPosition = N.position;

    // Output.
    if (smoothAfterExtRChange && sinceExtRChange < 10) {
        // The caps keep both weights at most 1 for long steps; at dt = 0.005 they are 0.075 and
        // 0.025.
        const double alpha = std::min(15 * dt, 1.0);
        N.outputVelocity = (1 - alpha) * (S.outputVelocity + dt * S.appliedAcceleration) + alpha * N.midVelocity;
        const double beta = std::min(5 * dt, 1.0);
        N.outputPosition = (1 - beta) * (S.outputPosition + dt * N.outputVelocity) + beta * N.exteroPosition;
    } else {
        N.outputVelocity = N.velocity;
        N.outputPosition = N.position;
    }
    if (flags.saturationBoost || flags.recentInit) N.outputPosition = N.exteroPosition;

    // Accelerometer offset.
    const Eigen::Vector3d eps2 = N.exteroPosition - N.position;
    if (flags.stillMode) {
        // Pulls the offset towards what the reading shows beyond tilted gravity; with kA = 1 and
        // dt = 0.005 it closes 0.5 % of that gap per step.
        N.accOffsetError =
            -kA * (S.accOffset - (N.acc / N.accGain + S.gravityRatio * N.rotation.transpose() * G * gravity));
        N.accOffset = S.accOffset + dt * N.accOffsetError;
        clamp_vector3(N.accOffset, 1.0);
    } else if (!flags.shockActive && kP != 0) {
        // kP = 0 (only reachable through setAdvancedDynamics with the schedule off) would divide
        // by zero: the offsets then keep their values.
        N.accOffsetError = -kA * (Eigen::Matrix3d::Identity() + w::skew_matrixd(omega) / kP) *
                           N.rotation.transpose() * S.extR.transpose() * eps2;
        N.accOffset = S.accOffset + dt * N.accOffsetError;
        clamp_vector3(N.accOffset, 1.0);
        // Sums the largest component per step without dt, the same measure that each gravity
        // hypothesis accumulates, so the two can be compared.
        N.gravityDriftError = S.gravityDriftError + N.accOffsetError.cwiseAbs().maxCoeff();
    }
    if (tablesLearn) {
        for (int i = 0; i < 3; ++i) accOffsetTables[i].update(N.temperature, N.accOffset[i], 0.5, 1);
    }

    if (gravityDriftLearning) runGravityDriftHypotheses(flags);

    // Copies the whole record, so a field not written during this step takes whatever next already
    // held; the hypotheses above must run before it because they read the old state.
    state = next;
    state.lastExteroTime = state.t;

    learnExtrinsicRotation(flags);

    if (fq::log::priv::csvSaveSingleton().csv_level.load(std::memory_order_relaxed) >= fq::log::VERBOSE)
        appendLogRow(flags);
}

}  // namespace fq::pfil
