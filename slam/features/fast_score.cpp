/*
 * Builds tables of circle offsets and computes corner scores from a pixel and such a table. The
 * scores read their points as p[pixel[k]], so the table must have been built for the image's
 * stride and for the circle of the score called. The global functions, apart from the table
 * builders, forward to the dispatchers in fast_detail with default_simd, and those choose the
 * vector or the scalar form. The only state kept is the processor test cached in has_avx2.
 */
#include "slam/features/fast_score.h"
#include "slam/features/fast_score16_sse2.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Entries are {dx, dy} with dy counted in rows downwards. Their order matters: the scores look for
// runs of neighbouring entries.
constexpr int kCircle16[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},   {3, -1},
                                  {2, -2}, {1, -3},  {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                                  {-3, 0}, {-3, 1},  {-2, 2},  {-1, 3}};
constexpr int kCircle8[8][2] = {{0, 3}, {3, 3}, {3, 0}, {3, -3}, {0, -3}, {-3, -3}, {-3, 0}, {-3, 3}};

// d[k] = centre - circle point k, for k < n.
template <int N>
void differences(const std::uint8_t* p, const int pixel[25], short d[N]) {
    const int v = p[0];
    for (int k = 0; k < N; ++k) d[k] = short(v - p[pixel[k]]);
}

// The score on a circle of N points with arcs of Arc points: for every arc start k, a and b are
// the minimum and maximum of the differences inside the arc, closed by d[k] or d[k + Arc].
template <int N, int Arc>
int score_scalar(const std::uint8_t* p, const int pixel[25]) {
    // The last start, k = N - 1, needs d[N - 1 + Arc]: that makes 25 entries for the 16-point
    // circle, the whole table, and 13 for the 8-point one.
    short d[N + Arc];
    differences<N + Arc>(p, pixel, d);
    // Differences lie in -255 .. 255, so the first arc replaces both start values.
    int q0 = -1000;
    int q1 = 1000;
    for (int k = 0; k < N; ++k) {
        int a = d[k + 1];
        int b = d[k + 1];
        for (int j = k + 2; j < k + Arc; ++j) {
            a = std::min<int>(a, d[j]);
            b = std::max<int>(b, d[j]);
        }
        // d[k] completes the arc starting at k and d[k + Arc] the one starting at k + 1; both
        // share the inner Arc - 1 points.
        q0 = std::max(q0, std::max(std::min<int>(a, d[k]), std::min<int>(a, d[k + Arc])));
        q1 = std::min(q1, std::min(std::max<int>(b, d[k]), std::max<int>(b, d[k + Arc])));
    }
    // q0 stands for arcs darker than the centre, -q1 for brighter ones. The 1 comes off because
    // the test is strict: with centre 100, nine neighbouring points at 80 and the rest at 100, q0
    // is 20 and the score 19, since 80 < 100 - 19 holds but 80 < 100 - 20 does not.
    return std::max(q0, -q1) - 1;
}

std::uint16_t score16_f_scalar(const std::uint8_t* p, const int pixel[25]) {
    unsigned sum = 0;
    for (int k = 0; k < 16; ++k) sum += unsigned(std::abs(int(p[0]) - int(p[pixel[k]])));
    // The sum is at most 16 * 255 = 4080, so narrowing loses nothing.
    return std::uint16_t(sum);
}

#if defined(__SSE2__)
int score8_sse2(const std::uint8_t* p, const int pixel[25]) {
    alignas(16) short d[16];
    differences<13>(p, pixel, d);
    d[13] = d[14] = d[15] = 0;
    // Lane k stands for arc start k: a load at d + j puts d[k + j] there, so eight starts are
    // handled at once.
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 1));
    __m128i a = v0;
    __m128i b = v0;
    for (int j = 2; j <= 4; ++j) {
        v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j));
        a = _mm_min_epi16(a, v0);
        b = _mm_max_epi16(b, v0);
    }
    v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(d));
    __m128i q0 = _mm_min_epi16(a, v0);
    __m128i q1 = _mm_max_epi16(b, v0);
    // The other closing point, d[k + 5]; this load ends at d[12], the last difference computed.
    v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 5));
    q0 = _mm_max_epi16(q0, _mm_min_epi16(a, v0));
    q1 = _mm_min_epi16(q1, _mm_max_epi16(b, v0));
    q0 = _mm_max_epi16(q0, _mm_sub_epi16(_mm_setzero_si128(), q1));
    return fast_detail::horizontal_max_epi16(q0) - 1;
}

