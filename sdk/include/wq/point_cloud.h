// The SDK's point-cloud record (ToF and stereo-depth streams) and its PCD file writer.
// Points are x, y, z in the camera frame of the producing stream.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace wq {

struct PointCloud {
    // Host time in seconds and device time in microseconds of the source image; +∞ and the
    // smallest int64 until a producer fills them.
    double hostTimestamp = std::numeric_limits<double>::infinity();
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    std::vector<std::array<float, 3>> points;
};

// Writes the points as an ASCII PCD v0.7 file with `precision` significant digits (always "."
// as decimal point), creating missing parent directories. With filter, points whose z is above
// 8000 are left out (z equal to 8000 or NaN is kept). False, with an error line, when the path is
// empty, the cloud is null or empty, or the directory or the file cannot be created or written.
bool savePointCloudToPcd(const std::string& path, const std::shared_ptr<PointCloud>& cloud, int precision,
                         bool filter);

}  // namespace wq
