/*
 * Smooths 8-bit images with a separable 3x3 kernel and halves them by averaging 2x2 blocks. The
 * size-taking gaussianBlur3x3 checks the size, then picks a fixed-size or the general form, and
 * both kinds end in separable. There each source row passes through horizontal into a ring of
 * three rows, and neighbouring ring rows are combined by vertical3, or by vertical2 at the top and
 * bottom. The SSE2 blocks and the scalar tails compute the same values, so they must be changed
 * together. scaleDown checks the ratio and leaves the work to binning2x2.
 */
#include "slam/features/gaussian_blur.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fq {
namespace {

#if defined(__SSE2__)
inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// (a + 2 b + c) >> 2 on 16 bytes, in 16-bit lanes.
inline __m128i smooth3(__m128i a, __m128i b, __m128i c) {
    // Each sum reaches at most 4 * 255 = 1020, too much for a byte but not for a 16-bit lane.
    // After the shift it is at most 255, so the saturating pack alters nothing, and packing the
    // low half first restores the byte order.
    const __m128i zero = _mm_setzero_si128();
    auto half = [&](__m128i x, __m128i y, __m128i z, bool high) {
        auto widen = [&](__m128i v) { return high ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
        const __m128i s = _mm_add_epi16(_mm_add_epi16(widen(x), widen(z)), _mm_slli_epi16(widen(y), 1));
        return _mm_srli_epi16(s, 2);
    };
    return _mm_packus_epi16(half(a, b, c, false), half(a, b, c, true));
}
#endif

// The horizontal pass of one row.
inline void horizontal(const std::uint8_t* s, std::uint8_t* h, int width) {
    h[0] = std::uint8_t((s[0] + s[1]) >> 1);
    int x = 1;
#if defined(__SSE2__)
    // The load at x + 1 reads up to s[x + 16], which must not pass s[width - 1]; hence 17 and not
    // 16. At width 40 the blocks start at 1 and 17, and the scalar loop does 33 to 38.
    for (; x + 17 <= width; x += 16) store(h + x, smooth3(load(s + x - 1), load(s + x), load(s + x + 1)));
#endif
    for (; x < width - 1; ++x) h[x] = std::uint8_t((s[x - 1] + 2 * s[x] + s[x + 1]) >> 2);
    h[width - 1] = std::uint8_t((s[width - 2] + s[width - 1]) >> 1);
}

inline void vertical3(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                      std::uint8_t* out, int width) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) store(out + x, smooth3(load(a + x), load(b + x), load(c + x)));
#endif
    for (; x < width; ++x) out[x] = std::uint8_t((a[x] + 2 * b[x] + c[x]) >> 2);
}

inline void vertical2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int width) {
    int x = 0;
#if defined(__SSE2__)
    // The rounding-down average: avg rounds up, so subtract the odd bit it added.
    for (; x + 16 <= width; x += 16) {
        const __m128i va = load(a + x), vb = load(b + x);
        // For 3 and 4, avg gives 4 and the odd bit is 1, so 3 is stored, equal to (3 + 4) >> 1 in
        // the scalar tail.
        const __m128i odd = _mm_and_si128(_mm_xor_si128(va, vb), _mm_set1_epi8(1));
        store(out + x, _mm_subs_epu8(_mm_avg_epu8(va, vb), odd));
    }
#endif
    for (; x < width; ++x) out[x] = std::uint8_t((a[x] + b[x]) >> 1);
}

