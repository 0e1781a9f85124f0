// Core input records of the SLAM loop that the scheduler queues besides IMU samples and frames:
// the wheel-odometry sample OdoData and the lidar scan LidarData, with the lidar conversion.
#pragma once

#include "slam/input/slam_records.h"

#include <array>
#include <vector>

// One wheel-odometry sample.
struct OdoData {
    std::array<double, 2> velocity{};  // planar: along z, then along x of the odometry frame
    double yaw_rate = 0.0;
    double time = -1.0;  // seconds
    double further = 0.0;
};

// One lidar scan. The three sequences hold one value per beam each and always have the same
// length; copies are deep. The lidar handler gives the words their meaning.
struct LidarData {
    std::array<std::vector<double>, 3> values;
    std::array<double, 8> words{};
    std::array<float, 2> floats{};  // the scheduler orders scans by floats[0]
};

// A scan the conversion can read: n >= 0, and three arrays when n > 0.
bool is_readable(const FqSlamLidar& scan);

// The scan with its n values of each array copied; words and floats taken over. An unreadable
// scan gives empty sequences.
LidarData slam_to_core(const FqSlamLidar& scan);
