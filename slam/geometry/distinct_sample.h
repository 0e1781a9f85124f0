// Drawing k distinct indices below n for the sampling loops of the geometric solvers. Internal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <numeric>
#include <utility>
#include <vector>

namespace geometry_sampling {

// k distinct indices below n (k ≤ n, n > 0); draw(m) gives a uniform index below m. Where a
// repeat is rare, indices are drawn one after another and the whole sample restarts on a repeat.
// Where the restarts would be expected to run long (k near n: for k = n = 50 a sample succeeds
// once in 10²⁰ tries), a partial Fisher-Yates shuffle gives the same distribution, a uniformly
// drawn ordered sample, in k draws.
template <typename Index, typename Draw>
void draw_distinct(std::size_t k, std::size_t n, std::vector<Index>& sample, Draw&& draw) {
    sample.resize(k);
    double expected_attempts = 1.0;
    for (std::size_t i = 0; i < k && expected_attempts <= 64.0; ++i) expected_attempts *= double(n) / double(n - i);
    if (expected_attempts <= 64.0) {
        for (std::size_t i = 0; i < k;) {
            sample[i] = Index(draw(n));
            const bool repeat = std::find(sample.begin(), sample.begin() + i, sample[i]) != sample.begin() + i;
            i = repeat ? 0 : i + 1;
        }
        return;
    }
    std::vector<Index> pool(n);
    std::iota(pool.begin(), pool.end(), Index(0));
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t j = i + std::size_t(draw(n - i));
        std::swap(pool[i], pool[j]);
        sample[i] = pool[i];
    }
}

// The C library's rand modulo n (never seeded here).
inline unsigned rand_below(std::size_t n) { return unsigned(std::size_t(std::rand()) % n); }

}  // namespace geometry_sampling
