#include "slam/config/rotation.h"
#include "slam/filters/lyapunov_log.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/impl/misc/clock.h"

namespace fq::pfil {

namespace {

// Shared by every Lyapunov pose filter of the process.
GyroOnlyOrientation& gyroOnlyOrientation() {
    static GyroOnlyOrientation q;
    return q;
}

}  // namespace

void LyapunovPoseFilter::appendLogRow(const StepFlags& flags) const {
    const State& s = state;
    LyapunovLogRow row;
    row.driversTime = s.t;
    row.hostTime = w::elapsed_time();
    row.exteroPosition = s.exteroPosition;
    row.exteroEuler = w::rotation_to_euler(s.exteroRotation);
    row.acc = s.acc;
    row.snap = flags.snap;
    row.gyro = s.gyro;
    row.position = s.position;
    row.outputPosition = s.outputPosition;
    row.midVelocity = s.midVelocity;
    row.velocity = s.velocity;
    row.outputVelocity = s.outputVelocity;
    row.appliedAcceleration = s.appliedAcceleration;
    row.linearAcceleration = s.linearAcceleration;
    row.accOffset = s.accOffset;
    row.gravityRatio = s.gravityRatio;
    row.accGain = s.accGain;
    row.rotationEuler = w::rotation_to_euler(s.rotation);
    row.outputRotationEuler = w::rotation_to_euler(s.rotation * s.extR);
    row.gyroOnlyEuler = w::rotation_to_euler(gyroOnlyOrientation().advance(s.rotation, s.dt, s.gyro - s.gyroOffset));
    row.correctedRate = w::decompose_skew(s.angularRateSkew);
    row.gyroOffset = s.gyroOffset;
    row.extREuler = w::rotation_to_euler(s.extR);
    row.still = flags.stillLong ? 1 : 0;
    appendLyapunovLogRow(kLyapunovLogHeader, row);
}

}  // namespace fq::pfil
