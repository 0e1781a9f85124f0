// Smoothing of camera images before corner detection: nine 3x3 kernels, blur of frames (or the
// application's smoothing function), and the 3x3 filter in vectorised and reference forms.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"

#include <array>
#include <cstdint>

// Nine weights per kernel, row-major: corner, edge, corner / edge, middle, edge / corner, edge,
// corner. Each kernel sums to 256; kernel 0 smooths most, kernel 8 least.
using BlurKernel = std::array<std::uint16_t, 9>;
using BlurKernels = std::array<BlurKernel, 9>;

const BlurKernels& get_kernels();
// Kernel k; throws std::out_of_range for k outside 0..8.
const BlurKernel& select_kernel(int k);

// A copy of frame (sharing nothing it changes) whose image is smoothed: by the application's
// smoothing function when one is set (k is then not used), else by kernel k. A kernel outside
// 0..8 leaves the copy's pixels unsmoothed. The frame itself is never changed.
w::Frame blur(const w::Frame& frame, int k);
// A copy of the set with every frame smoothed by blur(frame, 0).
w::Frames blur(const w::Frames& frames);

// Fills destination with source smoothed by kernel k (the vectorised filter); destination gets a
// buffer of the source's geometry when it does not have one. Throws std::out_of_range for k
// outside 0..8.
void blurfilter_33_11(const fqMat& source, fqMat2& destination, int k);

// The 3x3 filter over a width x height image (width is the row stride): every inner pixel becomes
// (m * P + e * (4 edge neighbours) + c * (4 diagonal neighbours) + 127) >> shift with c, e, m
// kernel weights 0, 1 and 4; the first and last rows and columns are copied. Source and
// destination are separate buffers of width * height bytes.
// Vectorised form: the shift is always 8, sums saturate at 65535 in 16-bit lanes; each row is
// finished with the reference formula, so nothing past the image is read for any width.
void do_gaussian3x3_sse_u16(const std::uint8_t* source, std::uint8_t* destination,
                            const std::uint16_t* kernel, std::uint16_t shift, unsigned width,
                            unsigned height);
// Reference form: sums in 32 bits, results clamped to 255. Throws std::invalid_argument for a
// shift of 32 or more.
void do_gaussian3x3_cref_u16(const std::uint8_t* source, std::uint8_t* destination,
                             const std::uint16_t* kernel, std::uint16_t shift, unsigned width,
                             unsigned height);
