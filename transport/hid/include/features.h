// `FqSlam::Features`: what a device says it has (sensors, on-device functions), decoded from the
// reply to the feature request.
#pragma once

#include <cstdint>

namespace FqSlam {

// Filled from the little-endian feature word w of reply bytes 4..7 (bit 0 = bit 0 of byte 4).
struct Features {
    int32_t code = 0;            // reply byte 3
    bool edgeMode = false;       // bit 0
    bool mixedMode = false;      // bit 1
    bool stereo = false;         // bit 2
    bool rgb = false;            // bit 3
    bool rgb2 = false;           // bit 16
    bool tof = false;            // bit 4
    bool ia = false;             // bit 5
    bool sgbm = false;           // bit 6: stereo depth
    bool eyetracking = false;    // bit 10
    bool downsample = false;     // bit 11
    bool faceId = false;         // bit 12
    bool fisheyeSwitch = false;  // bit 13
    bool afRgb = false;          // bit 14
    bool sonyTofIqOnly = false;  // bit 15
    bool gps = false;            // bit 0 or bit 15
    bool gpsDistance = false;    // bit 1 or bit 15
    bool antiDistortion = false; // bit 0 or bit 16

    bool operator==(const Features&) const = default;
};
static_assert(sizeof(Features) == 24);

}  // namespace FqSlam
