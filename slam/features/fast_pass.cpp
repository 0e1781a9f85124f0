#include "slam/features/fast_pass.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define WQ_FAST_AVX2 1
#include <immintrin.h>
#endif

namespace fast_detail {
namespace {

// Block test results: bit j set when pixel x + j is a candidate (quick test) or a corner.
struct BlockMasks {
    unsigned candidates = 0;
    unsigned corners = 0;
};

// Bounds of a pixel of value v at threshold t: circle points above hi are brighter, below lo darker.
struct Bounds {
    int hi, lo;
    explicit Bounds(int v, int t) : hi(std::min(v + t, 255)), lo(std::max(v - t, 0)) {}
};

// The quick test on circle points 0, 4, 8 and 12 for the 16 pixels at p.
unsigned quick_test_scalar(const std::uint8_t* p, const int pixel[25], int t) {
    unsigned mask = 0;
    for (int j = 0; j < 16; ++j) {
        const std::uint8_t* q = p + j;
        const Bounds b(q[0], t);
        auto above = [&](int k) { return q[pixel[k]] > b.hi; };
        auto below = [&](int k) { return q[pixel[k]] < b.lo; };
        const bool brighter = (above(0) || above(8)) && (above(4) || above(12));
        const bool darker = (below(0) || below(8)) && (below(4) || below(12));
        if (brighter || darker) mask |= 1u << j;
    }
    return mask;
}

// The full segment test: a run of 9 points all brighter than hi or all darker than lo.
unsigned segment_test_scalar(const std::uint8_t* p, const int pixel[25], int t) {
    unsigned mask = 0;
    for (int j = 0; j < 16; ++j) {
        const std::uint8_t* q = p + j;
        const Bounds b(q[0], t);
        int run_hi = 0;
        int run_lo = 0;
        for (int k = 0; k < 25 && run_hi < 9 && run_lo < 9; ++k) {
            const int x = q[pixel[k]];
            run_hi = x > b.hi ? run_hi + 1 : 0;
            run_lo = x < b.lo ? run_lo + 1 : 0;
        }
        if (run_hi >= 9 || run_lo >= 9) mask |= 1u << j;
    }
    return mask;
}

BlockMasks block_scalar(const std::uint8_t* p, const int pixel[25], int t) {
    BlockMasks m;
    m.candidates = quick_test_scalar(p, pixel, t);
    if (m.candidates & 0xFF) m.corners = segment_test_scalar(p, pixel, t);
    return m;
}

#if defined(__SSE2__)
inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The vector block tests work on margins: m = x - v for brighter and v - x for darker circle
// points, saturated at 0. A pixel is a corner at threshold t when some arc of 9 consecutive points
// has all its margins above t, and its FAST score is the largest such arc minimum less one, so one
// pass of minima over the arcs gives the corner test and the score together.

// Largest over the 16 arcs of 9 points of the smallest margin of the arc, per lane.
// Windows of 2, 4 and 8 points in place (a[k] then covers points k .. k + 2^n - 1), then pairs of
// 8-windows one point apart: the arcs of 9.
template <int S>
__attribute__((always_inline)) inline void window_min_sse2(__m128i a[16]) {
    __m128i first[S];
#pragma GCC unroll 16
    for (int k = 0; k < S; ++k) first[k] = a[k];
#pragma GCC unroll 16
    for (int k = 0; k < 16 - S; ++k) a[k] = _mm_min_epu8(a[k], a[k + S]);
#pragma GCC unroll 16
    for (int k = 16 - S; k < 16; ++k) a[k] = _mm_min_epu8(a[k], first[k + S - 16]);
}

__attribute__((always_inline)) inline __m128i best_arc_sse2(__m128i a[16]) {
    window_min_sse2<1>(a);
    window_min_sse2<2>(a);
    window_min_sse2<4>(a);
    __m128i best = _mm_min_epu8(a[15], a[0]);
#pragma GCC unroll 16
    for (int k = 0; k < 15; ++k) best = _mm_max_epu8(best, _mm_min_epu8(a[k], a[k + 1]));
    return best;
}

// Unsigned byte compare a > b as a mask.
inline __m128i greater_epu8(__m128i a, __m128i b) {
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128()), _mm_set1_epi8(char(0xFF)));
}

