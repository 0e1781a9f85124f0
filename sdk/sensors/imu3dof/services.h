// What the SDK's IMU-only 3-DoF filter takes from the SLAM library's filters: the temperature
// look-up table, the per-device ".wqcd" store, the gravity rotation and the vector clamp.
#pragma once

#include "slam/filters/dynamic_calibration_storage.h"
#include "slam/filters/look_up_table.h"
#include "slam/filters/rotation_from_gravity.h"
#include "slam/filters/vector_clamps.h"

#include <string>

namespace wq::imu3dof {

// The SDK's filter keeps its offsets in the same version-3 file, under the same name rule, as
// the library's filters: one file per device, whichever filter learnt it.
using LookUpTable = fq::pfil::LookUpTable;
using DynamicCalibrationStorage = fq::pfil::DynamicCalibrationStorage;

// Rows n × u, n, u with n = −unit(a − o) and u the unit part of e_z normal to n: body to a
// y-down world whose z axis is the horizontal part of the body z axis.
using fq::pfil::rotation_from_gravity;
// Each component into [−limit, limit], in place; a NaN component stays NaN.
using fq::pfil::clamp_vector3;

// The name under which a device keeps its calibration file. A serial of 1-64 bytes of
// [A-Za-z0-9._-] other than "." and ".." is used as it is; in any other, each byte outside that
// set becomes '_' (and "." or ".." become "_" or "__"), an empty serial gives "virtual-sn" and a
// longer one keeps its first 64 bytes. `changed` tells whether the serial had to be changed.
std::string calibrationFileId(const std::string& serial, bool* changed = nullptr);

}  // namespace wq::imu3dof
