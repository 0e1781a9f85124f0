// YUV 4:2:0 planar to packed RGB in 16.16 fixed-point BT.601: AVX2 (when the processor has it) on
// 32 pixels and SSE2 on 16 pixels of a row pair at a time, and the same integers through look-up
// tables for the columns and rows left over.
#include <wq/color_image.h>
#include <wq/not_implemented.h>

#include "sdk/core/color_image_paths.h"
#include "sdk/core/logger.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Says only that the AVX2 code is compiled in; whether the processor can run it is asked at run
// time.
#define WQ_YUV_AVX2 1
#endif

namespace wq {
namespace {

// Products of each sample value with its coefficient times 65536: about 1.164 for luma, 1.596 for
// V in red, 0.392 and 0.813 for U and V in green, 2.017 for U in blue.
struct Yuv420pTables {
    std::int32_t luma[256];
    std::int32_t redFromV[256];
    std::int32_t greenFromU[256];
    std::int32_t greenFromV[256];
    std::int32_t blueFromU[256];
    // 384 zeros, 0..255, 384 × 255: a 16.16 sum s clamps to clamp[384 + (s >> 16)].
    std::uint8_t clamp[1024];

    // Luma counts from 16 and chroma from 128, so entries below these are negative. Nothing is
    // rounded: luma[235] is 76309 * 219 = 16711671, just under 255 * 65536, and gives 254.
    Yuv420pTables() {
        for (int i = 0; i < 256; ++i) {
            luma[i] = 76309 * (i - 16);
            redFromV[i] = 104597 * (i - 128);
            greenFromU[i] = 25675 * (i - 128);
            greenFromV[i] = 53279 * (i - 128);
            blueFromU[i] = 132201 * (i - 128);
        }
        // The table covers the extreme sums, both in blue: y = 0, u = 0 shifts to -277 and reads
        // index 107; y = 255, u = 255 shifts to 534 and reads index 918.
        for (int i = 0; i < 1024; ++i) clamp[i] = static_cast<std::uint8_t>(std::clamp(i - 384, 0, 255));
    }
};

// Built on the first call; the language makes this initialisation thread-safe.
const Yuv420pTables& tables() {
    static const Yuv420pTables t;
    return t;
}

// The four products of one chroma sample pair, looked up once and shared by the pixels it covers.
// The green ones keep their sign here and are subtracted when a pixel is written.
struct Chroma {
    std::int32_t rv, gv, gu, bu;
};

// U comes before V in the arguments, as in the frame's plane order; both are bytes, so the
// compiler would not notice a swap.
Chroma chroma(const Yuv420pTables& t, std::uint8_t u, std::uint8_t v) {
    return {t.redFromV[v], t.greenFromV[v], t.greenFromU[u], t.blueFromU[u]};
}

// With y = 128, u = 128, v = 255 the luma product is 8546608. Red shifts to 333 and clamps to 255,
// green is (8546608 - 6766433) >> 16 = 27, and blue is 130.
inline void writePixel(const Yuv420pTables& t, std::uint8_t y, const Chroma& c, std::uint8_t* out) {
    const std::int32_t l = t.luma[y];
    // C++20 defines >> on negative values as arithmetic.
    out[0] = t.clamp[384 + ((l + c.rv) >> 16)];
    out[1] = t.clamp[384 + ((l - c.gv - c.gu) >> 16)];
    out[2] = t.clamp[384 + ((l + c.bu) >> 16)];
}

#if defined(__SSE2__)
// The table constants as 16-bit pairs for pmaddwd, which needs factors below 2^15:
// 76309 = 4·19077 + 1, 104597 = 4·26149 + 1, 132201 = 8·16525 + 1, 53279 = 2·26639 + 1.
// Every product stays exact in 32 bits, so each channel is the tables' sum to the last bit, and
// the 16-bit saturating packs clamp to 0..255 as the clamp table does.
inline __m128i pairs(std::int16_t a, std::int16_t b) {
    // a goes to the low half and b to the high half, matching the unpack calls, whose first
    // operand lands low. The cast through uint16_t stops a negative a from spreading its sign bits
    // over b.
    return _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(a)) |
                          (static_cast<std::int32_t>(b) << 16));
}

