// RandomIndices: a reproducible sampler of distinct indices over an inclusive range, the minimal
// sets of the RANSAC estimators (same seed, same generator recipe, same draws on every platform).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// One uniform index of [0, count) from the engine's 32-bit outputs, the same on every platform:
// an output is kept when it falls in the last whole multiple of count below 2³², and gives its
// remainder modulo count. count must lie in [1, 2³²].
std::uint64_t portable_uniform_index(std::mt19937& engine, std::uint64_t count);

class RandomIndices {
public:
    static constexpr std::uint32_t kSeed = 12545;

    // Seeds the engine with kSeed. A range of 2³² indices or more (highest < lowest wraps to
    // such a range) throws std::length_error: the draw maps one 32-bit output to an index.
    RandomIndices(std::uint64_t lowest_, std::uint64_t highest_);

    // N distinct indices of [lowest, highest] in ascending order. Throws std::runtime_error
    // "Ask for N random indices in a set of size count." when count ≤ N. Six indices from a set
    // with count·0.4 < 6 (up to 14 indices) come instead from a Fisher–Yates shuffle of the whole
    // cached list, in shuffled order; the next call shuffles the shuffled list again.
    template <std::size_t N>
    std::array<std::uint64_t, N> get() {
        if (count <= N)
            throw std::runtime_error("Ask for " + std::to_string(N) + " random indices in a set of size " +
                                     std::to_string(count) + ".");
        std::array<std::uint64_t, N> out{};
        if constexpr (N == 6) {
            if (static_cast<double>(count) * 0.4 < static_cast<double>(N)) {
                shuffle_cache();
                for (std::size_t k = 0; k < N; ++k) out[k] = cache[k];
                return out;
            }
        }
        std::set<std::uint64_t> drawn;
        while (drawn.size() < N) drawn.insert(draw());
        std::size_t k = 0;
        for (std::uint64_t v : drawn) out[k++] = v;
        return out;
    }

    // One uniform index of [lowest, highest]: a 32-bit output v is kept when it falls in the last
    // whole multiple of count below 2³² (so v mod count is unbiased), and gives lowest + v mod
    // count. std::uniform_int_distribution is not used: its draws differ between libraries.
    std::uint64_t draw();
    // One uniform integer of [0, m) by the same mapping; m between 1 and 2³².
    std::uint64_t draw_below(std::uint64_t m);
    // Builds cache (lowest to highest) when empty, then shuffles it in place: for i from the last
    // position down to 1, swap position i with position draw_below(i + 1).
    void shuffle_cache();

    std::mt19937 engine;
    std::uint64_t lowest;
    std::uint64_t highest;
    std::uint64_t count;
    std::vector<std::uint64_t> cache;  // all indices, for shuffle-based draws of large subsets
};
