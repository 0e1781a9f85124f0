#include "slam/features/fast_pass.h"

#include "slam/features/fast_score16_sse2.h"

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

// Unsigned byte comparisons as signed ones on values shifted by 128.
BlockMasks block_sse2(const std::uint8_t* p, const int pixel[25], int t) {
    const __m128i sign = _mm_set1_epi8(char(0x80));
    const __m128i tv = _mm_set1_epi8(char(t));
    const __m128i v = load16(p);
    const __m128i hi = _mm_xor_si128(_mm_adds_epu8(v, tv), sign);
    const __m128i lo = _mm_xor_si128(_mm_subs_epu8(v, tv), sign);

    const __m128i x0 = _mm_xor_si128(load16(p + pixel[0]), sign);
    const __m128i x1 = _mm_xor_si128(load16(p + pixel[4]), sign);
    const __m128i x2 = _mm_xor_si128(load16(p + pixel[8]), sign);
    const __m128i x3 = _mm_xor_si128(load16(p + pixel[12]), sign);
    const __m128i bright =
        _mm_and_si128(_mm_or_si128(_mm_cmpgt_epi8(x0, hi), _mm_cmpgt_epi8(x2, hi)),
                      _mm_or_si128(_mm_cmpgt_epi8(x1, hi), _mm_cmpgt_epi8(x3, hi)));
    const __m128i dark =
        _mm_and_si128(_mm_or_si128(_mm_cmpgt_epi8(lo, x0), _mm_cmpgt_epi8(lo, x2)),
                      _mm_or_si128(_mm_cmpgt_epi8(lo, x1), _mm_cmpgt_epi8(lo, x3)));
    BlockMasks m;
    m.candidates = unsigned(_mm_movemask_epi8(_mm_or_si128(bright, dark)));
    if (!(m.candidates & 0xFF)) return m;

    // A run of 9 holds one point of every opposite pair: pixels failing that cannot be corners,
    // and a block without any such pixel needs no run counting.
    __m128i all_bright = bright, all_dark = dark;
    for (int k = 1; k < 8; ++k) {
        if (k == 4) continue;
        const __m128i a = _mm_xor_si128(load16(p + pixel[k]), sign);
        const __m128i b = _mm_xor_si128(load16(p + pixel[k + 8]), sign);
        all_bright = _mm_and_si128(all_bright, _mm_or_si128(_mm_cmpgt_epi8(a, hi), _mm_cmpgt_epi8(b, hi)));
        all_dark = _mm_and_si128(all_dark, _mm_or_si128(_mm_cmpgt_epi8(lo, a), _mm_cmpgt_epi8(lo, b)));
    }
    if (_mm_movemask_epi8(_mm_or_si128(all_bright, all_dark)) == 0) return m;

    // Per lane: length of the current run of brighter (c0) and darker (c1) points, and the
    // longest run so far.
    __m128i c0 = _mm_setzero_si128(), c1 = c0, max0 = c0, max1 = c0;
    for (int k = 0; k < 25; ++k) {
        const __m128i x = _mm_xor_si128(load16(p + pixel[k]), sign);
        const __m128i b = _mm_cmpgt_epi8(x, hi);
        const __m128i d = _mm_cmpgt_epi8(lo, x);
        c0 = _mm_and_si128(_mm_sub_epi8(c0, b), b);
        c1 = _mm_and_si128(_mm_sub_epi8(c1, d), d);
        max0 = _mm_max_epu8(max0, c0);
        max1 = _mm_max_epu8(max1, c1);
    }
    const __m128i longest = _mm_max_epu8(max0, max1);
    m.corners = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(longest, _mm_set1_epi8(8))));
    return m;
}
#endif

#if defined(WQ_FAST_AVX2)
// Block test results of 32 pixels: bit j set when pixel x + j is a candidate or a corner.
struct BlockMasks32 {
    std::uint32_t candidates = 0;
    std::uint32_t corners = 0;
};

