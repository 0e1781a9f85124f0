// Finiteness tests of the pose filters' inputs: one NaN taken into a filter's state stays there
// for good, so the filters drop such samples and poses before they touch the state.
#pragma once

#include "slam/filters/pose_filter_inputs.h"

#include <cmath>

namespace fq::pfil {

// The time, accelerometer and gyroscope; with withDeviceOrientation also the linear acceleration
// and the quaternion.
inline bool isFiniteSample(const Imu& imu, bool withDeviceOrientation) {
    if (!std::isfinite(imu.t) || !imu.acc.allFinite() || !imu.gyro.allFinite()) return false;
    return !withDeviceOrientation || (imu.linAcc.allFinite() && imu.quat.coeffs().allFinite());
}

// The pose's rotation and translation (its time is not read by the filters).
inline bool isFinitePose(const Extero& extero) { return extero.pose.R.allFinite() && extero.pose.t.allFinite(); }

}  // namespace fq::pfil
