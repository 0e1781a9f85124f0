// w::OnPoseFrom: the origin of a pose published by the SLAM loop or a fusion filter, with its
// text form.
#pragma once

#include <cstdint>
#include <string>

namespace w {

// A plain enumeration held in 32 bits, so both w::FromStereo and w::OnPoseFrom::FromStereo name
// a value and the public API can convert it by number.
enum OnPoseFrom : std::int32_t {
    FromStereo = 0,
    FromStereoF = 1,
    FromStereoLost = 2,
    FromIMU = 3,
    FromIMUF = 4,
    FromOdo = 5,
    FromOdoF = 6,
    FromToF = 7,
    FromToFF = 8,
    LowLatencyFromPose = 9,
    LowLatencyFromIMU = 10,
    LowLatencyFromPoseF = 11,
    LowLatencyFromIMUF = 12,
    FromIMULost = 13,
    FromIMULostStatic = 14,
    FromLidar = 15,
    FromLidarF = 16,
    FromTest = 17,
    FromLyapunovFilter = 18,
    FromGyroFilter = 19,
    FromUniCycleRobot = 20,
    FromUndef = 21,
};

// The enumerator's own name ("FromStereo" ... "FromUndef"); "on_pose_from_id_to_str" for any
// other value.
std::string on_pose_from_id_to_str(OnPoseFrom from);

}  // namespace w
