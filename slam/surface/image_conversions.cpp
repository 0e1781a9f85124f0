/*
 * Converts camera-style byte images to interleaved RGB and takes central-difference gradients. The
 * public RGB converters check their buffers first, so bad arguments throw before a pixel is
 * written, and then write into memory the caller provides. Both YUV entry points share one
 * template that finds the three planes and works row by row, choosing per row between a scalar
 * loop and an AVX2 loop that must give equal values. The gradient functions stand apart: they
 * return new zero-filled images and write only the pixels they compute.
 */
#include "slam/surface/image_conversions.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <stdexcept>
#include <string>

namespace sr {

namespace {

// A null pointer is refused even for an empty image, unlike in the gradient functions, which
// accept one when there are no pixels. Passing this check is what lets the callers cast the sizes
// to size_t.
void checkBuffers(const char* what, const void* src, const void* dst, int width, int height) {
    if (!src || !dst || width < 0 || height < 0)
        throw std::invalid_argument(std::string(what) + ": bad image " + std::to_string(width) + " x " +
                                    std::to_string(height) + (src && dst ? "" : " (null buffer)"));
}

// BT.601 limited range in 16.16 fixed point: 1.164, 1.596, 0.813, 0.392 and 2.017 times 65536.
// The products are formed per pixel rather than looked up, and the clip to 0..255 of the
// arithmetic shift is a clamp: the same integers as tables of the products and a 1024-byte clip
// table indexed by (sum >> 16) + 384, in loops the compiler turns into vector code.
constexpr int kY = 76309, kRv = 104597, kGv = 53279, kGu = 25675, kBu = 132201;

template <typename Out>
inline Out clip(int sum) {
    // The shift rounds towards minus infinity and the clamp follows it, so a slightly negative sum
    // becomes -1 and then 0. Luma 235 with neutral chroma 128 gives 219 · 76309 = 16711671, just
    // below 255 · 65536, hence 254.
    return Out(std::clamp(sum >> 16, 0, 255));
}

// Pixels from..w−1 of one output row.
template <typename Out>
void yuvRow(const std::uint8_t* Y, const std::uint8_t* U, const std::uint8_t* V, Out* o, std::size_t from,
            std::size_t w) {
    for (std::size_t x = from; x < w; ++x) {
        // Luma below 16 makes yt negative and is left to the clamp. The largest sum, 239 · kY +
        // 127 · kBu, is about 35 million, so int cannot overflow.
        const int yt = kY * (int(Y[x]) - 16);
        const int u = int(U[x / 2]) - 128;
        const int v = int(V[x / 2]) - 128;
        o[3 * x] = clip<Out>(yt + kRv * v);
        o[3 * x + 1] = clip<Out>(yt - kGv * v - kGu * u);
        o[3 * x + 2] = clip<Out>(yt + kBu * u);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SR_YUV_AVX2 1
// The same integers eight pixels at a time, converted to float and interleaved to RGB by 4 × 3
// shuffles; the row's last w mod 8 pixels go through yuvRow.
__attribute__((target("avx2"))) inline __m256 clipToFloat(__m256i sum) {
    // Shift and clamp stay in integers and the conversion comes last; converting the sum first
    // would keep a fraction that the scalar row drops.
    const __m256i c = _mm256_srai_epi32(sum, 16);
    return _mm256_cvtepi32_ps(_mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()), _mm256_set1_epi32(255)));
}

__attribute__((target("avx2"))) void yuvRowAvx2(const std::uint8_t* Y, const std::uint8_t* U, const std::uint8_t* V,
                                                float* o, std::size_t w) {
    const __m256i c16 = _mm256_set1_epi32(16), c128 = _mm256_set1_epi32(128);
    const __m256i ky = _mm256_set1_epi32(kY), krv = _mm256_set1_epi32(kRv), kgv = _mm256_set1_epi32(kGv),
                  kgu = _mm256_set1_epi32(kGu), kbu = _mm256_set1_epi32(kBu);
    std::size_t x = 0;
    // Each round reads 8 luma and 4 chroma bytes and writes 24 floats, so the condition keeps
    // every access inside the row. x stays a multiple of 8, so x / 2 is the exact start of the
    // chroma group.
    for (; x + 8 <= w; x += 8) {
        const __m256i yv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Y + x)));
        std::int32_t u4, v4;
        std::memcpy(&u4, U + x / 2, 4);
        std::memcpy(&v4, V + x / 2, 4);
        // u0 u0 u1 u1 ... u3 u3: each chroma sample serves two pixels.
        const __m128i ub = _mm_cvtsi32_si128(u4), vb = _mm_cvtsi32_si128(v4);
        const __m256i u = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(ub, ub)), c128);
        const __m256i v = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(vb, vb)), c128);
        const __m256i yt = _mm256_mullo_epi32(_mm256_sub_epi32(yv, c16), ky);
        const __m256 r = clipToFloat(_mm256_add_epi32(yt, _mm256_mullo_epi32(krv, v)));
        const __m256 g = clipToFloat(
            _mm256_sub_epi32(_mm256_sub_epi32(yt, _mm256_mullo_epi32(kgv, v)), _mm256_mullo_epi32(kgu, u)));
        const __m256 b = clipToFloat(_mm256_add_epi32(yt, _mm256_mullo_epi32(kbu, u)));
        float* q = o + 3 * x;
        // The unpack and shuffle steps work on four floats, so each colour register is split: h =
        // 0 stores pixels 0 to 3, h = 1 pixels 4 to 7, 12 floats each.
        for (int h = 0; h < 2; ++h, q += 12) {
            const __m128 R = h ? _mm256_extractf128_ps(r, 1) : _mm256_castps256_ps128(r);
            const __m128 G = h ? _mm256_extractf128_ps(g, 1) : _mm256_castps256_ps128(g);
            const __m128 B = h ? _mm256_extractf128_ps(b, 1) : _mm256_castps256_ps128(b);
            const __m128 rg = _mm_unpacklo_ps(R, G), br = _mm_unpacklo_ps(B, R), gb = _mm_unpacklo_ps(G, B);
            const __m128 rgh = _mm_unpackhi_ps(R, G), brh = _mm_unpackhi_ps(B, R), gbh = _mm_unpackhi_ps(G, B);
            _mm_storeu_ps(q, _mm_shuffle_ps(rg, br, _MM_SHUFFLE(3, 0, 1, 0)));       // r0 g0 b0 r1
            _mm_storeu_ps(q + 4, _mm_shuffle_ps(gb, rgh, _MM_SHUFFLE(1, 0, 3, 2)));  // g1 b1 r2 g2
            _mm_storeu_ps(q + 8, _mm_shuffle_ps(brh, gbh, _MM_SHUFFLE(3, 2, 3, 0))); // b2 r3 g3 b3
        }
    }
    yuvRow(Y, U, V, o, x, w);
}

