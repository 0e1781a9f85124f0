// Image helpers of the library interface on raw 8-bit buffers (width is the row stride): the
// separable [1 2 1] smoothing with its fixed-size forms, 2x2 binning and halving.
#pragma once

#include <cstdint>

namespace fq {

// Separable [1 2 1] / 4 smoothing, truncated after each pass; border pixels average with their
// one inner neighbour. Source and destination are separate buffers of width * height bytes.
// Throws std::invalid_argument, writing nothing, when width or height is below 2.
void gaussianBlur3x3(const std::uint8_t* source, std::uint8_t* destination, int width, int height);

// The smoothing itself; only N = 0 exists.
template <int N>
void gaussianBlur3x3_(const std::uint8_t* source, std::uint8_t* destination, int width, int height);
extern template void gaussianBlur3x3_<0>(const std::uint8_t*, std::uint8_t*, int, int);

// Fixed-size forms; instances exist for 640x400, 320x200, 160x100, 80x50 and 40x25.
template <int W, int H>
void gaussianBlur3x3(const std::uint8_t* source, std::uint8_t* destination);
extern template void gaussianBlur3x3<640, 400>(const std::uint8_t*, std::uint8_t*);
extern template void gaussianBlur3x3<320, 200>(const std::uint8_t*, std::uint8_t*);
extern template void gaussianBlur3x3<160, 100>(const std::uint8_t*, std::uint8_t*);
extern template void gaussianBlur3x3<80, 50>(const std::uint8_t*, std::uint8_t*);
extern template void gaussianBlur3x3<40, 25>(const std::uint8_t*, std::uint8_t*);

// 2x2 average (truncated) into a (width / 2) x (height / 2) destination; an odd last row or column
// is dropped.
void binning2x2(const std::uint8_t* source, std::uint8_t* destination, int width, int height);

// Halving by binning2x2. Any other size throws std::runtime_error, writing nothing: "OpenCV needed
// to use scaleDown() with a factor != 2" when a new side does not divide its side, else
// "scaleDown() not implemented for binning != 2".
void scaleDown(const std::uint8_t* source, std::uint8_t* destination, int width, int height,
               int new_width, int new_height);

}  // namespace fq
