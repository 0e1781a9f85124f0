// The IMU sample of the SLAM loop: rates in rad/s, specific force in g, times in SLAM seconds.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <type_traits>

struct ImuData {
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();   // angular rate, rad/s
    Eigen::Vector3d accel = Eigen::Vector3d::Zero();  // specific force, g
    Eigen::Vector3d magn = Eigen::Vector3d::Zero();
    double extra3[3] = {0, 0, 0};  // carried along, not interpreted by the loop
    double extra4[4] = {0, 0, 0, 0};
    std::uint8_t flags[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double time = -1.0;          // seconds on the SLAM clock
    double arrival_time = -1.0;  // when the sample reached the host
    double loop_time = -1.0;     // when it was handed to the SLAM loop
    float temperature = -1.0f;
};
// Copies are member-wise. Eigen's fixed vectors declare their own copy constructor, so the record
// is not formally trivially copyable, though every member is plain bytes.
static_assert(std::is_standard_layout_v<ImuData> && std::is_nothrow_move_assignable_v<ImuData>);
