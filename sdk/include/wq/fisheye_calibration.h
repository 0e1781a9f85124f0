// `wq::FourFisheyesCalibration`: the calibration of up to four fisheye cameras as the device keeps
// it in flash (428 bytes, little-endian), with the IMU-to-fisheye time offset.
#pragma once

#include <cstdint>
#include <cstring>

namespace wq {

// Travels as a 432-byte block whose last 4 bytes are zero. Both constructors zero every byte.
struct FourFisheyesCalibration {
    // Which intrinsic layout a camera entry carries.
    enum IntrinsicType : std::int32_t { UCM = 1, PDCM = 2, SEUCM = 3 };

    // Intrinsic values by type (index into `intrinsics`, unused values zero):
    //   UCM   0 fx, 1 fy, 2 u0, 3 v0, 4 xi, 5 width, 6 height;
    //   PDCM  0 fx, 1 fy, 2 u0, 3 v0, 4..8 distor[0..4], 9 width, 10 height;
    //   SEUCM 0 fx, 1 fy, 2 u0, 3 v0, 4 eu, 5 ev, 6 alpha, 7 beta, 8 width, 9 height.
    // Sizes are the float of the integer size.
    struct Camera {
        float rotation[9];     // the order of wq::Transform's rotation
        float translation[3];
        IntrinsicType intrinsicType;
        float intrinsics[13];

        Camera() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    };

    std::int32_t version;                // written as 1; below 1: no four-fisheye record
    std::int32_t nbCamera;               // 2 or 4
    std::int32_t imuFisheyeTimeShiftUs;  // µs
    Camera cameras[4];                   // entries beyond nbCamera are zero

    FourFisheyesCalibration() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};

static_assert(sizeof(FourFisheyesCalibration::Camera) == 104);
static_assert(sizeof(FourFisheyesCalibration) == 428);

}  // namespace wq
