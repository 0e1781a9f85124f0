/*
 * Smooths one-byte images with 3x3 integer kernels. blur() for frames and blurfilter_33_11() for
 * plain images take their weights from one constant table and end in do_gaussian3x3_sse_u16,
 * unless an application function does the work in blur(). That filter handles 16 pixels at a time
 * with SSE2 and leaves the rest of each row to the scalar formula, which the reference filter uses
 * throughout. Outer rows and columns lack a full neighbourhood, so both filters copy them at the
 * end.
 */
#include "slam/features/detector_blur.h"

#include "slam/features/detection_hooks.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The caller must choose 4 * corner + 4 * edge + middle = 256, as in 4 * 19 + 4 * 32 + 52, so that
// a shift by 8 leaves flat areas unchanged.
BlurKernel make_kernel(std::uint16_t corner, std::uint16_t edge, std::uint16_t middle) {
    return {corner, edge, corner, edge, middle, edge, corner, edge, corner};
}

void copy_borders(const std::uint8_t* src, std::uint8_t* dst, unsigned width, unsigned height) {
    // Without this test height - 1 would wrap around for an empty image. With a height of 1 both
    // copies below write the same row.
    if (width == 0 || height == 0) return;
    std::memcpy(dst, src, width);
    std::memcpy(dst + std::size_t(height - 1) * width, src + std::size_t(height - 1) * width,
                width);
    for (unsigned y = 1; y + 1 < height; ++y) {
        dst[std::size_t(y) * width] = src[std::size_t(y) * width];
        dst[std::size_t(y) * width + width - 1] = src[std::size_t(y) * width + width - 1];
    }
}

inline unsigned reference_sum(const std::uint8_t* p, std::size_t w, unsigned c, unsigned e,
                              unsigned m) {
    // w is unsigned, so it is made signed before it is negated. All eight neighbours are read, so
    // p must not lie on the image's border.
    return m * p[0] + e * (unsigned(p[-1]) + p[1] + p[-std::ptrdiff_t(w)] + p[w]) +
           c * (unsigned(p[-std::ptrdiff_t(w) - 1]) + p[-std::ptrdiff_t(w) + 1] + p[w - 1] +
                p[w + 1]);
}

// Inner pixels [x0, width - 1) of row y by the reference formula.
void reference_row(const std::uint8_t* src, std::uint8_t* dst, unsigned width, unsigned y,
                   unsigned x0, unsigned c, unsigned e, unsigned m, unsigned shift) {
    const std::size_t w = width;
    for (unsigned x = x0; x + 1 < width; ++x) {
        const std::size_t i = std::size_t(y) * w + x;
        // Adding 127 at shift 8 rounds to nearest with exact halves going down: a sum of 128 gives
        // 255 >> 8 = 0, and 129 gives 256 >> 8 = 1.
        dst[i] = std::uint8_t(std::min(((reference_sum(src + i, w, c, e, m) + 127u) >> shift), 255u));
    }
}

}  // namespace

const BlurKernels& get_kernels() {
    static const BlurKernels kernels = {
        make_kernel(19, 32, 52), make_kernel(17, 32, 60), make_kernel(15, 32, 68),
        make_kernel(11, 31, 88), make_kernel(7, 28, 116), make_kernel(3, 21, 160),
        make_kernel(1, 11, 208), make_kernel(1, 8, 220),  make_kernel(1, 3, 240)};
    return kernels;
}

const BlurKernel& select_kernel(int k) {
    if (k < 0 || k > 8) throw std::out_of_range("blur kernel " + std::to_string(k) + " outside 0..8");
    return get_kernels()[std::size_t(k)];
}

void do_gaussian3x3_cref_u16(const std::uint8_t* source, std::uint8_t* destination,
                             const std::uint16_t* kernel, std::uint16_t shift, unsigned width,
                             unsigned height) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so this throws before any pixel
    // is written.
    if (shift >= 32) throw std::invalid_argument("3x3 filter shift " + std::to_string(shift) + " >= 32");
    for (unsigned y = 1; y + 1 < height; ++y)
        reference_row(source, destination, width, y, 1, kernel[0], kernel[1], kernel[4], shift);
    copy_borders(source, destination, width, height);
}

