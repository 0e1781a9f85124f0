/*
 * Carries the filter from one IMU sample to the next between poses, by dead reckoning. A step is
 * screened for finite values and a positive time step, then written over state while next keeps
 * the previous record, so S is always the past and N the present. Orientation comes first, because
 * the accelerometer is rotated with it; acceleration, velocity and position follow. The time since
 * the last pose decides how far the translation is trusted. The output position is handled last,
 * hiding position jumps by spreading them over several steps.
 */
#include "slam/core/rotation.h"
#include "slam/filters/input_checks.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/filters/vector_clamps.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace fq::pfil {

namespace {

constexpr double kLyapunovStillRate = 0.08726646259971647;  // 5°

}  // namespace

bool LyapunovPoseFilter::acceptSample(const Imu& imu) const {
    if (!imu.hasAcc || !imu.hasGyro)
        FQ_LOG(fq::log::ERROR) << "LyapunovPoseFilter need accelerometer and gyrometer data.";
    if (!isFiniteSample(imu, false)) {
        FQ_LOG(fq::log::DEBUG) << "LyapunovPoseFilter drops an IMU sample with a non-finite time, accelerometer or "
                                  "gyroscope";
        return false;
    }
    return true;
}

bool LyapunovPoseFilter::acceptTimeStep(const Imu& imu, double& dt, const char* tooShortText) const {
    dt = imu.t - state.t;
    if (dt < 0) {
        FQ_LOG(fq::log::DEBUG) << "negative time step: " << dt;
        return false;
    }
    if (dt == 0) {
        FQ_LOG(fq::log::DEBUG) << "null time step";
        return false;
    }
    if (dt < 0.0005) FQ_LOG(fq::log::DEV) << tooShortText;
    return true;
}

void LyapunovPoseFilter::loadSample(const Imu& imu, double dt) {
    next = state;
    storeSample(next, imu, dt);
}

void LyapunovPoseFilter::storeSample(State& N, const Imu& imu, double dt) const {
    N.t = imu.t;
    N.dt = dt;
    N.gravity = gravity;
    // The sample is in g, so the norm of gravity brings it to m/s²: a reading of 1 becomes
    // 9.80665.
    N.acc = imu.acc * gravity.norm();
    if (imu.accSaturated[0] || imu.accSaturated[1] || imu.accSaturated[2]) N.lastSaturationTime = imu.t;
    N.gyro = imu.gyro;
    N.temperature = lyapunov_detail::celsiusFromKelvin(imu.temperature);
}

bool LyapunovPoseFilter::stillConditions(const State& S, const State& N, const Eigen::Vector3d& exteroPosition) const {
    // The Frobenius norm of a skew matrix is √2 times the rate, so the corrected rate must stay
    // under about 3.5°/s while the raw one may reach 5°/s. A larger accelerometer offset widens
    // the tolerance on the gravity norm.
    return S.angularRateSkew.norm() < kLyapunovStillRate && N.gyro.norm() < kLyapunovStillRate &&
           S.accOffset.norm() + 0.5 > std::abs(N.acc.norm() - gravity.norm()) &&
           (exteroPosition - S.position).norm() < 0.005 && S.outputVelocity.norm() < 0.05;
}

bool LyapunovPoseFilter::shockGate(const State& S, const State& N, const Eigen::Vector3d& snap) const {
    if (!shockDetection) return false;
    for (int i = 0; i < 3; ++i)
        if (std::abs(snap[i]) > 1e6 || N.t - S.shockTime[i] < 0.2) return true;
    return false;
}

void LyapunovPoseFilter::overrideShockAxes(const State& S, State& N) {
    for (int i = 0; i < 3; ++i) {
        const double change = (N.accelerationRate[i] - S.accelerationRate[i]) / N.dt;
        if (std::abs(change) > 1e6) N.shockTime[i] = N.t;
        // A shock dated just above has age 0 and acts in this very step. With a velocity of 0.4
        // m/s and a step of 0.002 s the acceleration becomes −100 m/s², which integrates to 0.2
        // m/s.
        if (N.t - N.shockTime[i] < 0.005) N.linearAcceleration[i] = -0.5 * S.velocity[i] / N.dt;
    }
}