BlockMasks block_sse2(const std::uint8_t* p, const int pixel[25], int t, std::uint8_t scores[16]) {
    const __m128i tv = _mm_set1_epi8(char(t));
    const __m128i v = load16(p);
    __m128i x[16];
#pragma GCC unroll 4
    for (int k = 0; k < 16; k += 4) x[k] = load16(p + pixel[k]);
    // Quick test on points 0, 4, 8, 12: brighter (darker) on both axes.
    const __m128i bright = greater_epu8(
        _mm_subs_epu8(_mm_min_epu8(_mm_max_epu8(x[0], x[8]), _mm_max_epu8(x[4], x[12])), v), tv);
    const __m128i dark = greater_epu8(
        _mm_subs_epu8(v, _mm_max_epu8(_mm_min_epu8(x[0], x[8]), _mm_min_epu8(x[4], x[12]))), tv);
    BlockMasks m;
    m.candidates = unsigned(_mm_movemask_epi8(_mm_or_si128(bright, dark)));
    if (!(m.candidates & 0xFF)) return m;

    // A run of 9 holds one point of every opposite pair: pixels failing that cannot be corners,
    // and a block without any such pixel needs no arc minima.
#pragma GCC unroll 16
    for (int k = 1; k < 16; ++k)
        if (k & 3) x[k] = load16(p + pixel[k]);
    __m128i pair_bright = _mm_max_epu8(x[0], x[8]), pair_dark = _mm_min_epu8(x[0], x[8]);
#pragma GCC unroll 8
    for (int k = 1; k < 8; ++k) {
        pair_bright = _mm_min_epu8(pair_bright, _mm_max_epu8(x[k], x[k + 8]));
        pair_dark = _mm_max_epu8(pair_dark, _mm_min_epu8(x[k], x[k + 8]));
    }
    const __m128i possible = _mm_or_si128(greater_epu8(_mm_subs_epu8(pair_bright, v), tv),
                                          greater_epu8(_mm_subs_epu8(v, pair_dark), tv));
    if (_mm_movemask_epi8(possible) == 0) return m;

    __m128i margin[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) margin[k] = _mm_subs_epu8(x[k], v);
    const __m128i best_bright = best_arc_sse2(margin);
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) margin[k] = _mm_subs_epu8(v, x[k]);
    const __m128i best = _mm_max_epu8(best_bright, best_arc_sse2(margin));
    m.corners = unsigned(_mm_movemask_epi8(greater_epu8(best, tv)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scores), _mm_subs_epu8(best, _mm_set1_epi8(1)));
    return m;
}
#endif

#if defined(WQ_FAST_AVX2)
// Block test results of 32 pixels: bit j set when pixel x + j is a candidate or a corner.
struct BlockMasks32 {
    std::uint32_t candidates = 0;
    std::uint32_t corners = 0;
};

// block_sse2 on 32 pixels at one threshold. Each pixel's bits and score depend only on its
// neighbourhood and the threshold, so they equal those of any 16-pixel block holding it at that
// threshold.
__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <int S>
__attribute__((target("avx2"), always_inline)) inline void window_min_avx2(__m256i a[16]) {
    __m256i first[S];
#pragma GCC unroll 16
    for (int k = 0; k < S; ++k) first[k] = a[k];
#pragma GCC unroll 16
    for (int k = 0; k < 16 - S; ++k) a[k] = _mm256_min_epu8(a[k], a[k + S]);
#pragma GCC unroll 16
    for (int k = 16 - S; k < 16; ++k) a[k] = _mm256_min_epu8(a[k], first[k + S - 16]);
}

__attribute__((target("avx2"), always_inline)) inline __m256i best_arc_avx2(__m256i a[16]) {
    window_min_avx2<1>(a);
    window_min_avx2<2>(a);
    window_min_avx2<4>(a);
    __m256i best = _mm256_min_epu8(a[15], a[0]);
#pragma GCC unroll 16
    for (int k = 0; k < 15; ++k) best = _mm256_max_epu8(best, _mm256_min_epu8(a[k], a[k + 1]));
    return best;
}

__attribute__((target("avx2"))) inline __m256i greater_epu8(__m256i a, __m256i b) {
    return _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256()),
                            _mm256_set1_epi8(char(0xFF)));
}

__attribute__((target("avx2"))) BlockMasks32 block_avx2(const std::uint8_t* p, const int pixel[25], int t,
                                                        std::uint8_t scores[32]) {
    const __m256i tv = _mm256_set1_epi8(char(t));
    const __m256i v = load32(p);
    __m256i x[16];
#pragma GCC unroll 4
    for (int k = 0; k < 16; k += 4) x[k] = load32(p + pixel[k]);
    const __m256i bright = greater_epu8(
        _mm256_subs_epu8(_mm256_min_epu8(_mm256_max_epu8(x[0], x[8]), _mm256_max_epu8(x[4], x[12])), v), tv);
    const __m256i dark = greater_epu8(
        _mm256_subs_epu8(v, _mm256_max_epu8(_mm256_min_epu8(x[0], x[8]), _mm256_min_epu8(x[4], x[12]))), tv);
    BlockMasks32 m;
    m.candidates = std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(bright, dark)));
    if (m.candidates == 0) return m;

