// The stereo frame packet that the UVC and VSC channels fill: camera images by position, their
// keypoints, the device-data block as received, and the block's frame number, time and 3-D points.
#pragma once

#include "transport/common/include/byte_buffer.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace FqSlam {

// Pixel count of one camera image of a stereo frame.
enum ResolutionMode : int32_t {
    RESOLUTION_NONE = 0,
    RESOLUTION_640x400 = 256000,
    RESOLUTION_640x480 = 307200,
    RESOLUTION_1280x720 = 921600,
    RESOLUTION_1280x800 = 1024000,
};

// One keypoint as the device sends it: pixel column and row in the full camera image, then the
// 32 descriptor bytes. 36 bytes, no padding.
struct point_data {
    uint16_t x = 0;
    uint16_t y = 0;
    std::array<uint8_t, 32> descriptor{};
};
static_assert(sizeof(point_data) == 36, "point_data is the device's 36-byte keypoint");

// The block's 3-D points (its 32-bit floats widened) and their identifiers, in the same order.
struct Slam3dPoints {
    std::vector<std::array<double, 3>> points;
    std::vector<uint64_t> ids;
};

// One camera image: 8-bit grey pixels row by row (empty for an image that carries only keypoints).
struct stereo_image {
    ByteBuffer data;
    uint32_t size = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    std::vector<point_data> keypoints;
    // Keypoint coordinates count in 1/32 pixel. Only the VSC channel sets it, from the block.
    bool subpixel = false;
};

// One stereo frame.
struct stereo {
    // The camera's position: 0 and 1 for the first pair, 3 and 2 for the second pair of a
    // four-camera device.
    using Position = int32_t;

    uint64_t hostTimestamp = 0;  // µs of the host's monotonic clock at reception
    // µs of the device clock from the block; -1 when the block holds none, 0 when no block was read.
    int64_t edgeTimestamp = 0;
    std::map<Position, stereo_image> images;
    ByteBuffer data;  // the device-data block as received; may be empty
    uint32_t dataSize = 0;
    std::shared_ptr<Slam3dPoints> points;  // empty when the block holds none
    // From the block; -1 when the block holds none, 0 when no block was read.
    int64_t frameNumber = 0;
    bool timestampValid = false;  // the block gave both a frame number and a device time
};

}  // namespace FqSlam
