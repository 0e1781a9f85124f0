// fq::imu3dof::DynamicCalibrationStorage and fq::imu3dof::LookUpTable: the IMU-only orientation
// filter's per-device offset store and temperature table, the pose fusion filters' own classes.
#pragma once

#include "slam/filters/dynamic_calibration_storage.h"
#include "slam/filters/look_up_table.h"

namespace fq::imu3dof {

// One "<dir>/<uuid>.wqcd" file per device, whichever filter learnt it: the same type keeps the
// same checked reader, refused file names and atomic write for both users.
using DynamicCalibrationStorage = fq::pfil::DynamicCalibrationStorage;
using LookUpTable = fq::pfil::LookUpTable;

}  // namespace fq::imu3dof
