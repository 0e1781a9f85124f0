// The CSV logs of the SLAM main loop: "vslam.csv" (one pose per output frame) and
// "imu_details.csv" (one row per processed IMU sample).
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

namespace w::loop_logs {

// Written when the CSV level is at least 3.
void vslam(const w::PoseT& pose, double confidence);
// Written when the CSV level is at least 6; callback_time_s is the system clock when the handler
// began the sample.
void imu_details(const ImuData& sample, double callback_time_s);

}  // namespace w::loop_logs
