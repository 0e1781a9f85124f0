// flann::UFACD_FLANN, the FLANN distance of the patch descriptor rows: the squared difference of two
// 16-value rows divided by the product of their norms, so that it does not depend on patch contrast.
#pragma once

#include <cmath>
#include <cstddef>

namespace flann {

struct UFACD_FLANN {
    typedef bool is_kdtree_distance;
    typedef float ElementType;
    typedef float ResultType;

    static constexpr std::size_t kColumns = 16;

    // Σ(aᵢ − bᵢ)² / √(Σaᵢ² · Σbᵢ²) over exactly 16 values (float rows against float rows, or
    // against the double centres of the k-means index). The library's length and worst-distance
    // arguments are not used. Two zero rows give NaN.
    template <typename Iterator1, typename Iterator2>
    ResultType operator()(Iterator1 a, Iterator2 b, std::size_t = kColumns, ResultType = -1) const {
        double diff = 0, na = 0, nb = 0;
        for (std::size_t i = 0; i < kColumns; ++i) {
            const double x = double(a[i]), y = double(b[i]);
            diff += (x - y) * (x - y);
            na += x * x;
            nb += y * y;
        }
        return ResultType(diff / std::sqrt(na * nb));
    }

    // The k-d trees' key for a branch across one split. The distance has no per-coordinate lower
    // bound (it depends on both norms), so the key is the squared coordinate gap scaled far below
    // any distance between two distinct rows: branches are visited nearest gap first, but no
    // branch is ever pruned, and a search with unlimited checks is exact.
    template <typename U, typename V>
    ResultType accum_dist(const U& a, const V& b, int) const {
        const double gap = double(a) - double(b);
        return ResultType(gap * gap * kGapScale);
    }

    static constexpr double kGapScale = 1e-30;
};

}  // namespace flann
