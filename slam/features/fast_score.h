// FAST corner scores and the circle offset tables they read: the 16-point radius-3 circle, an
// 8-point circle, the half-circle contrast score and the absolute-difference score.
#pragma once

#include <cstdint>

// Circle offset tables hold 25 byte offsets (dx + dy * stride) from a pixel. Entries past the
// circle length repeat the circle, so any run of 9 consecutive points reads without wrapping.

// 16-point circle, point 0 straight below the pixel, then counter-clockwise on the image (right
// side next); entries 16..24 repeat entries 0..8.
void makeOffsets16(int pixel[25], int stride);
void makeOffsets(int pixel[25], int stride);
// 8-point circle (the corners and axis points of the 7x7 square); entry k repeats entry k mod 8.
void makeOffsets8(int pixel[25], int stride);

// The FAST score: the largest threshold t for which 9 consecutive circle points are all brighter
// than centre + t, or all darker than centre - t (strict). A flat patch scores -1. Reads only the
// 7x7 window around p; the threshold argument is not read.
int feature_score16(const std::uint8_t* p, const int pixel[25], int threshold);
int feature_score(const std::uint8_t* p, const int pixel[25], int threshold);
// The same on the 8-point circle with runs of 5.
int feature_score8(const std::uint8_t* p, const int pixel[25], int threshold);
// Sum of |centre - circle point k| over the 16 points.
std::uint16_t feature_score16_f(const std::uint8_t* p, const int pixel[25]);

namespace vv {
void pixel_offset_(int stride, int pixel[25]);
// Over the 9 circle points from below the pixel round its right side to above it, the 8 steps
// between neighbours: the largest step when more than 4 steps exceed threshold, else 0. The
// centre pixel is not read.
int feature_score(const std::uint8_t* p, const int pixel[25], int threshold);
}  // namespace vv

// Both code paths of the scores: the 128-bit vector path where the compiler targets SSE2 (always
// on amd64), and the portable path, built everywhere so that tests compare the two. avx2 is the
// SSE2 path whose detection pass also tests 32 pixels at once where the processor has AVX2 and
// the block threshold allows it (the scores stay those of SSE2); elsewhere it is the SSE2 path.
namespace fast_detail {

enum class Simd { scalar, sse2, avx2 };

#if defined(__SSE2__)
inline constexpr Simd default_simd = Simd::sse2;
#else
inline constexpr Simd default_simd = Simd::scalar;
#endif

// The fastest path this processor runs: avx2 where it has AVX2, else default_simd.
Simd best_simd();
// True when the processor runs the 32-pixel test of the avx2 path.
bool has_avx2();

int score16(const std::uint8_t* p, const int pixel[25], Simd simd);
int score8(const std::uint8_t* p, const int pixel[25], Simd simd);
std::uint16_t score16_f(const std::uint8_t* p, const int pixel[25], Simd simd);

}  // namespace fast_detail
