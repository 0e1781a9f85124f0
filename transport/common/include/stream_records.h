// The records in which the VSC channel (and, for colour frames, the UVC channel) hands its streams
// to callbacks: colour, ToF, stereo depth, eye tracking, thermal, audio and raw ToF frames.
#pragma once

#include "transport/common/include/byte_buffer.h"

#include <cstdint>

namespace FqSlam {

// Every record is created by one producer, handed out by shared pointer and not changed afterwards.
// hostTimestamp: µs of the host's monotonic clock when the payload was processed; deviceTimestamp:
// the device's own time (a 32-bit device time zero-extended, or a 64-bit one, per payload kind);
// data: a copy of the payload bytes owned by the record, dataSize bytes long.

struct rgb {
    enum Codec : int32_t {
        YUYV = 0,     // 2 bytes per pixel
        YUV420p = 1,  // 1.5 bytes per pixel
        JPEG = 2,
        UNCHECKED = 3,  // accepted without a size check
    };
    uint32_t source = 0;  // 0 the colour stream and UVC frames, 1 colour frames of the ToF payload kind
    int64_t hostTimestamp = 0;
    uint64_t deviceTimestamp = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    ByteBuffer data;
    uint32_t dataSize = 0;
    Codec codec = YUYV;
};

struct tof {
    uint32_t kind = 0;  // content 0..5 (0 depth, 2 IR, ...)
    int64_t hostTimestamp = 0;
    uint64_t deviceTimestamp = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    ByteBuffer data;
    uint32_t dataSize = 0;
};

struct stereo_depth {
    int64_t hostTimestamp = 0;
    uint64_t deviceTimestamp = 0;  // the 32-bit device time
    uint32_t height = 0;
    uint32_t width = 0;
    ByteBuffer data;
    uint32_t dataSize = 0;
    uint32_t kind = 0;  // 0 disparity, 1 depth, 2 point cloud
};

struct eyetracking {
    int64_t hostTimestamp = 0;
    uint64_t deviceTimestamp = 0;  // the 32-bit device time
    uint32_t height = 0;
    uint32_t width = 0;
    ByteBuffer data;
    uint32_t dataSize = 0;  // width × height
};

struct thermal {
    int64_t hostTimestamp = 0;
    uint64_t deviceTimestamp = 0;  // the 64-bit device time
    uint64_t reserved64 = 0;       // not filled by the VSC channel
    uint32_t height = 0;
    uint32_t width = 0;
    ByteBuffer data;
    uint32_t dataSize = 0;
    uint32_t reserved32 = 0;
};

struct audio {
    int64_t hostTimestamp = 0;
    uint64_t deviceTimestamp = 0;  // the 32-bit device time
    ByteBuffer data;
    uint32_t dataSize = 0;
};

// A raw frame of the ToF sensor, read by the ToF processing step.
struct sony_tof {
    int64_t hostTimestamp = 0;
    ByteBuffer data;  // the payload from its byte 16
    uint32_t dataSize = 0;
};

}  // namespace FqSlam
