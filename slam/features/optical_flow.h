// Optical flow entry of the localisation: its option record LK_Option and optical_flow, which
// this library does not provide and which therefore always throws.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"

#include <cstdint>
#include <vector>

struct LK_Option {
    enum Mode : int { Fast = 0, Accurate = 1 };

    std::int32_t window = 0;  // half-size of the tracking window
    std::int64_t levels = 0;  // pyramid levels
    double max_error = 0.0;
    bool refine = false;
    std::int32_t flags = 0;

    // Mode 0: (3, 0, 3.0, false, 0); mode 1: (9, 3, 3.0, true, 0); other values keep zeros.
    explicit LK_Option(Mode mode);
};

// Throws std::runtime_error "OpticalFlow not supported" and touches no output.
void optical_flow(const fqMat& image1, const fqMat& image2, const w::Points2f& points,
                  w::Points2f& tracked, std::vector<bool>& status, const LK_Option& option);