std::uint16_t score16_f_sse2(const std::uint8_t* p, const int pixel[25]) {
    alignas(16) std::uint8_t c[16];
    for (int k = 0; k < 16; ++k) c[k] = p[pixel[k]];
    // The sums of the two 8-byte halves arrive separately, in 16-bit words 0 and 4, hence the
    // addition below.
    const __m128i sad = _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(c)),
                                     _mm_set1_epi8(char(p[0])));
    return std::uint16_t(_mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4));
}
#endif

template <int N>
void fill(int pixel[25], int stride, const int (&circle)[N][2]) {
    // With stride 640, entry 2 of the 16-point circle is 2 + 2 * 640 = 1282.
    for (int k = 0; k < 25; ++k) pixel[k] = circle[k % N][0] + circle[k % N][1] * stride;
}

}  // namespace

void makeOffsets16(int pixel[25], int stride) { fill(pixel, stride, kCircle16); }
void makeOffsets(int pixel[25], int stride) { fill(pixel, stride, kCircle16); }
void makeOffsets8(int pixel[25], int stride) { fill(pixel, stride, kCircle8); }

int feature_score16(const std::uint8_t* p, const int pixel[25], int) {
    return fast_detail::score16(p, pixel, fast_detail::default_simd);
}
int feature_score(const std::uint8_t* p, const int pixel[25], int) {
    return fast_detail::score16(p, pixel, fast_detail::default_simd);
}
int feature_score8(const std::uint8_t* p, const int pixel[25], int) {
    return fast_detail::score8(p, pixel, fast_detail::default_simd);
}
std::uint16_t feature_score16_f(const std::uint8_t* p, const int pixel[25]) {
    return fast_detail::score16_f(p, pixel, fast_detail::default_simd);
}

namespace vv {

void pixel_offset_(int stride, int pixel[25]) { fill(pixel, stride, kCircle16); }

int feature_score(const std::uint8_t* p, const int pixel[25], int threshold) {
    int above = 0;
    int largest = 0;
    for (int k = 0; k < 8; ++k) {
        const int step = std::abs(int(p[pixel[k + 1]]) - int(p[pixel[k]]));
        if (step > threshold) ++above;
        largest = std::max(largest, step);
    }
    // Five of the eight steps must exceed threshold: five steps of 10 and three of 0 give 10 at
    // threshold 9, but 0 at threshold 10.
    return above > 4 ? largest : 0;
}

}  // namespace vv

namespace fast_detail {

bool has_avx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // The processor is queried on the first call only.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

Simd best_simd() { return has_avx2() ? Simd::avx2 : default_simd; }

int score16(const std::uint8_t* p, const int pixel[25], Simd simd) {
#if defined(__SSE2__)
    if (simd != Simd::scalar) return fast_detail::score16_sse2(p, pixel);
#endif
    (void)simd;
    return score_scalar<16, 9>(p, pixel);
}

int score8(const std::uint8_t* p, const int pixel[25], Simd simd) {
#if defined(__SSE2__)
    if (simd != Simd::scalar) return score8_sse2(p, pixel);
#endif
    (void)simd;
    return score_scalar<8, 5>(p, pixel);
}

std::uint16_t score16_f(const std::uint8_t* p, const int pixel[25], Simd simd) {
#if defined(__SSE2__)
    if (simd != Simd::scalar) return score16_f_sse2(p, pixel);
#endif
    (void)simd;
    return score16_f_scalar(p, pixel);
}

}  // namespace fast_detail
