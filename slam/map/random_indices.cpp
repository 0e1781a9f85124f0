#include "slam/map/random_indices.h"

namespace {

std::uint64_t checked_count(std::uint64_t lowest, std::uint64_t highest) {
    if (highest < lowest || highest - lowest >= 0xFFFFFFFFull)
        throw std::length_error("RandomIndices: the range [" + std::to_string(lowest) + ", " +
                                std::to_string(highest) + "] does not hold between 1 and 2^32 - 1 indices");
    return highest - lowest + 1;
}

}  // namespace

RandomIndices::RandomIndices(std::uint64_t lowest_, std::uint64_t highest_)
    : engine(kSeed), lowest(lowest_), highest(highest_), count(checked_count(lowest_, highest_)) {}

std::uint64_t portable_uniform_index(std::mt19937& engine, std::uint64_t count) {
    constexpr std::uint64_t lim = 0xFFFFFFFFull;
    const std::uint64_t m = count;
    const bool whole = lim % m == m - 1;  // m divides 2³²: every output maps evenly
    for (;;) {
        const std::uint64_t v = engine();
        if (whole || v / m < lim / m) return v % m;
    }
}

std::uint64_t RandomIndices::draw() { return lowest + portable_uniform_index(engine, count); }
