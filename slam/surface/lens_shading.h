// Lens-shading correction of the two reference fisheye cameras from a gain file: per-pixel gains,
// 2·W·H little-endian 32-bit floats (camera 0's rows, then camera 1's), loaded once on first use.
#pragma once

#include "slam/core/image.h"
#include "slam/surface/image.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sr {

// The gain file's path, used only to open it; "fisheyeLensShadingCalib.bin" in the working
// directory by default. Takes effect for the next load (a table already loaded stays).
void setLensShadingFile(const std::string& path);
std::string lensShadingFile();

// The gains of a file's bytes for width × height images: exactly 2·width·height floats, else
// std::runtime_error "bad lens-shading file <name>: N bytes, expected M". Non-positive sizes, or
// sizes whose table no size_t holds, are refused the same way. No value read from the bytes
// steers memory.
std::vector<float> parseLensShadingGains(std::span<const std::uint8_t> bytes, int width, int height,
                                         const std::string& name);

// out = trunc(in × gain) kept to its low 16 bits; the input is read row-major with the image's
// width as row length. The first call loads the table for its image size: a missing file throws
// std::runtime_error "cannot open <path>" and a wrong length the error above, and a later call
// tries again. An image of another size than the table's, a camera other than 0 and 1, or an
// image without one-byte pixels throws std::invalid_argument.
Image<std::uint16_t> correctImage(const fqMat& image, int camera);
// As above with trunc(in × gain) when it lies in 0..255, else 255.
Image<std::uint8_t> correctImageSaturated(const Image<const std::uint8_t>& image, int camera);

}  // namespace sr
