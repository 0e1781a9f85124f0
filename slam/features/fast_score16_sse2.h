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

// d[i] = centre − circle point i, lanes 0..7 in lo and 8..15 in hi. window<s>(lo, hi) holds
// d[s .. s + 7] (indices mod 16) for 0 < s < 8, built in registers: storing d and reading it back
// unaligned would stall on every read.
template <int S>
inline __m128i window(__m128i lo, __m128i hi) {
    return _mm_or_si128(_mm_srli_si128(lo, 2 * S), _mm_slli_si128(hi, 16 - 2 * S));
}

// For each start k of a run of 9 points, a = min(d[k+1..k+8]) and b = max(d[k+1..k+8]) per lane;
// each arc is then closed on either side (d[k] and d[k+9]). Lanes of the first vector cover the
// starts 0..7, those of the second 8..15.
inline int score16_sse2(const std::uint8_t* p, const int pixel[25]) {
    __m128i c0 = _mm_cvtsi32_si128(p[pixel[0]]);
    c0 = _mm_insert_epi16(c0, p[pixel[1]], 1);
    c0 = _mm_insert_epi16(c0, p[pixel[2]], 2);
    c0 = _mm_insert_epi16(c0, p[pixel[3]], 3);
    c0 = _mm_insert_epi16(c0, p[pixel[4]], 4);
    c0 = _mm_insert_epi16(c0, p[pixel[5]], 5);
    c0 = _mm_insert_epi16(c0, p[pixel[6]], 6);
    c0 = _mm_insert_epi16(c0, p[pixel[7]], 7);
    __m128i c1 = _mm_cvtsi32_si128(p[pixel[8]]);
    c1 = _mm_insert_epi16(c1, p[pixel[9]], 1);
    c1 = _mm_insert_epi16(c1, p[pixel[10]], 2);
    c1 = _mm_insert_epi16(c1, p[pixel[11]], 3);
    c1 = _mm_insert_epi16(c1, p[pixel[12]], 4);
    c1 = _mm_insert_epi16(c1, p[pixel[13]], 5);
    c1 = _mm_insert_epi16(c1, p[pixel[14]], 6);
    c1 = _mm_insert_epi16(c1, p[pixel[15]], 7);
    const __m128i centre = _mm_set1_epi16(short(p[0]));
    const __m128i lo = _mm_sub_epi16(centre, c0);  // d[0..7]
    const __m128i hi = _mm_sub_epi16(centre, c1);  // d[8..15]

    // Starts 0..7: the arc d[1..8] and its sides d[0], d[9].
    const __m128i a1 = window<1>(lo, hi);
    __m128i a = _mm_min_epi16(a1, hi), b = _mm_max_epi16(a1, hi);
    const __m128i a2 = window<2>(lo, hi), a3 = window<3>(lo, hi), a4 = window<4>(lo, hi);
    const __m128i a5 = window<5>(lo, hi), a6 = window<6>(lo, hi), a7 = window<7>(lo, hi);
    a = _mm_min_epi16(a, _mm_min_epi16(_mm_min_epi16(a2, a3), _mm_min_epi16(a4, a5)));
    b = _mm_max_epi16(b, _mm_max_epi16(_mm_max_epi16(a2, a3), _mm_max_epi16(a4, a5)));
    a = _mm_min_epi16(a, _mm_min_epi16(a6, a7));
    b = _mm_max_epi16(b, _mm_max_epi16(a6, a7));
    const __m128i b1 = window<1>(hi, lo);
    __m128i q0 = _mm_max_epi16(_mm_min_epi16(a, lo), _mm_min_epi16(a, b1));
    __m128i q1 = _mm_min_epi16(_mm_max_epi16(b, lo), _mm_max_epi16(b, b1));

    // Starts 8..15: the arc d[9..16] and its sides d[8], d[17].
    a = _mm_min_epi16(b1, lo);
    b = _mm_max_epi16(b1, lo);
    const __m128i b2 = window<2>(hi, lo), b3 = window<3>(hi, lo), b4 = window<4>(hi, lo);
    const __m128i b5 = window<5>(hi, lo), b6 = window<6>(hi, lo), b7 = window<7>(hi, lo);
    a = _mm_min_epi16(a, _mm_min_epi16(_mm_min_epi16(b2, b3), _mm_min_epi16(b4, b5)));
    b = _mm_max_epi16(b, _mm_max_epi16(_mm_max_epi16(b2, b3), _mm_max_epi16(b4, b5)));
    a = _mm_min_epi16(a, _mm_min_epi16(b6, b7));
    b = _mm_max_epi16(b, _mm_max_epi16(b6, b7));
    q0 = _mm_max_epi16(q0, _mm_max_epi16(_mm_min_epi16(a, hi), _mm_min_epi16(a, a1)));
    q1 = _mm_min_epi16(q1, _mm_min_epi16(_mm_max_epi16(b, hi), _mm_max_epi16(b, a1)));

    q0 = _mm_max_epi16(q0, _mm_sub_epi16(_mm_setzero_si128(), q1));
    return horizontal_max_epi16(q0) - 1;
}

}  // namespace fast_detail
#endif
