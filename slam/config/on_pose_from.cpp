#include "slam/config/on_pose_from.h"

#include <array>

namespace w {

std::string on_pose_from_id_to_str(OnPoseFrom from) {
    static constexpr std::array<const char*, 22> names{
        "FromStereo",          "FromStereoF",       "FromStereoLost",     "FromIMU",
        "FromIMUF",            "FromOdo",           "FromOdoF",           "FromToF",
        "FromToFF",            "LowLatencyFromPose", "LowLatencyFromIMU", "LowLatencyFromPoseF",
        "LowLatencyFromIMUF",  "FromIMULost",       "FromIMULostStatic",  "FromLidar",
        "FromLidarF",          "FromTest",          "FromLyapunovFilter", "FromGyroFilter",
        "FromUniCycleRobot",   "FromUndef"};
    const auto index = static_cast<std::int64_t>(from);
    if (index < 0 || index >= static_cast<std::int64_t>(names.size())) return "on_pose_from_id_to_str";
    return names[static_cast<std::size_t>(index)];
}

}  // namespace w
