// Records of the SLAM session interface that the input side passes through: the colour image,
// the odometry and lidar samples of the application, and the device-layer packet types.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

// Device-layer packets: the SLAM library only passes shared pointers to them along.
namespace fqslam {
struct imu;
struct edge;
struct stereo_depth;
// The device's calibration block; the input interface's default answer is an empty one.
struct calibration {};
}  // namespace fqslam

// Frame rate setting of a ToF camera; the values are the device layer's.
enum FqSlamTofFramerate : int;

// One colour image. Times in microseconds; the scheduler orders images by host_time_us.
struct FqSlamRGB {
    std::int64_t host_time_us = 0;
    std::int64_t device_time_us = 0;
    std::int64_t driver_time_us = 0;
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::shared_ptr<const std::uint8_t> data;
    std::int64_t data_size = 0;  // bytes
    std::int32_t codec = 0;
};

// The public pose record: translation (x, y, z), then the rotation's nine entries row by row.
struct FqSlamTransform {
    std::array<float, 3> translation{};
    std::array<float, 9> rotation{};
};
static_assert(sizeof(FqSlamTransform) == 48);

// One wheel-odometry sample of the application, in the field order of the core OdoData:
// planar velocity (two components), yaw rate, time in seconds, one further value.
struct FqSlamOdo {
    std::array<double, 2> velocity{};
    double yaw_rate = 0.0;
    double time = -1.0;
    double further = 0.0;
};

// One lidar scan of the application: n values per beam in each of three caller-owned arrays,
// eight words and two floats whose meaning is the lidar producer's.
struct FqSlamLidar {
    std::int32_t n = 0;
    std::array<const double*, 3> data{};
    std::array<double, 8> words{};
    std::array<float, 2> floats{};
};
