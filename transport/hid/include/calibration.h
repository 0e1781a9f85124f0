// The calibration records a device stores in its flash (camera extrinsics and intrinsics, stereo
// pairs, fisheye and IMU blocks), their single-precision flash images, conversions and printers.
#pragma once

#include "transport/hid/include/transform.h"

#include <cstdint>
#include <iosfwd>

namespace FqSlam {

// Polynomial distortion model: focal lengths, principal point, five distortion coefficients and
// the image size (pixels, held as doubles).
struct pdm {
    double fx = 0;
    double fy = 0;
    double u0 = 0;
    double v0 = 0;
    double k[5] = {};
    double width = 0;
    double height = 0;
};

// Unified camera model.
struct unified {
    double fx = 0;
    double fy = 0;
    double u0 = 0;
    double v0 = 0;
    double xi = 0;
    double width = 0;
    double height = 0;
};

// One camera (the ToF camera, the display, one eye or one fisheye of a pair).
struct pdm_calibration {
    transform extrinsic;
    pdm intrinsic;
};

// Two cameras (or eyes): first, then second.
struct stereo_pdm_calibration {
    pdm_calibration calibrations[2];
};

// The colour camera: one extrinsic, and an intrinsic per resolution.
struct rgb_calibration {
    transform extrinsic;
    pdm intrinsic1080;  // 1920x1080
    pdm intrinsic720;   // 1280x720
    pdm intrinsic480;   // 640x480
};

struct unified_calibration {
    transform extrinsic;
    unified intrinsic;
};

// The two fisheye cameras; on the device they travel with a format version (an int).
struct stereo_fisheyes {
    unified_calibration calibrations[2];
};

// IMU biases: values 0..2 the gyroscope offset, 14..16 the accelerometer offset, axis order.
struct imu_bias {
    double values[17] = {};
};

// ---- single-precision flash images (little-endian floats on the device) ----------------------

struct pdm_f {
    float fx = 0;
    float fy = 0;
    float u0 = 0;
    float v0 = 0;
    float k[5] = {};
    float width = 0;
    float height = 0;
};

// Rotation first (row by row), then translation.
struct transform_f {
    float rotation[9] = {};
    float translation[3] = {};
};

// The 184-byte image of flash parameters 17 and 18.
struct stereo_pdm_calibration_f {
    // Translation first, then the rotation row by row.
    struct transform_tr_f {
        float translation[3] = {};
        float rotation[9] = {};
    };
    struct element {
        transform_tr_f extrinsic;
        pdm_f intrinsic;
    };
    element calibrations[2];
};

static_assert(sizeof(pdm_calibration) == 23 * sizeof(double));
static_assert(sizeof(rgb_calibration) == 45 * sizeof(double));
static_assert(sizeof(stereo_fisheyes) == 38 * sizeof(double));
static_assert(sizeof(pdm_f) == 44 && sizeof(transform_f) == 48 && sizeof(stereo_pdm_calibration_f) == 184);

// Each double to the nearest float (beyond the float range: an infinity), in field order.
void double_to_float(pdm_f& out, const pdm& in);
void double_to_float(transform_f& out, const transform& in);
void double_to_float(stereo_pdm_calibration_f::transform_tr_f& out, const transform& in);
void float_to_double(pdm& out, const pdm_f& in);
void float_to_double(transform& out, const transform_f& in);
void float_to_double(transform& out, const stereo_pdm_calibration_f::transform_tr_f& in);

// Fixed-point values of the device with N fractional bits, centred on half a step:
// (v - 0.5) * 2^-N. qToDouble<14>(16384) is 0.99996948..., not 1.
template <int N>
double qToDouble(int v);
// The same in single precision; v is widened to int, then to float, before the subtraction.
template <int N>
float qToFloat(short v);
extern template double qToDouble<14>(int);
extern template float qToFloat<7>(short);

// Byte-for-byte equality over every value: a NaN equals the same NaN, and 0.0 differs from -0.0.
bool operator==(const pdm_calibration& a, const pdm_calibration& b);
bool operator==(const rgb_calibration& a, const rgb_calibration& b);
bool operator==(const stereo_fisheyes& a, const stereo_fisheyes& b);

// Tabled texts with the stream's number formatting; no line end after the last item unless the
// record's text is a whole block (stereo_pdm_calibration, imu_bias).
std::ostream& operator<<(std::ostream& out, const transform& value);
std::ostream& operator<<(std::ostream& out, const quaternion& value);
std::ostream& operator<<(std::ostream& out, const pdm& value);
std::ostream& operator<<(std::ostream& out, const unified& value);
std::ostream& operator<<(std::ostream& out, const pdm_calibration& value);
std::ostream& operator<<(std::ostream& out, const unified_calibration& value);
std::ostream& operator<<(std::ostream& out, const stereo_pdm_calibration& value);
std::ostream& operator<<(std::ostream& out, const rgb_calibration& value);
std::ostream& operator<<(std::ostream& out, const stereo_fisheyes& value);
std::ostream& operator<<(std::ostream& out, const imu_bias& value);
std::ostream& operator<<(std::ostream& out, const stereo_pdm_calibration_f& value);

}  // namespace FqSlam