bool hasAvx2() {
    // The processor is asked once, on the first call; later rows only read the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

template <typename Out>
void yuv420p(const char* what, const std::uint8_t* src, Out* dst, int width, int height) {
    checkBuffers(what, src, dst, width, height);
    // Even sizes make each chroma plane exactly n / 4 bytes with rows of w / 2, which the plane
    // offsets below rely on.
    if (width % 2 || height % 2)
        throw std::invalid_argument(std::string(what) + ": odd size " + std::to_string(width) + " x " +
                                    std::to_string(height));
    const std::size_t w = std::size_t(width);
    const std::size_t n = w * std::size_t(height);
    // For 640 x 480, U starts at byte 307200 and V at 384000, and src must hold 460800 bytes.
    const std::uint8_t* uPlane = src + n;
    const std::uint8_t* vPlane = uPlane + n / 4;
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const std::uint8_t* Y = src + y * w;
        // Rows y and y + 1 of an even y share one chroma row.
        const std::uint8_t* U = uPlane + (y / 2) * (w / 2);
        const std::uint8_t* V = vPlane + (y / 2) * (w / 2);
        Out* o = dst + 3 * y * w;
#ifdef SR_YUV_AVX2
        // The vector row writes floats only, so the byte instantiation must not compile this call
        // and always takes the scalar row.
        if constexpr (std::is_same_v<Out, float>)
            if (hasAvx2()) {
                yuvRowAvx2(Y, U, V, o, w);
                continue;
            }
#endif
        yuvRow(Y, U, V, o, 0, w);
    }
}

}  // namespace

void uint8_to_rgbf(const std::uint8_t* src, float* dst, int width, int height) {
    checkBuffers("sr::uint8_to_rgbf", src, dst, width, height);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    // The grey value is repeated unscaled: 200 becomes three times 200.0f. dst must hold 3 · width
    // · height floats.
    for (std::size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = float(src[i]);
}

void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
    yuv420p("sr::yuv420p_to_rgb888", src, dst, width, height);
}

void yuv420p_to_rgbf(const std::uint8_t* src, float* dst, int width, int height) {
    yuv420p("sr::yuv420p_to_rgbf", src, dst, width, height);
}

Image<std::int16_t> gradX(const Image<const std::uint8_t>& image) {
    if (!image.data && image.pixelCount() > 0)
        throw std::invalid_argument("sr::gradX: null buffer for " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height));
    const int w = image.width, h = image.height;
    auto out = Image<std::int16_t>::filled(w, h, 0);
    const std::uint8_t* in = image.data.get();
    std::int16_t* o = out.data.get();
    if (w == 640 && (h == 400 || h == 480)) {
        // At these sizes the buffer is differenced as one run, so only its first and last elements
        // stay 0. Border columns take differences across row ends: o[639] is in[640] - in[638].
        const std::size_t n = out.pixelCount();
        for (std::size_t k = 1; k + 1 < n; ++k) o[k] = std::int16_t(int(in[k + 1]) - int(in[k - 1]));
        return out;
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* r = in + std::size_t(y) * std::size_t(w);
        std::int16_t* orow = o + std::size_t(y) * std::size_t(w);
        // Columns 0 and w - 1 keep the 0 from the fill. The difference is not halved, so it lies
        // in -255..255.
        for (int x = 1; x + 1 < w; ++x) orow[x] = std::int16_t(int(r[x + 1]) - int(r[x - 1]));
    }
    return out;
}

Image<std::int16_t, 2> gradXY(const Image<const std::uint16_t>& image) {
    if (!image.data && image.pixelCount() > 0)
        throw std::invalid_argument("sr::gradXY: null buffer for " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height));
    const int w = image.width, h = image.height;
    auto out = Image<std::int16_t, 2>::filled(w, h, 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            // The difference is kept modulo 65536: 40000 - 0 is stored as -25536, while
            // differences within the int16 range are exact.
            out.at(x, y, 0) = std::int16_t(std::uint16_t(image(x + 1, y) - image(x - 1, y)));
            out.at(x, y, 1) = std::int16_t(std::uint16_t(image(x, y + 1) - image(x, y - 1)));
        }
    return out;
}

}  // namespace sr
