// fq::Pose, the pose record the SLAM library hands to applications (rotation row-major), and its
// conversion to the core's timestamped pose.
#pragma once

#include "slam/config/array.h"
#include "slam/config/transform.h"

#include <cstdint>

namespace fq {

struct Pose {
    enum PoseFrom : std::int32_t {
        FromStereo = 0,
        FromLyapunov = 1,
        FromGyroFilter = 2,
        FromRobotFilter = 3,
        FromUndefined = 4,
    };

    PoseFrom source = FromUndefined;
    std::int32_t tracking_state = 2;  // 1 tracking, 0 not tracking, 2 not set
    double timestamp = -1.0;          // host time, seconds
    std::int32_t confidence = 0;      // 0 to 100
    Array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};  // row by row
    Array<double, 3> translation{};                         // metres
    std::int32_t inlier_count = 0;
    std::int32_t extra_inlier_count = 0;
    bool localized = false;
    bool localized_on_map = false;
    Array<double, 3> linear_velocity{};       // m/s
    Array<double, 3> angular_velocity{};      // rad/s
    Array<double, 3> linear_acceleration{};   // m/s²
    Array<double, 3> angular_acceleration{};  // rad/s²
    double prediction = 0.0;                  // seconds predicted beyond the source state
};

// Rotation, translation and timestamp only.
w::PoseT api_to_core(const Pose& pose);

}  // namespace fq
