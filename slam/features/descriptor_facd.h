// w::DescriptorFACD as the frame records carry it: the storage of one feature descriptor
// (28 floats, 16-byte aligned; the first 16 are the descriptor values).
#pragma once

#include <array>

namespace w {

// Storage only: making, comparing and testing descriptors belongs to the feature code, which
// completes this record.
struct alignas(16) DescriptorFACD {
    std::array<float, 28> values{};
};
static_assert(sizeof(DescriptorFACD) == 28 * sizeof(float));

}  // namespace w