void do_gaussian3x3_sse_u16(const std::uint8_t* source, std::uint8_t* destination,
                            const std::uint16_t* kernel, std::uint16_t, unsigned width,
                            unsigned height) {
    const unsigned c = kernel[0], e = kernel[1], m = kernel[4];
    const std::size_t w = width;
    // Each row reads the source rows above and below it, so filtering in place would feed smoothed
    // pixels into the next row's sums.
    for (unsigned y = 1; y + 1 < height; ++y) {
        unsigned x = 1;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i vc = _mm_set1_epi16(short(c));
        const __m128i ve = _mm_set1_epi16(short(e));
        const __m128i vm = _mm_set1_epi16(short(m));
        const __m128i round = _mm_set1_epi16(127);
        // A block reads columns x - 1 .. x + 16, so it needs x + 16 < width.
        for (; x + 17 <= width; x += 16) {
            const std::uint8_t* p = source + std::size_t(y) * w + x;
            auto load = [](const std::uint8_t* q) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            };
            const __m128i up_l = load(p - w - 1), up = load(p - w), up_r = load(p - w + 1);
            const __m128i l = load(p - 1), mid = load(p), r = load(p + 1);
            const __m128i dn_l = load(p + w - 1), dn = load(p + w), dn_r = load(p + w + 1);
            __m128i out[2];
            // The 16 bytes are widened to 16-bit lanes eight at a time, low half first, so the
            // final pack restores column order.
            for (int half = 0; half < 2; ++half) {
                auto widen = [&](__m128i v) {
                    return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
                };
                const __m128i edges = _mm_adds_epu16(
                    _mm_adds_epu16(widen(l), widen(r)), _mm_adds_epu16(widen(up), widen(dn)));
                const __m128i corners =
                    _mm_adds_epu16(_mm_adds_epu16(widen(up_l), widen(up_r)),
                                   _mm_adds_epu16(widen(dn_l), widen(dn_r)));
                // The multiplications keep only the low 16 bits, so each product must stay below
                // 65536: edges reach 4 * 255 = 1020, and 1020 * 32 = 32640 fits. With weights
                // summing to 256 the total is at most 255 * 256 + 127 = 65407, so no addition
                // saturates and the result equals the scalar one.
                __m128i sum = _mm_mullo_epi16(widen(mid), vm);
                sum = _mm_adds_epu16(sum, _mm_mullo_epi16(edges, ve));
                sum = _mm_adds_epu16(sum, _mm_mullo_epi16(corners, vc));
                sum = _mm_adds_epu16(sum, round);
                out[half] = _mm_srli_epi16(sum, 8);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + std::size_t(y) * w + x),
                             _mm_packus_epi16(out[0], out[1]));
        }
#endif
        // At width 640 the blocks start at columns 1, 17, ... 609 and this call does 625 to 638.
        // Without SSE2 x is still 1 and it does the whole row.
        reference_row(source, destination, width, y, x, c, e, m, 8);
    }
    copy_borders(source, destination, width, height);
}

void blurfilter_33_11(const fqMat& source, fqMat2& destination, int k) {
    // Looked up first, so a bad k throws even when the source is empty.
    const BlurKernel& kernel = select_kernel(k);
    FQ_LOG(fq::log::DEV) << "Using SSE Gaussian blur";
    if (!source.data || source.cols <= 0 || source.rows <= 0) return;
    if (!destination.data || destination.cols != source.cols || destination.rows != source.rows ||
        destination.element_size() != 1)
        destination.create(source.rows, source.cols, 0);
    do_gaussian3x3_sse_u16(source.data.get(), destination.data.get(), kernel.data(), 8,
                           unsigned(source.cols), unsigned(source.rows));
}

w::Frame blur(const w::Frame& frame, int k) {
    w::Frame copy = frame;
    const fqMat& image = frame.image;
    // Tested before the hook is fetched, so a kernel outside the range also keeps the
    // application's function from running.
    if (k < 0 || k > 8) {
        FQ_LOG(fq::log::DEV) << "Gaussian blur skipped, kernel = " << k;
        return copy;
    }
    // Only one-byte images are smoothed: the new buffer holds one byte per pixel.
    if (!image.data || image.cols <= 0 || image.rows <= 0 || image.element_size() != 1) return copy;
    const std::size_t size = std::size_t(image.cols) * std::size_t(image.rows);
    // The array deleter is needed because shared_ptr<std::uint8_t> would otherwise call plain
    // delete on memory from new[].
    std::shared_ptr<std::uint8_t> buffer(new std::uint8_t[size], std::default_delete<std::uint8_t[]>());
    if (ApplyBlurFunction function = get_apply_blur_function()) {
        FQ_LOG(fq::log::DEV) << "Using Gaussian blur from functor";
        // The function works in place, so it gets a copy of the pixels and the original frame
        // keeps its own.
        std::memcpy(buffer.get(), image.data.get(), size);
        function(buffer.get(), image.cols, image.rows);
    } else {
        FQ_LOG(fq::log::DEV) << "Using SSE Gaussian blur";
        do_gaussian3x3_sse_u16(image.data.get(), buffer.get(), get_kernels()[std::size_t(k)].data(),
                               8, unsigned(image.cols), unsigned(image.rows));
    }
    copy.image.create(image.rows, image.cols, image.type, std::move(buffer));
    return copy;
}

w::Frames blur(const w::Frames& frames) {
    w::Frames copy = frames;
    for (w::Frame& f : copy.frames) f = blur(f, 0);
    return copy;
}