// 16 channel sums (16.16) to 16 bytes.
inline __m128i pack_channel(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    // After the shift the sums lie within -277..534 and fit 16 bits, so this pack loses nothing;
    // the clamp to 0..255 happens in the unsigned pack at the end. The pixel order s0 to s3 is
    // kept.
    const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(s0, 16), _mm_srai_epi32(s1, 16));
    const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(s2, 16), _mm_srai_epi32(s3, 16));
    return _mm_packus_epi16(lo, hi);
}

// Four pixels R,G,B,0 in 32-bit lanes as 12 packed bytes, the top 4 bytes zero.
inline __m128i compact_rgb4(__m128i px) {
    // The masks take pixels 0 and 2, and pixels 1 and 3, without their fourth byte. Shifting the
    // odd ones down by 8 bits closes the gap to their neighbour.
    const __m128i even = _mm_set_epi32(0, 0x00ffffff, 0, 0x00ffffff);
    const __m128i odd = _mm_set_epi32(0x00ffffff, 0, 0x00ffffff, 0);
    // Each 64-bit half: its two pixels as 6 contiguous bytes.
    const __m128i six = _mm_or_si128(_mm_and_si128(px, even), _mm_srli_epi64(_mm_and_si128(px, odd), 8));
    // Covers bytes 0..5. The upper half's six bytes start at byte 8 and move down by two, to
    // follow at byte 6.
    const __m128i low6 = _mm_set_epi32(0, 0, 0x0000ffff, -1);
    return _mm_or_si128(_mm_and_si128(six, low6), _mm_srli_si128(_mm_andnot_si128(low6, six), 2));
}

