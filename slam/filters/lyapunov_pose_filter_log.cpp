/*
 * Turns the filter's current state into one log row, adding the step's snap, its stillness flag
 * and three orientations as Euler angles, and appends it without changing the filter.
 */
#include "slam/core/rotation.h"
#include "slam/filters/lyapunov_log.h"
#include "slam/filters/lyapunov_pose_filter.h"

namespace fq::pfil {

namespace {

// Shared by every Lyapunov pose filter of the process.
GyroOnlyOrientation& lyapunovGyroOnlyOrientation() {
    static GyroOnlyOrientation q;
    return q;
}

}  // namespace

void LyapunovPoseFilter::appendLogRow(const StepFlags& flags) const {
    const State& s = state;
    LyapunovLogRow row = lyapunovLogRowOf(s);
    row.snap = flags.snap;
    row.gravityRatio = s.gravityRatio;
    row.accGain = s.accGain;
    // Multiplying by extR gives the orientation of the pose source, so these angles compare
    // directly with the incoming poses.
    row.outputRotationEuler = w::rotation_to_euler(s.rotation * s.extR);
    row.gyroOnlyEuler = w::rotation_to_euler(lyapunovGyroOnlyOrientation().advance(s.rotation, s.dt, s.gyro - s.gyroOffset));
    row.extREuler = w::rotation_to_euler(s.extR);
    row.still = flags.stillLong ? 1 : 0;
    appendLyapunovLogRow(kLyapunovLogHeader, row);
}

}  // namespace fq::pfil
