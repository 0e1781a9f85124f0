// The rows of the filters' "vio_before_*" CSV traces: wall-clock seconds since 1970 at microsecond
// resolution, the pose time twice, the translation and the rotation as a unit quaternion.
#pragma once

#include "slam/core/transform.h"
#include "slam/impl/log/csv_log.h"

#include <Eigen/Geometry>

#include <chrono>
#include <string>

namespace fq::pfil {

inline constexpr const char* kVioTraceHeader = "t_log_system,t_data_driver,t_data_device,x,y,z,qx,qy,qz,qw";

// Registers the file at level 4 (the header at its first registration) and appends one row.
inline void appendVioTraceRow(const std::string& file, const w::PoseT& pose) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    const Eigen::Quaterniond q(pose.R);
    fq::log::csv_init(file, kVioTraceHeader);
    fq::log::csv_append(file, static_cast<double>(us.count()) * 1e-6, pose.time, pose.time, pose.t, q.normalized());
}

}  // namespace fq::pfil