// Sixteen pixels (four lanes of four R,G,B,0) written as 48 packed bytes in three stores.
inline void store_rgb16(const __m128i px[4], std::uint8_t* out) {
    const __m128i c0 = compact_rgb4(px[0]), c1 = compact_rgb4(px[1]);
    const __m128i c2 = compact_rgb4(px[2]), c3 = compact_rgb4(px[3]);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    // The OR works because each compacted vector has zeros in its top 4 bytes. The stores take 12
    // + 4, 8 + 8 and 4 + 12 bytes from neighbouring vectors and write exactly 48 bytes, at any
    // alignment.
    _mm_storeu_si128(o, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

// Columns [0, 16·n) of one or two luma rows sharing one chroma row.
void convert_sse2(const std::uint8_t* const rowY[2], std::uint8_t* const out[2], int rows, const std::uint8_t* rowU,
                  const std::uint8_t* rowV, std::ptrdiff_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128), c16 = _mm_set1_epi16(16);
    // Used on interleaved pairs (4x, x) or (8x, x): for luma, 4x * 19077 + x = 76309x.
    const __m128i kLuma = pairs(19077, 1), kRed = pairs(26149, 1), kBlue = pairs(16525, 1);
    // Pairs (2v, u) give 53278v + 25675u; the missing single v is added as a 32-bit value below,
    // since pmaddwd has no third factor.
    const __m128i kGreen = pairs(26639, 25675);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // Loads just the 8 bytes this step needs, so the last step does not read past the columns
        // it was given. Subtracting 128 after widening gives -128..127.
        const __m128i u = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowU + 8 * i)), zero), c128);
        const __m128i v = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowV + 8 * i)), zero), c128);
        // 8 chroma samples, each as two vectors of four 32-bit sums.
        const __m128i u8 = _mm_slli_epi16(u, 3), v4 = _mm_slli_epi16(v, 2), v2 = _mm_slli_epi16(v, 1);
        // Doubling v into both halves of a 32-bit lane and shifting right arithmetically
        // sign-extends it.
        const __m128i v32lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i v32hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        // For v = 255 the centred value is 127: 508 * 26149 + 127 = 13283819, the same as
        // redFromV[255].
        const __m128i rv[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(v4, v), kRed),
                               _mm_madd_epi16(_mm_unpackhi_epi16(v4, v), kRed)};
        const __m128i bu[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(u8, u), kBlue),
                               _mm_madd_epi16(_mm_unpackhi_epi16(u8, u), kBlue)};
        // Holds the sum of both green terms, to be subtracted from luma.
        const __m128i g[2] = {_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v2, u), kGreen), v32lo),
                              _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v2, u), kGreen), v32hi)};
        // Per pixel: chroma sample x/2, so every sum twice.
        __m128i R[4], G[4], B[4];
        // Unpacking a vector with itself turns samples 0, 1, 2, 3 into 0, 0, 1, 1 and 2, 2, 3, 3,
        // so entries 0..3 of each array match pixels 0..3, 4..7, 8..11 and 12..15.
        for (int h = 0; h < 2; ++h) {
            R[2 * h] = _mm_unpacklo_epi32(rv[h], rv[h]);
            R[2 * h + 1] = _mm_unpackhi_epi32(rv[h], rv[h]);
            G[2 * h] = _mm_unpacklo_epi32(g[h], g[h]);
            G[2 * h + 1] = _mm_unpackhi_epi32(g[h], g[h]);
            B[2 * h] = _mm_unpacklo_epi32(bu[h], bu[h]);
            B[2 * h + 1] = _mm_unpackhi_epi32(bu[h], bu[h]);
        }
        // The chroma sums above serve both rows. With rows = 1 the second pointers are not read or
        // written through.
        for (int r = 0; r < rows; ++r) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowY[r] + 16 * i));
            // Luma becomes -16..239, and four times that still fits a signed 16-bit value.
            const __m128i ylo = _mm_sub_epi16(_mm_unpacklo_epi8(y, zero), c16);
            const __m128i yhi = _mm_sub_epi16(_mm_unpackhi_epi8(y, zero), c16);
            const __m128i ylo4 = _mm_slli_epi16(ylo, 2), yhi4 = _mm_slli_epi16(yhi, 2);
            // The four vectors follow the same pixel order as R, G and B, which the sums below
            // rely on.
            const __m128i L[4] = {_mm_madd_epi16(_mm_unpacklo_epi16(ylo4, ylo), kLuma),
                                  _mm_madd_epi16(_mm_unpackhi_epi16(ylo4, ylo), kLuma),
                                  _mm_madd_epi16(_mm_unpacklo_epi16(yhi4, yhi), kLuma),
                                  _mm_madd_epi16(_mm_unpackhi_epi16(yhi4, yhi), kLuma)};
            const __m128i red = pack_channel(_mm_add_epi32(L[0], R[0]), _mm_add_epi32(L[1], R[1]),
                                             _mm_add_epi32(L[2], R[2]), _mm_add_epi32(L[3], R[3]));
            const __m128i green = pack_channel(_mm_sub_epi32(L[0], G[0]), _mm_sub_epi32(L[1], G[1]),
                                               _mm_sub_epi32(L[2], G[2]), _mm_sub_epi32(L[3], G[3]));
            const __m128i blue = pack_channel(_mm_add_epi32(L[0], B[0]), _mm_add_epi32(L[1], B[1]),
                                              _mm_add_epi32(L[2], B[2]), _mm_add_epi32(L[3], B[3]));
            // Interleaving red with green and blue with zero as bytes, then both results as 16-bit
            // units, yields the R,G,B,0 pixels that store_rgb16 expects.
            const __m128i rg[2] = {_mm_unpacklo_epi8(red, green), _mm_unpackhi_epi8(red, green)};
            const __m128i b0[2] = {_mm_unpacklo_epi8(blue, zero), _mm_unpackhi_epi8(blue, zero)};
            const __m128i px[4] = {_mm_unpacklo_epi16(rg[0], b0[0]), _mm_unpackhi_epi16(rg[0], b0[0]),
                                   _mm_unpacklo_epi16(rg[1], b0[1]), _mm_unpackhi_epi16(rg[1], b0[1])};
            store_rgb16(px, out[r] + 48 * i);
        }
    }
}

#endif

#if defined(WQ_YUV_AVX2)
// The SSE2 steps in each 128-bit lane: lane 0 holds pixels [0, 16) and chroma [0, 8), lane 1
// pixels [16, 32) and chroma [8, 16); every instruction below works within its lane.
#define WQ_AVX2 __attribute__((target("avx2")))

// Helpers carry the target attribute too, because AVX2 intrinsics need it in the function that
// uses them. The rest of the file stays runnable on processors without AVX2.
WQ_AVX2 inline __m256i pairs256(std::int16_t a, std::int16_t b) {
    return _mm256_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(a)) |
                             (static_cast<std::int32_t>(b) << 16));
}

// Both packs stay inside their lane. As each input holds pixels of the first sixteen in lane 0 and
// of the second sixteen in lane 1, the bytes come out in order without a permute.
WQ_AVX2 inline __m256i pack_channel256(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
    const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(s0, 16), _mm256_srai_epi32(s1, 16));
    const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(s2, 16), _mm256_srai_epi32(s3, 16));
    return _mm256_packus_epi16(lo, hi);
}