#pragma GCC unroll 16
    for (int k = 1; k < 16; ++k)
        if (k & 3) x[k] = load32(p + pixel[k]);
    __m256i pair_bright = _mm256_max_epu8(x[0], x[8]), pair_dark = _mm256_min_epu8(x[0], x[8]);
#pragma GCC unroll 8
    for (int k = 1; k < 8; ++k) {
        pair_bright = _mm256_min_epu8(pair_bright, _mm256_max_epu8(x[k], x[k + 8]));
        pair_dark = _mm256_max_epu8(pair_dark, _mm256_min_epu8(x[k], x[k + 8]));
    }
    const __m256i possible = _mm256_or_si256(greater_epu8(_mm256_subs_epu8(pair_bright, v), tv),
                                             greater_epu8(_mm256_subs_epu8(v, pair_dark), tv));
    if (_mm256_movemask_epi8(possible) == 0) return m;

    __m256i margin[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) margin[k] = _mm256_subs_epu8(x[k], v);
    const __m256i best_bright = best_arc_avx2(margin);
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) margin[k] = _mm256_subs_epu8(v, x[k]);
    const __m256i best = _mm256_max_epu8(best_bright, best_arc_avx2(margin));
    m.corners = std::uint32_t(_mm256_movemask_epi8(greater_epu8(best, tv)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scores), _mm256_subs_epu8(best, _mm256_set1_epi8(1)));
    return m;
}
#endif

// The tail test of one pixel with its classification table (1 darker, 2 brighter).
bool tail_corner(const std::uint8_t* q, const int pixel[25], const std::uint8_t* tab, int t) {
    const int v = q[0];
    auto T = [&](int k) { return tab[q[pixel[k]] - v + 255]; };
    int m = T(0) | T(8);
    if (m == 0) return false;
    m &= (T(2) | T(10)) & (T(4) | T(12)) & (T(6) | T(14));
    m &= (T(1) | T(9)) & (T(3) | T(11)) & (T(5) | T(13)) & (T(7) | T(15));
    if (m & 1) {
        int count = 0;
        for (int k = 0; k < 25; ++k) {
            count = q[pixel[k]] < v - t ? count + 1 : 0;
            if (count > 8) return true;
        }
    }
    if (m & 2) {
        int count = 0;
        for (int k = 0; k < 25; ++k) {
            count = q[pixel[k]] > v + t ? count + 1 : 0;
            if (count > 8) return true;
        }
    }
    return false;
}

}  // namespace

