// The vector paths of the YUV 4:2:0 conversion, for choosing one explicitly (tests, benchmarks).
#pragma once

#include <cstdint>

namespace wq {

enum class YuvPath { scalar, sse2, avx2 };

// Whether this build and processor can run the path (AVX2 is checked at run time).
bool yuv_path_available(YuvPath path);
// The fastest available path: the one yuv420p_to_rgb888 without a path uses.
YuvPath best_yuv_path();
// As yuv420p_to_rgb888, through the given path or, when it is unavailable, the next slower one.
// Every path gives the same bytes.
void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height, YuvPath path);

}  // namespace wq
