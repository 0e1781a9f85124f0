// The polynomial-distortion intrinsics as a device's flash records hold them (doubles, the image
// size among them) and as the SDK's calibration records hold them.
#pragma once

#include <wq/camera_model.h>

#include "transport/hid/include/calibration.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace wq::detail {

// A size stored as a double in flash, truncated; 0 when it is not a number an int holds.
inline int sizeFromFlash(double value) {
    return std::isfinite(value) && value > INT_MIN && value < INT_MAX ? static_cast<int>(value) : 0;
}

inline PolynomialDistortionCameraModel modelOf(const FqSlam::pdm& block) {
    PolynomialDistortionCameraModel model;
    model.w = sizeFromFlash(block.width);
    model.h = sizeFromFlash(block.height);
    model.fx = block.fx;
    model.fy = block.fy;
    model.u0 = block.u0;
    model.v0 = block.v0;
    std::copy(std::begin(block.k), std::end(block.k), model.distor.begin());
    return model;
}

inline FqSlam::pdm blockOf(const PolynomialDistortionCameraModel& model) {
    FqSlam::pdm block;
    block.fx = model.fx;
    block.fy = model.fy;
    block.u0 = model.u0;
    block.v0 = model.v0;
    std::copy(model.distor.begin(), model.distor.end(), std::begin(block.k));
    block.width = model.w;
    block.height = model.h;
    return block;
}

}  // namespace wq::detail