// Columns [0, 32·n) of one or two luma rows sharing one chroma row.
WQ_AVX2 void convert_avx2(const std::uint8_t* const rowY[2], std::uint8_t* const out[2], int rows,
                          const std::uint8_t* rowU, const std::uint8_t* rowV, std::ptrdiff_t n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c128 = _mm256_set1_epi16(128), c16 = _mm256_set1_epi16(16);
    const __m256i kLuma = pairs256(19077, 1), kRed = pairs256(26149, 1), kBlue = pairs256(16525, 1);
    const __m256i kGreen = pairs256(26639, 25675);
    // Per lane: four pixels R,G,B,0 to 12 packed bytes, the top 4 bytes zero.
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                             5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // This widening does cross lanes: 16 consecutive bytes become samples 0..7 in lane 0 and
        // 8..15 in lane 1, the layout the lane-wise steps after it need.
        const __m256i u = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowU + 16 * i))), c128);
        const __m256i v = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowV + 16 * i))), c128);
        const __m256i u8 = _mm256_slli_epi16(u, 3), v4 = _mm256_slli_epi16(v, 2), v2 = _mm256_slli_epi16(v, 1);
        // Low and high are per lane: the first vector has samples 0..3 and 8..11, the second 4..7
        // and 12..15.
        const __m256i v32lo = _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16);
        const __m256i v32hi = _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16);
        const __m256i rv[2] = {_mm256_madd_epi16(_mm256_unpacklo_epi16(v4, v), kRed),
                               _mm256_madd_epi16(_mm256_unpackhi_epi16(v4, v), kRed)};
        const __m256i bu[2] = {_mm256_madd_epi16(_mm256_unpacklo_epi16(u8, u), kBlue),
                               _mm256_madd_epi16(_mm256_unpackhi_epi16(u8, u), kBlue)};
        const __m256i g[2] = {_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v2, u), kGreen), v32lo),
                              _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v2, u), kGreen), v32hi)};
        __m256i R[4], G[4], B[4];
        // Entry 0 ends up with the sums for pixels 0..3 and 16..19, entry 3 with those for 12..15
        // and 28..31, as the luma vectors have them.
        for (int h = 0; h < 2; ++h) {
            R[2 * h] = _mm256_unpacklo_epi32(rv[h], rv[h]);
            R[2 * h + 1] = _mm256_unpackhi_epi32(rv[h], rv[h]);
            G[2 * h] = _mm256_unpacklo_epi32(g[h], g[h]);
            G[2 * h + 1] = _mm256_unpackhi_epi32(g[h], g[h]);
            B[2 * h] = _mm256_unpacklo_epi32(bu[h], bu[h]);
            B[2 * h + 1] = _mm256_unpackhi_epi32(bu[h], bu[h]);
        }
        for (int r = 0; r < rows; ++r) {
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowY[r] + 32 * i));
            const __m256i ylo = _mm256_sub_epi16(_mm256_unpacklo_epi8(y, zero), c16);
            const __m256i yhi = _mm256_sub_epi16(_mm256_unpackhi_epi8(y, zero), c16);
            const __m256i ylo4 = _mm256_slli_epi16(ylo, 2), yhi4 = _mm256_slli_epi16(yhi, 2);
            const __m256i L[4] = {_mm256_madd_epi16(_mm256_unpacklo_epi16(ylo4, ylo), kLuma),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(ylo4, ylo), kLuma),
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(yhi4, yhi), kLuma),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(yhi4, yhi), kLuma)};
            const __m256i red = pack_channel256(_mm256_add_epi32(L[0], R[0]), _mm256_add_epi32(L[1], R[1]),
                                                _mm256_add_epi32(L[2], R[2]), _mm256_add_epi32(L[3], R[3]));
            const __m256i green = pack_channel256(_mm256_sub_epi32(L[0], G[0]), _mm256_sub_epi32(L[1], G[1]),
                                                  _mm256_sub_epi32(L[2], G[2]), _mm256_sub_epi32(L[3], G[3]));
            const __m256i blue = pack_channel256(_mm256_add_epi32(L[0], B[0]), _mm256_add_epi32(L[1], B[1]),
                                                 _mm256_add_epi32(L[2], B[2]), _mm256_add_epi32(L[3], B[3]));
            const __m256i rg[2] = {_mm256_unpacklo_epi8(red, green), _mm256_unpackhi_epi8(red, green)};
            const __m256i b0[2] = {_mm256_unpacklo_epi8(blue, zero), _mm256_unpackhi_epi8(blue, zero)};
            // One byte shuffle replaces the masks and shifts of compact_rgb4. The -1 entries write
            // zeros, which the OR steps below need.
            const __m256i c0 = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(rg[0], b0[0]), compact);
            const __m256i c1 = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(rg[0], b0[0]), compact);
            const __m256i c2 = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(rg[1], b0[1]), compact);
            const __m256i c3 = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(rg[1], b0[1]), compact);
            // Per lane, the 48 bytes of its 16 pixels in three vectors.
            const __m256i o0 = _mm256_or_si256(c0, _mm256_slli_si256(c1, 12));
            const __m256i o1 = _mm256_or_si256(_mm256_srli_si256(c1, 4), _mm256_slli_si256(c2, 8));
            const __m256i o2 = _mm256_or_si256(_mm256_srli_si256(c2, 8), _mm256_slli_si256(c3, 4));
            __m256i* o = reinterpret_cast<__m256i*>(out[r] + 96 * i);
            // Each of o0, o1, o2 holds 16 bytes of the first sixteen pixels and 16 of the second.
            // The permutes write the low lanes of o0, o1, o2 and then their high lanes, which puts
            // the 96 bytes in pixel order.
            _mm256_storeu_si256(o, _mm256_permute2x128_si256(o0, o1, 0x20));
            _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(o2, o0, 0x30));
            _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(o1, o2, 0x31));
        }
    }
}

