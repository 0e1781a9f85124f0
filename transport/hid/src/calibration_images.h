// The flash images of the calibration records as bytes: little-endian floats in field order, and
// the 156-byte stereo fisheye block (two cameras of 19 floats, then an int version).
#pragma once

#include "transport/hid/include/calibration.h"
#include "transport/hid/src/report_fields.h"

#include <array>
#include <cstdint>

namespace FqSlam::detail {

inline constexpr int kPdmImageBytes = 44;
inline constexpr int kTransformImageBytes = 48;
inline constexpr int kStereoPdmImageBytes = 184;
inline constexpr int kFisheyeBlockBytes = 156;
inline constexpr int kFisheyeCameraFloats = 19;
inline constexpr int kFisheyeVersionOffset = 152;

using StereoPdmImage = std::array<uint8_t, kStereoPdmImageBytes>;
using FisheyeBlock = std::array<uint8_t, kFisheyeBlockBytes>;

// The nearest float, as the hardware rounds; beyond the float range the largest float or an
// infinity (never the undefined conversion).
float nearestFloat(double value);

// Calls visit(float&) for every value of an image, in flash order.
template <typename F>
void forEachFloat(pdm_f& image, F&& visit) {
    visit(image.fx), visit(image.fy), visit(image.u0), visit(image.v0);
    for (float& k : image.k) {
        visit(k);
    }
    visit(image.width), visit(image.height);
}
template <typename F>
void forEachFloat(transform_f& image, F&& visit) {
    for (float& r : image.rotation) {
        visit(r);
    }
    for (float& t : image.translation) {
        visit(t);
    }
}
template <typename F>
void forEachFloat(stereo_pdm_calibration_f& image, F&& visit) {
    for (auto& element : image.calibrations) {
        for (float& t : element.extrinsic.translation) {
            visit(t);
        }
        for (float& r : element.extrinsic.rotation) {
            visit(r);
        }
        forEachFloat(element.intrinsic, visit);
    }
}

// `bytes` holds at least the image's size.
template <typename Image>
void encodeImage(const Image& image, uint8_t* bytes) {
    Image copy = image;
    int offset = 0;
    forEachFloat(copy, [&](float& v) {
        putF32At(bytes, offset, v);
        offset += 4;
    });
}
template <typename Image>
Image decodeImage(const uint8_t* bytes) {
    Image image;
    int offset = 0;
    forEachFloat(image, [&](float& v) {
        v = f32At(bytes, offset);
        offset += 4;
    });
    return image;
}

inline StereoPdmImage stereoPdmBytes(const stereo_pdm_calibration_f& image) {
    StereoPdmImage bytes{};
    encodeImage(image, bytes.data());
    return bytes;
}

// The image of a record as the device stores it: both records, each double as its nearest float.
stereo_pdm_calibration_f toStereoPdmImage(const stereo_pdm_calibration& calibration);
FisheyeBlock toFisheyeBlock(const stereo_fisheyes& calibration, int32_t version);
// The rotation floats of camera `camera` (0 or 1) of a fisheye block.
std::array<float, 9> fisheyeRotation(const FisheyeBlock& block, int camera);
// The 38 values of a block as doubles, in record order.
stereo_fisheyes fromFisheyeBlock(const FisheyeBlock& block);

}  // namespace FqSlam::detail
