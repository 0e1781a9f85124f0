// Two sub-pixel positions of a corner: a second-derivative step from the 3x3 neighbourhood, and
// the intensity centroid of the 7x7 window.
#pragma once

#include "slam/core/image.h"

#include <Eigen/Core>

#include <cstdint>

// A point of two unsigned 16-bit pixel coordinates (x, y).
struct PointU16 {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

// (x, y) moved by the second-derivative step; (x, y) itself when the step is not finite or longer
// than half a pixel, or when (x, y) is not at least one pixel inside the image (nothing is read
// then).
Eigen::Vector2f subpixel_refinement(const fqMat& image, int x, int y);

// The intensity centroid of the 7x7 window around p, pixels outside the image skipped; p itself
// when the window holds no intensity. Writes its input and result to standard output.
Eigen::Vector2f subpixel_refinement_(const fqMat& image, PointU16 p);