void detection_pass(const fqMat& image, const AreaDetect& requested, PassClient& client,
                    const PassOptions& options) {
    if (!image.data || image.cols <= 0 || image.rows <= 0) return;
    const int width = image.cols;
    const AreaDetect area = requested.clipped(width, image.rows);
    const std::uint8_t* pixels = image.data.get();
    int pixel[25];
    makeOffsets16(pixel, width);
#if defined(WQ_FAST_AVX2)
    const bool avx2 = options.simd == Simd::avx2 && has_avx2();
#endif

    std::vector<std::uint8_t> score_rows(std::size_t(width) * 3, 0);
    std::vector<int> corner_lists[3];
    for (auto& list : corner_lists) list.reserve(64);
    auto score_row = [&](int y) { return score_rows.data() + std::size_t(y % 3) * width; };

    for (int y = area.min_y + 3; y < area.max_y - 2; ++y) {
        std::uint8_t* scores = score_row(y);
        std::vector<int>& corners = corner_lists[y % 3];
        for (int c : corners) scores[c] = 0;
        corners.clear();

        if (y < area.max_y - 3) {
            const std::uint8_t* row = pixels + std::size_t(y) * width;
            auto record = [&](int x, int score) {
                corners.push_back(x);
                scores[x] = std::uint8_t(score);
            };
            // The portable path scores its corners one by one; the vector block tests give the
            // scores of their corners with the test.
            auto record_scored = [&](int x) { record(x, score16(row + x, pixel, Simd::scalar)); };
            alignas(32) std::uint8_t block_scores[32];
            // The threshold of the blocks from x up to span_last, and once asked, that of the
            // next span (from span_last + 1 up to next_last).
            int span_last = -1, span_threshold = 0, next_last = -1, next_threshold = 0;
            auto threshold_at = [&](int x) {
                if (x > span_last) {
                    if (x <= next_last) {
                        span_threshold = next_threshold;
                        span_last = next_last;
                    } else {
                        span_threshold = client.span_threshold(y, x, row + x, span_last);
                        span_last = std::max(span_last, x);
                    }
                }
                return span_threshold;
            };
#if defined(WQ_FAST_AVX2)
            // Whether the blocks at x, x + 8 and x + 16 share the threshold of x's span.
            auto uniform_from = [&](int x) {
                if (x + 16 <= span_last) return true;
                if (next_last <= span_last) {
                    const int first = span_last + 1;
                    next_threshold = client.span_threshold(y, first, row + first, next_last);
                    next_last = std::max(next_last, first);
                }
                return next_threshold == span_threshold && x + 16 <= next_last;
            };
#endif
            int x = area.min_x + 3;
            while (x < area.max_x - 19) {
#if defined(WQ_FAST_AVX2)
                // 32 pixels at once where the blocks starting at x, x + 8 and x + 16 share their
                // threshold: the 16-pixel steps below are then replayed on the 32 results, so the
                // blocks, their order and the corners are those of the 16-pixel path.
                const int uniform = threshold_at(x);
                if (avx2 && x < area.max_x - 35 && uniform_from(x)) {
                    if (uniform < 0) {
                        x += 32;  // the blocks at x and x + 16 are both skipped
                        continue;
                    }
                    const BlockMasks32 m = block_avx2(row + x, pixel, uniform & 0xFF, block_scores);
                    // The 16-pixel steps over these results, without their branches (corners are
                    // always candidates): a first block with candidates in its upper half only
                    // steps by 8, and the block at x + 8 then takes pixels 8 .. 23 and ends at
                    // x + 24; otherwise the block at x takes 0 .. 15 (if it has candidates) and
                    // the one at x + 16 takes 16 .. 31 when its lower half has candidates, steps
                    // by 8 to end at x + 24 when only its upper half has, and ends at x + 32.
                    const unsigned first = m.candidates & 0xFFFFu, second = m.candidates >> 16;
                    const bool eight_step = first != 0 && (first & 0xFF) == 0;
                    const bool second_taken = !eight_step && (second & 0xFF) != 0;
                    const bool end_at_24 = eight_step || (second != 0 && (second & 0xFF) == 0);
                    for (unsigned bits = m.corners & (second_taken ? 0xFFFFFFFFu : 0x00FFFFFFu); bits;
                         bits &= bits - 1) {
                        const int j = __builtin_ctz(bits);
                        record(x + j, block_scores[j]);
                    }
                    x += end_at_24 ? 24 : 32;
                    continue;
                }
#endif
                const int t = threshold_at(x);
                if (t < 0) {
                    x += 16;
                    continue;
                }
                BlockMasks m;
                bool scored = false;
#if defined(__SSE2__)
                if (options.simd != Simd::scalar) {
                    m = block_sse2(row + x, pixel, t & 0xFF, block_scores);
                    scored = true;
                } else
#endif
                    m = block_scalar(row + x, pixel, t & 0xFF);
                if (m.candidates == 0) {
                    x += 16;
                    continue;
                }
                if ((m.candidates & 0xFF) == 0) {
                    x += 8;
                    continue;
                }
                for (unsigned bits = m.corners; bits; bits &= bits - 1) {
                    const int j = __builtin_ctz(bits);
                    if (scored)
                        record(x + j, block_scores[j]);
                    else
                        record_scored(x + j);
                }
                x += 16;
            }
            if (options.tail) {
                for (; x <= area.max_x - 4; ++x) {
                    int t = -1;
                    const std::uint8_t* tab = client.tail_table(y, x, t);
                    if (tab && t >= 0 && tail_corner(row + x, pixel, tab, t))
                        record(x, score16(row + x, pixel, options.simd));
                }
            }
        }

        if (y == area.min_y + 3) continue;
        const int r = y - 1;
        const std::uint8_t* above = score_row(r - 1);
        const std::uint8_t* middle = score_row(r);
        const std::uint8_t* below = scores;
        for (int c : corner_lists[r % 3]) {
            // One branch per corner: most of them lose to a neighbour, in no predictable pattern.
            const int s = middle[c];
            const int around = std::max(std::max(std::max(middle[c - 1], middle[c + 1]), std::max(above[c - 1], above[c])),
                                        std::max(std::max(above[c + 1], below[c - 1]), std::max(below[c], below[c + 1])));
            if (s <= around) continue;
            Eigen::Vector2f point{float(c), float(r)};
            if (options.subpixel) {
                int sum = 0, sx = 0, sy = 0;
                const std::uint8_t* rows3[3] = {above, middle, below};
                for (int j = 0; j < 3; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const int w = rows3[j][c + i];
                        sum += w;
                        sx += w * (c + i);
                        sy += w * (r - 1 + j);
                    }
                point = Eigen::Vector2f(float(sx) / float(sum), float(sy) / float(sum));
            }
            client.emit(c, r, point, s);
        }
    }
}

}  // namespace fast_detail