#undef WQ_AVX2
#endif

}  // namespace

// Builds the tables ahead of the first frame. Calling it is optional, since the conversion fetches
// them through the same function.
void init_yuv420p_table() { tables(); }

// The case labels exist just for the code compiled in, so a path left out at compile time falls to
// default and is reported as unavailable.
bool yuv_path_available(YuvPath path) {
    switch (path) {
        case YuvPath::scalar: return true;
#if defined(__SSE2__)
        case YuvPath::sse2: return true;
#endif
#if defined(WQ_YUV_AVX2)
        case YuvPath::avx2: {
            // The processor is asked once and the answer kept.
            static const bool supported = __builtin_cpu_supports("avx2");
            return supported;
        }
#endif
        default: return false;
    }
}

// Widest first; scalar needs no check.
YuvPath best_yuv_path() {
    if (yuv_path_available(YuvPath::avx2)) return YuvPath::avx2;
    if (yuv_path_available(YuvPath::sse2)) return YuvPath::sse2;
    return YuvPath::scalar;
}

// src holds the Y plane, then U, then V without padding, and dst needs width * height * 3 bytes.
// Chroma sides round down: a 5 x 3 frame has 15 luma bytes, U at 15, V at 17 and 19 bytes in all.
// Sizes of zero or less write nothing.
void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height, YuvPath path) {
    if (width <= 0 || height <= 0) return;
    const Yuv420pTables& t = tables();
    // Widened first so that the products below are not computed in int.
    const std::ptrdiff_t w = width, h = height;
    const std::ptrdiff_t cw = w / 2, ch = h / 2;
    const std::uint8_t* planeY = src;
    const std::uint8_t* planeU = src + w * h;
    const std::uint8_t* planeV = planeU + cw * ch;

    // Chroma columns done 16 at a time (32 pixels) by AVX2, then 8 at a time (16 pixels) by
    // SSE2, from the even rows down; the paths a processor lacks fall to the next one.
    const bool avx2 = path == YuvPath::avx2 && yuv_path_available(YuvPath::avx2);
    // Also true when AVX2 is asked for: SSE2 then takes the columns AVX2 leaves, or all the vector
    // work if the processor has no AVX2.
    const bool sse2 = path != YuvPath::scalar && yuv_path_available(YuvPath::sse2);
    // For a width of 118 there are 59 chroma columns: wide = 3 covers 48, narrow = 1 covers 8
    // more, and the last 3, six pixels, go through the tables.
    const std::ptrdiff_t wide = avx2 ? cw / 16 : 0;
    const std::ptrdiff_t narrow = sse2 ? (cw - 16 * wide) / 8 : 0;
    const std::ptrdiff_t vectorised = 16 * wide + 8 * narrow;
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const std::uint8_t* rowY = planeY + y * w;
        std::uint8_t* out = dst + y * w * 3;
        // Without this branch the row clamp below would give -1 for a missing chroma row. Chroma
        // 128 makes all its products zero, so the pixels come out grey.
        if (cw == 0 || ch == 0) {  // one pixel wide or high: no chroma plane at all
            const Chroma neutral = chroma(t, 128, 128);
            for (std::ptrdiff_t x = 0; x < w; ++x) writePixel(t, rowY[x], neutral, out + 3 * x);
            continue;
        }
        // A trailing odd row reuses the last chroma row.
        const std::ptrdiff_t cy = std::min(y / 2, ch - 1);
        // With h = 5 there are two chroma rows, and row 4 takes min(2, 1) = 1.
        const std::uint8_t* rowU = planeU + cy * cw;
        const std::uint8_t* rowV = planeV + cy * cw;
        // Odd rows skip the vector code because the even row above has already converted them.
        // They still pass through the loops below for their leftover columns.
        if (vectorised > 0 && y % 2 == 0) {
            // Row pairs share the chroma sums; a trailing odd row goes alone.
            const int rows = y + 1 < h ? 2 : 1;
#if defined(WQ_YUV_AVX2)
            if (wide > 0) {
                const std::uint8_t* const ys[2] = {rowY, rowY + w};
                std::uint8_t* const outs[2] = {out, out + w * 3};
                convert_avx2(ys, outs, rows, rowU, rowV, wide);
            }
#endif
#if defined(__SSE2__)
            if (narrow > 0) {
                // Counted in chroma columns, hence twice that in luma and six times in output
                // bytes: after three AVX2 steps c0 = 48, so SSE2 starts at pixel 96 and byte 288.
                const std::ptrdiff_t c0 = 16 * wide;
                const std::uint8_t* const ys[2] = {rowY + 2 * c0, rowY + w + 2 * c0};
                std::uint8_t* const outs[2] = {out + 6 * c0, out + w * 3 + 6 * c0};
                convert_sse2(ys, outs, rows, rowU + c0, rowV + c0, narrow);
            }
#endif
        }
        // Runs over the whole row when no vector path is in use, as vectorised is then 0.
        for (std::ptrdiff_t cx = vectorised; cx < cw; ++cx) {
            const Chroma c = chroma(t, rowU[cx], rowV[cx]);
            writePixel(t, rowY[2 * cx], c, out + 6 * cx);
            writePixel(t, rowY[2 * cx + 1], c, out + 6 * cx + 3);
        }
        // The branch for missing chroma has been passed, so cw is at least 1 and cw - 1 is a valid
        // column.
        if (w % 2 != 0) {  // a trailing odd column reuses the last chroma column
            writePixel(t, rowY[w - 1], chroma(t, rowU[cw - 1], rowV[cw - 1]), out + 3 * (w - 1));
        }
    }
}

