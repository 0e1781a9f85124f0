// The CSV logs of the SLAM main loop: "profiling.csv" (step durations), "vslam.csv" (one pose
// per output frame) and "imu_details.csv" (one row per processed IMU sample).
#pragma once

#include "slam/config/imu_data.h"
#include "slam/config/transform.h"

namespace w::loop_logs {

// The process-wide CSV level (a fq::log::Level; 0 when CSV output is off).
int csv_level();
// The system clock in seconds, microsecond resolution.
double system_time_s();

// Written when the CSV level is at least 5: (elapsed time, timestamp, key, dt).
void profiling(double timestamp, const char* key, double dt);
// Written when the CSV level is at least 3.
void vslam(const w::PoseT& pose, double confidence);
// Written when the CSV level is at least 6; callback_time_s is the system clock when the handler
// began the sample.
void imu_details(const ImuData& sample, double callback_time_s);

}  // namespace w::loop_logs
