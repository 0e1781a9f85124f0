// fqView: a non-owning view of an 8-bit image whose width is also its row stride, for callers
// that hold pixels outside an fqMat.
#pragma once

#include <cstdint>

struct fqView {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
