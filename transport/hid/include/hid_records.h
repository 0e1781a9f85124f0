// The records the HID reader delivers to callbacks: raw reports (`hid_raw`), IMU samples (`imu`),
// on-device poses (`pose`) and device events (`event`). Plain structures, fields in wire order.
#pragma once

#include <cstdint>

namespace FqSlam {

// One input report as read. `data` holds the report (bytes beyond the report length are zero).
// Also seen from C through the flat interface (fqslam_hid.h): keep it standard-layout.
struct hid_raw {
    int64_t hostTimestamp = 0;  // host monotonic time of the read, µs
    uint8_t data[128] = {};
    bool complete = false;  // the read returned the whole report (always true when delivered)
};

// Axes already mapped to the host frame (see the decoders); device time as the device counts it.
struct imu {
    int64_t hostTimestamp = 0;  // µs
    int64_t edgeTimestamp = 0;
    float accel[3] = {};  // g
    float gyro[3] = {};
    float magneto[3] = {};
    bool calibrated = false;  // the three calibrated triples are valid; never set by the HID decoders
    float calibratedAccel[3] = {};
    float calibratedGyro[3] = {};
    float calibratedMagneto[3] = {};
    float extraAccel[3] = {};    // second acceleration triple of the 0xAB layout
    uint32_t extraData[4] = {};  // four words of the 0xAB layout, unchanged
    float temperature = -1.0f;   // kelvin; -1 when the layout carries none
    bool accelSaturated[3] = {};
};

struct pose {
    int64_t hostTimestamp = 0;  // µs
    int64_t edgeTimestamp = 0;
    int64_t reserved = 0;
    // Tracking status from the device; 64..95 are the tracking-lost states. -1 before filling.
    int32_t status = -1;
    double translation[3] = {};
    double angles[3] = {};     // radians about y, z and x, in that order
    double rotation[9] = {};   // row-major
    double quaternion[4] = {};  // x, y, z, w
    double reserved2[3] = {};
    uint8_t confidence = 0;
};

struct event {
    int64_t hostTimestamp = 0;  // µs
    int64_t edgeTimestamp = 0;
    int32_t type = 0;
    int32_t state = 0;
};

}  // namespace FqSlam
