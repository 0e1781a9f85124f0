// The point shuffle of plane detection: Fisher–Yates driven by the C runtime's rand, whose state
// is the calling thread's and is never seeded here. Internal header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace w::planes_detail {

// Uniform in [0, bound) from two draws of rand (62 bits), bound > 0.
inline std::size_t uniform_index(std::size_t bound) {
    const std::uint64_t r = (std::uint64_t(unsigned(std::rand())) << 31) ^ std::uint64_t(unsigned(std::rand()));
    return std::size_t(r % std::uint64_t(bound));
}

template <class T, class A>
void shuffle_points(std::vector<T, A>& v) {
    for (std::size_t i = 1; i < v.size(); ++i) std::swap(v[i], v[uniform_index(i + 1)]);
}

}  // namespace w::planes_detail