void LyapunovPoseFilter::updateImu(const Imu& imu, bool holdPosition) {
    // The finite check has to precede the time step check: a NaN step fails every comparison there
    // and would be accepted.
    if (!acceptSample(imu)) return;
    if (!state.initialized) return;
    double dt = 0;
    if (!acceptTimeStep(imu, dt, "**too short time step")) return;
    // The step is written over state itself, next keeping the previous one: one copy of the
    // record per step instead of two.
    next = state;
    storeSample(state, imu, dt);
    const State& S = next;
    State& N = state;

    N.accOffsetError.setZero();
    N.gyroOffsetRate.setZero();
    const Eigen::Vector3d rate = N.gyro - N.gyroOffset;
    N.angularRateSkew = w::skew_matrixd(rate);
    // The increment multiplies on the right because the rate is measured in the body frame.
    N.rotation = S.rotation * lyapunov_detail::rotationIncrement(rate, dt);

    const double elapsed = N.t - N.lastExteroTime;
    bool suspend = holdPosition;
    if (!suspend && !positionUpdatedWhenLost && elapsed > lostDelay) {
        FQ_LOG(fq::log::DEV) << "Too much time since last visual pose update, cannot integrate; need to integrate on "
                             << elapsed << " seconds";
        suspend = true;
    }
    // The rotation is already propagated at this point; position and output position keep their
    // previous values while all motion terms drop to zero.
    if (suspend) {
        N.integrationSuspended = true;
        N.acceleration.setZero();
        N.accelerationRate.setZero();
        N.jerk.setZero();
        N.linearAcceleration.setZero();
        N.appliedAcceleration.setZero();
        N.velocity.setZero();
        N.midVelocity.setZero();
        N.outputVelocity.setZero();
        return;
    }

    const bool recentInit = N.t - N.initTime < 2;
    N.staticDuration = stillConditions(S, N, S.exteroPosition) ? S.staticDuration + dt : 0;

    N.jerk = (N.acc - S.acc) / dt;
    const Eigen::Vector3d snap = (N.jerk - S.jerk) / dt;

    const bool shockActive = shockGate(S, N, snap);
    const bool saturationRecent = !shockActive && N.t - N.lastSaturationTime < 0.5;

    const Eigen::Matrix3d G = lyapunov_detail::rotationIncrement(S.gravityRotationVector, 1);

    if (elapsed > longLostDelay) {
        // This is the offset that would make the world acceleration zero. After a long loss the
        // offset drifts towards it with a time constant of 1 s, and the acceleration below still
        // uses the previous offset.
        const Eigen::Vector3d gravityConsistent =
            N.acc / S.accGain + S.gravityRatio * N.rotation.transpose() * G * gravity;
        N.accOffsetError = gravityConsistent - S.accOffset;
        N.accOffset = S.accOffset + dt * N.accOffsetError;
        clamp_vector3(N.accOffset, 1.0);
    }

    // At rest the accelerometer reads the opposite of gravity, so adding gravity back leaves only
    // the motion.
    N.acceleration = S.extR * (N.rotation * (N.acc / S.accGain - S.accOffset) + S.gravityRatio * G * gravity);
    N.accelerationRate = (N.acceleration - S.acceleration) / dt;
    N.linearAcceleration = N.acceleration;

    if (shockActive) overrideShockAxes(S, N);

    if (elapsed > lostDelay) {
        // Integrated over dt, this acceleration decays the velocity exponentially, with a time
        // constant of 0.495 s by default.
        const Eigen::Vector3d damping =
            (S.velocity / dt) * (std::exp(-dt / (0.33 * lostVelocityTimeConstant)) - 1);
        Eigen::Vector3d margin = N.linearAcceleration;
        abs_vector3(margin);
        margin = margin * lostAccelerationMarginRatio + Eigen::Vector3d::Constant(lostAccelerationMargin);
        Eigen::Vector3d delta = N.linearAcceleration - damping;
        clamp_vector3_to_bounds(delta, margin);
        // Within the margin the measured acceleration is replaced by the damping; beyond it, it
        // only moves towards the damping by the margin. At zero velocity with the defaults, 0.05
        // m/s² becomes 0, but 5 m/s² has a margin of 0.15 and stays 4.85.
        N.linearAcceleration -= delta;
        if (elapsed > longLostDelay || recentInit || saturationRecent) {
            N.integrationSuspended = true;
            // Restoring delta brings back the full acceleration, to which a critically damped
            // spring towards the anchor is added. The anchor follows the position until
            // longLostDelay, then stays fixed and bounds the drift.
            N.linearAcceleration += delta - 2 * S.velocity - (S.position - S.anchorPosition);
        }
    }

    N.appliedAcceleration = N.linearAcceleration;
    N.velocity = S.velocity + N.linearAcceleration * dt;
    N.midVelocity = S.velocity + 0.5 * N.linearAcceleration * dt;
    N.position = S.position + N.midVelocity * dt;

    if (elapsed < longLostDelay) N.anchorPosition = N.position;

    if (jumpReferenceTime < 0 || N.t - jumpReferenceTime > 0.1) {
        jumpReference = N.position;
        jumpReferenceTime = N.t;
        remainingJump.setZero();
        jumpStep.setZero();
        jumpStepsLeft = 0;
    }

    if (smoothAfterExtRChange && N.t - N.extRChangeTime < 10) {
        // The blend weight grows with the step, 0.075 at 5 ms, and is capped at 1 so that a long
        // step cannot overshoot.
        const double alpha = std::min(15 * dt, 1.0);
        N.outputVelocity = (S.outputVelocity + S.appliedAcceleration * dt) * (1 - alpha) + alpha * N.midVelocity;
        N.outputPosition = S.outputPosition + N.outputVelocity * dt;
    } else {
        N.outputVelocity = N.velocity;
        if (!smoothJumps || elapsed > lostDelay) {
            stepsBetweenJumps.clear();
            stepsBetweenJumps.push_back(0);
            remainingJump.setZero();
            N.outputPosition = N.position;
        } else {
            N.outputPosition = S.outputPosition + N.midVelocity * dt;
            // Reaching the reference time again with another position reveals a jump. The output
            // takes it off, then gets it back in equal parts over the mean interval between jumps:
            // 0.02 m with a mean of 10 returns 0.002 m per step.
            if (N.t == jumpReferenceTime) {
                N.outputJump = N.position - jumpReference;
                N.outputPosition -= N.outputJump;
                remainingJump += N.outputJump;
                const double n = stepsBetweenJumps.empty()
                                     ? 20.0
                                     : std::accumulate(stepsBetweenJumps.begin(), stepsBetweenJumps.end(), 0.0) /
                                           double(stepsBetweenJumps.size());
                stepsBetweenJumps.push_back(0);
                jumpStepsLeft = static_cast<int>(std::lround(n));
                // With n = 0 no step is handed over: the jump stays pending in remainingJump.
                jumpStep = n != 0 ? Eigen::Vector3d(remainingJump / n) : Eigen::Vector3d::Zero();
            } else if (N.t > jumpReferenceTime) {
                if (jumpStepsLeft > 0) {
                    remainingJump -= jumpStep;
                    N.outputPosition += jumpStep;
                    --jumpStepsLeft;
                }
                if (!stepsBetweenJumps.empty()) ++stepsBetweenJumps.back();
                jumpReference = N.position;
                jumpReferenceTime = N.t;
            }
        }
    }

    // During the first two seconds the output sits on the last pose, so no pending jump may be
    // carried over.
    if (recentInit) N.outputPosition = N.exteroPosition;
    if (recentInit || N.t - N.lastSaturationTime < 0.55) remainingJump.setZero();
}

}  // namespace fq::pfil
