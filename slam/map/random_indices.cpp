/*
 * Draws reproducible indices by taking remainders of raw 32-bit engine outputs, discarding the few
 * that would bias the result. The constructor validates the range once; single draws and the
 * cached shuffle advance the same engine, so the order of calls decides the values.
 */
#include "slam/map/random_indices.h"

#include <utility>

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
        // For m = 3, lim / m is 1431655765, so the one output redrawn is 4294967295 and each
        // remainder keeps 1431655765 outputs.
        if (whole || v / m < lim / m) return v % m;
    }
}

std::uint64_t RandomIndices::draw() { return lowest + portable_uniform_index(engine, count); }

std::uint64_t RandomIndices::draw_below(std::uint64_t m) { return portable_uniform_index(engine, m); }

void RandomIndices::shuffle_cache() {
    if (cache.empty()) {
        cache.reserve(count);
        for (std::uint64_t k = 0; k < count; ++k) cache.push_back(lowest + k);
    }
    // Drawing below i + 1 lets an entry stay in place, which a uniform shuffle needs.
    for (std::size_t i = cache.size() - 1; i > 0; --i) std::swap(cache[i], cache[draw_below(i + 1)]);
}