// block_sse2 on 32 pixels at one threshold. Each pixel's bits depend only on its neighbourhood and
// the threshold, so they equal those of any 16-pixel block holding it at that threshold.
__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) BlockMasks32 block_avx2(const std::uint8_t* p, const int pixel[25], int t) {
    const __m256i sign = _mm256_set1_epi8(char(0x80));
    const __m256i tv = _mm256_set1_epi8(char(t));
    const __m256i v = load32(p);
    const __m256i hi = _mm256_xor_si256(_mm256_adds_epu8(v, tv), sign);
    const __m256i lo = _mm256_xor_si256(_mm256_subs_epu8(v, tv), sign);

    const __m256i x0 = _mm256_xor_si256(load32(p + pixel[0]), sign);
    const __m256i x1 = _mm256_xor_si256(load32(p + pixel[4]), sign);
    const __m256i x2 = _mm256_xor_si256(load32(p + pixel[8]), sign);
    const __m256i x3 = _mm256_xor_si256(load32(p + pixel[12]), sign);
    const __m256i bright =
        _mm256_and_si256(_mm256_or_si256(_mm256_cmpgt_epi8(x0, hi), _mm256_cmpgt_epi8(x2, hi)),
                         _mm256_or_si256(_mm256_cmpgt_epi8(x1, hi), _mm256_cmpgt_epi8(x3, hi)));
    const __m256i dark =
        _mm256_and_si256(_mm256_or_si256(_mm256_cmpgt_epi8(lo, x0), _mm256_cmpgt_epi8(lo, x2)),
                         _mm256_or_si256(_mm256_cmpgt_epi8(lo, x1), _mm256_cmpgt_epi8(lo, x3)));
    BlockMasks32 m;
    m.candidates = std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(bright, dark)));
    if (m.candidates == 0) return m;

    __m256i all_bright = bright, all_dark = dark;
    for (int k = 1; k < 8; ++k) {
        if (k == 4) continue;
        const __m256i a = _mm256_xor_si256(load32(p + pixel[k]), sign);
        const __m256i b = _mm256_xor_si256(load32(p + pixel[k + 8]), sign);
        all_bright = _mm256_and_si256(all_bright, _mm256_or_si256(_mm256_cmpgt_epi8(a, hi), _mm256_cmpgt_epi8(b, hi)));
        all_dark = _mm256_and_si256(all_dark, _mm256_or_si256(_mm256_cmpgt_epi8(lo, a), _mm256_cmpgt_epi8(lo, b)));
    }
    if (_mm256_movemask_epi8(_mm256_or_si256(all_bright, all_dark)) == 0) return m;

    __m256i c0 = _mm256_setzero_si256(), c1 = c0, max0 = c0, max1 = c0;
    for (int k = 0; k < 25; ++k) {
        const __m256i x = _mm256_xor_si256(load32(p + pixel[k]), sign);
        const __m256i b = _mm256_cmpgt_epi8(x, hi);
        const __m256i d = _mm256_cmpgt_epi8(lo, x);
        c0 = _mm256_and_si256(_mm256_sub_epi8(c0, b), b);
        c1 = _mm256_and_si256(_mm256_sub_epi8(c1, d), d);
        max0 = _mm256_max_epu8(max0, c0);
        max1 = _mm256_max_epu8(max1, c1);
    }
    const __m256i longest = _mm256_max_epu8(max0, max1);
    m.corners = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(longest, _mm256_set1_epi8(8))));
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
            auto record = [&](int x) {
                corners.push_back(x);
#if defined(__SSE2__)
                if (options.simd != Simd::scalar) {
                    scores[x] = std::uint8_t(score16_sse2(row + x, pixel));
                    return;
                }
#endif
                scores[x] = std::uint8_t(score16(row + x, pixel, options.simd));
            };
            int x = area.min_x + 3;
            while (x < area.max_x - 19) {
#if defined(WQ_FAST_AVX2)
                // 32 pixels at once where the blocks starting at x, x + 8 and x + 16 share their
                // threshold: the 16-pixel steps below are then replayed on the 32 results, so the
                // blocks, their order and the corners are those of the 16-pixel path.
                int uniform = -1;
                if (avx2 && x < area.max_x - 35 && client.uniform_threshold(y, x, x + 16, row + x, uniform)) {
                    if (uniform < 0) {
                        x += 32;  // the blocks at x and x + 16 are both skipped
                        continue;
                    }
                    const BlockMasks32 m = block_avx2(row + x, pixel, uniform & 0xFF);
                    int s = x;
                    while (s <= x + 16) {
                        const unsigned candidates = (m.candidates >> (s - x)) & 0xFFFFu;
                        if (candidates == 0) {
                            s += 16;
                            continue;
                        }
                        if ((candidates & 0xFF) == 0) {
                            s += 8;
                            continue;
                        }
                        for (unsigned bits = (m.corners >> (s - x)) & 0xFFFFu; bits; bits &= bits - 1)
                            record(s + __builtin_ctz(bits));
                        s += 16;
                    }
                    x = s;
                    continue;
                }
#endif
                const int t = client.block_threshold(y, x, row + x);
                if (t < 0) {
                    x += 16;
                    continue;
                }
                BlockMasks m;
#if defined(__SSE2__)
                if (options.simd != Simd::scalar)
                    m = block_sse2(row + x, pixel, t & 0xFF);
                else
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
                for (unsigned bits = m.corners; bits; bits &= bits - 1) record(x + __builtin_ctz(bits));
                x += 16;
            }
            if (options.tail) {
                for (; x <= area.max_x - 4; ++x) {
                    int t = -1;
                    const std::uint8_t* tab = client.tail_table(y, x, t);
                    if (tab && t >= 0 && tail_corner(row + x, pixel, tab, t)) record(x);
                }
            }
        }

        if (y == area.min_y + 3) continue;
        const int r = y - 1;
        const std::uint8_t* above = score_row(r - 1);
        const std::uint8_t* middle = score_row(r);
        const std::uint8_t* below = scores;
        for (int c : corner_lists[r % 3]) {
            const int s = middle[c];
            if (s <= middle[c - 1] || s <= middle[c + 1] || s <= above[c - 1] || s <= above[c] ||
                s <= above[c + 1] || s <= below[c - 1] || s <= below[c] || s <= below[c + 1])
                continue;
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
