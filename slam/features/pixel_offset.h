// Circle offset tables of the FAST corner score shared by the descriptor code: w::pixel_offset,
// one process-wide table per row stride, and CreatePixelOffset16, a table of one's own.
#pragma once

#include <array>

namespace w {

// The 25 byte offsets of the 16-point radius-3 circle (makeOffsets16) for a row stride. Each
// stride has its own table, made on first request under a mutex and kept for the life of the
// process, so the reference stays valid and images of any width are scored right.
const std::array<int, 25>& pixel_offset(int stride);

}  // namespace w

struct CreatePixelOffset16 {
    std::array<int, 25> pixel{};
    explicit CreatePixelOffset16(int stride);
};
