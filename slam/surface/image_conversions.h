// Small image conversions of the surface reconstruction: grey to RGB floats, planar YUV 4:2:0 to
// RGB (BT.601 limited range, 16.16 fixed point), and horizontal and two-axis image gradients.
#pragma once

#include "slam/surface/image.h"

#include <cstdint>

namespace sr {

// Every byte v becomes (v, v, v). dst holds 3·width·height floats. A null buffer or a negative
// size throws std::invalid_argument.
void uint8_to_rgbf(const std::uint8_t* src, float* dst, int width, int height);

// src: the Y plane (width·height bytes), then U and V (width·height/4 bytes each, one sample per
// 2×2 block). dst: interleaved R, G, B, 3·width·height values (the floats hold the same integers
// as the bytes). Odd or negative sizes and null buffers throw std::invalid_argument, nothing written.
void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height);
void yuv420p_to_rgbf(const std::uint8_t* src, float* dst, int width, int height);

// in(x + 1) − in(x − 1) along each row; the first and last columns are 0. At 640 × 400 and
// 640 × 480, the fisheye sizes, the image is one run of pixels instead: only its first and last
// pixels are 0 and the ends of the inner rows take the difference across the row boundary.
// An image without pixels buffer throws std::invalid_argument.
Image<std::int16_t> gradX(const Image<const std::uint8_t>& image);

// Channel 0: in(x + 1, y) − in(x − 1, y), channel 1: in(x, y + 1) − in(x, y − 1), each kept to its
// low 16 bits; the one-pixel frame is 0. Null buffer: std::invalid_argument.
Image<std::int16_t, 2> gradXY(const Image<const std::uint16_t>& image);

}  // namespace sr