// The path is chosen on the first call and kept for the life of the process.
void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
    static const YuvPath best = best_yuv_path();
    yuv420p_to_rgb888(src, dst, width, height, best);
}

// Another codec throws, while a bad size or too little data is logged and gives an empty image.
RgbImage ColorImage::toRgb() const {
    if (codec != YUV420p) throwNotImplemented();
    // Sizes above INT32_MAX cannot be covered by dataSize; below it every product fits in 64 bits.
    constexpr std::size_t kMaxSide = 0x7fffffff;
    // The bounds are checked before any product is formed, and needed stays 0 for a size that
    // fails them.
    const bool sized = width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
    // Halves round down separately, as in the converter's plane layout; rounding the product
    // instead would ask for the wrong length on odd sizes.
    const std::uint64_t needed = sized ? width * height + 2 * (width / 2) * (height / 2) : 0;
    // The sign is tested before the cast, which would turn a negative size into a huge one that
    // passes. A buffer longer than needed is accepted.
    if (!sized || !data || dataSize < 0 || static_cast<std::uint64_t>(dataSize) < needed) {
        wq::log::getLogger()->error("Invalid YUV420p frame {}x{} ({} bytes)", width, height, dataSize);
        return {};
    }
    // The memory starts uninitialised, which is fine because the converter writes all three bytes
    // of each pixel.
    auto pixels = std::make_shared_for_overwrite<std::uint8_t[]>(width * height * 3);
    yuv420p_to_rgb888(data.get(), pixels.get(), static_cast<int>(width), static_cast<int>(height));
    // The aliasing constructor points at the first byte but shares ownership of the array, so the
    // array is released as an array when the last image lets go.
    return {width, height, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

}  // namespace wq
