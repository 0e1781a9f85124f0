// The vector form of the FAST score, inline so that the detection pass scores its corners without
// a call. Internal to the corner detection.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace fast_detail {

inline int horizontal_max_epi16(__m128i v) {
    v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
    v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
    v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
    return short(_mm_cvtsi128_si32(v));
}

// Lanes j of the k-th vector cover arcs starting at k + j: a = min(d[k+1..k+8]) and
// b = max(d[k+1..k+8]) per lane, then each arc is closed on either side.
inline int score16_sse2(const std::uint8_t* p, const int pixel[25]) {
    alignas(16) short d[32];
    const int v = p[0];
    for (int k = 0; k < 16; ++k) d[k] = short(v - p[pixel[k]]);
    for (int k = 16; k < 32; ++k) d[k] = d[k - 16];
    __m128i q0 = _mm_set1_epi16(-1000);
    __m128i q1 = _mm_set1_epi16(1000);
    for (int k = 0; k < 16; k += 8) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k + 1));
        __m128i a = v0;
        __m128i b = v0;
        for (int j = 2; j <= 8; ++j) {
            v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k + j));
            a = _mm_min_epi16(a, v0);
            b = _mm_max_epi16(b, v0);
        }
        v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
        q0 = _mm_max_epi16(q0, _mm_min_epi16(a, v0));
        q1 = _mm_min_epi16(q1, _mm_max_epi16(b, v0));
        v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k + 9));
        q0 = _mm_max_epi16(q0, _mm_min_epi16(a, v0));
        q1 = _mm_min_epi16(q1, _mm_max_epi16(b, v0));
    }
    q0 = _mm_max_epi16(q0, _mm_sub_epi16(_mm_setzero_si128(), q1));
    return horizontal_max_epi16(q0) - 1;
}

}  // namespace fast_detail
#endif