// Keeps a ring of three horizontally smoothed rows; row y of the source lives in slot y % 3.
inline void separable(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
    std::vector<std::uint8_t> ring(std::size_t(width) * 3);
    auto slot = [&](int y) { return ring.data() + std::size_t(y % 3) * width; };
    auto src_row = [&](int y) { return src + std::size_t(y) * width; };
    auto dst_row = [&](int y) { return dst + std::size_t(y) * width; };
    horizontal(src_row(0), slot(0), width);
    horizontal(src_row(1), slot(1), width);
    vertical2(slot(0), slot(1), dst_row(0), width);
    for (int y = 1; y < height - 1; ++y) {
        // Row y + 1 takes the slot of row y - 2, which no later output needs: at y = 2, row 3
        // replaces row 0 in slot 0 while rows 1 and 2 stay.
        horizontal(src_row(y + 1), slot(y + 1), width);
        vertical3(slot(y - 1), slot(y), slot(y + 1), dst_row(y), width);
    }
    // With height 2 the loop does not run, and both output rows are the average of rows 0 and 1.
    vertical2(slot(height - 2), slot(height - 1), dst_row(height - 1), width);
}

void check_size(int width, int height) {
    // A width of 1 would make horizontal read s[-1], and a height of 1 would make separable read a
    // second row that does not exist.
    if (width < 2 || height < 2)
        throw std::invalid_argument("gaussianBlur3x3 needs an image of at least 2x2, not " +
                                    std::to_string(width) + "x" + std::to_string(height));
}

}  // namespace

template <int N>
void gaussianBlur3x3_(const std::uint8_t* source, std::uint8_t* destination, int width, int height) {
    check_size(width, height);
    separable(source, destination, width, height);
}
template void gaussianBlur3x3_<0>(const std::uint8_t*, std::uint8_t*, int, int);

template <int W, int H>
void gaussianBlur3x3(const std::uint8_t* source, std::uint8_t* destination) {
    static_assert(W >= 2 && H >= 2);
    separable(source, destination, W, H);
}
template void gaussianBlur3x3<640, 400>(const std::uint8_t*, std::uint8_t*);
template void gaussianBlur3x3<320, 200>(const std::uint8_t*, std::uint8_t*);
template void gaussianBlur3x3<160, 100>(const std::uint8_t*, std::uint8_t*);
template void gaussianBlur3x3<80, 50>(const std::uint8_t*, std::uint8_t*);
template void gaussianBlur3x3<40, 25>(const std::uint8_t*, std::uint8_t*);

void gaussianBlur3x3(const std::uint8_t* source, std::uint8_t* destination, int width, int height) {
    check_size(width, height);
    if (width == 640 && height == 400) return gaussianBlur3x3<640, 400>(source, destination);
    if (width == 320 && height == 200) return gaussianBlur3x3<320, 200>(source, destination);
    if (width == 160 && height == 100) return gaussianBlur3x3<160, 100>(source, destination);
    if (width == 80 && height == 50) return gaussianBlur3x3<80, 50>(source, destination);
    if (width == 40 && height == 25) return gaussianBlur3x3<40, 25>(source, destination);
    gaussianBlur3x3_<0>(source, destination, width, height);
}

void binning2x2(const std::uint8_t* source, std::uint8_t* destination, int width, int height) {
    const int w2 = width / 2;
    const int h2 = height / 2;
    for (int i = 0; i < h2; ++i) {
        const std::uint8_t* a = source + std::size_t(2 * i) * width;
        const std::uint8_t* b = a + width;
        std::uint8_t* out = destination + std::size_t(i) * w2;
        for (int j = 0; j < w2; ++j)
            out[j] = std::uint8_t((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
    }
}

void scaleDown(const std::uint8_t* source, std::uint8_t* destination, int width, int height,
               int new_width, int new_height) {
    // The sign tests come first so that % never divides by zero. From a width of 640, 300 fails
    // here, while 160 divides evenly and fails below with ratio 4.
    if (new_width <= 0 || new_height <= 0 || width % new_width != 0 || height % new_height != 0)
        throw std::runtime_error("OpenCV needed to use scaleDown() with a factor != 2");
    if (width / new_width != 2 || height / new_height != 2)
        throw std::runtime_error("scaleDown() not implemented for binning != 2");
    binning2x2(source, destination, width, height);
}

}  // namespace fq
