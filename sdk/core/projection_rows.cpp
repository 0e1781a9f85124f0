// Rows of polynomial projections for the rectification meshes: two lanes with SSE2, four with AVX
// and eight with AVX-512 where the processor has them, the scalar projection for the rest of a row.
#include "sdk/core/projection_rows.h"

#include <wq/projection.h>

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace wq::details {
namespace {

// The near limit of the scalar projection, in its single-precision form.
constexpr float kMinDepth = 0.01f;

template <typename Pixel>
void projectRowScalar(const PolynomialDistortionCameraModel& m, const double* x, std::size_t begin, std::size_t count,
                      const std::array<double, 3>& c, const std::array<double, 3>& o, Pixel* pixels) {
    using Value = typename Pixel::value_type;
    for (std::size_t k = begin; k < count; ++k) {
        const std::array<double, 3> q{c[0] * x[k] + o[0], c[1] * x[k] + o[1], c[2] * x[k] + o[2]};
        std::array<double, 2> px{};
        if (fromCameraToImageFrame_(m, q, px)) pixels[k] = {Value(px[0]), Value(px[1])};
    }
}

#if defined(__SSE2__)
namespace sse2 {
constexpr std::size_t kLanes = 2;
using Lanes = double __attribute__((vector_size(16)));
using Mask = std::int64_t __attribute__((vector_size(16)));
inline Lanes squareRoot(Lanes v) { return __builtin_ia32_sqrtpd(v); }
#include "sdk/core/projection_row_kernel.inc"
}  // namespace sse2

// The AVX lanes are compiled for AVX whatever the build's baseline; they run only where the
// processor has it (hasAvx).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
namespace avx {
constexpr std::size_t kLanes = 4;
using Lanes = double __attribute__((vector_size(32)));
using Mask = std::int64_t __attribute__((vector_size(32)));
inline Lanes squareRoot(Lanes v) { return __builtin_ia32_sqrtpd256(v); }
#include "sdk/core/projection_row_kernel.inc"

}  // namespace avx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Eight lanes where the processor has AVX-512 (its foundation set only), likewise compiled for it
// whatever the baseline. That set brings fused multiply-adds: contracting a product and a sum into
// one would round once instead of twice and change the bits, so it is turned off.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#pragma GCC optimize("fp-contract=off")
#endif
namespace avx512 {
constexpr std::size_t kLanes = 8;
using Lanes = double __attribute__((vector_size(64)));
using Mask = std::int64_t __attribute__((vector_size(64)));
#if defined(__clang__)
inline Lanes squareRoot(Lanes v) { return reinterpret_cast<Lanes>(_mm512_sqrt_pd(reinterpret_cast<__m512d>(v))); }
#else
// g++ 12 warns of the undefined pass-through vector inside _mm512_sqrt_pd; its builtin takes the
// input as that vector instead (every lane selected, current rounding mode 4).
inline Lanes squareRoot(Lanes v) { return __builtin_ia32_sqrtpd512_mask(v, v, 0xff, 4); }
#endif
#include "sdk/core/projection_row_kernel.inc"

}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool hasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}

bool hasAvx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

}  // namespace

void projectPolynomialRowSse2(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                              const std::array<double, 3>& c, const std::array<double, 3>& o,
                              std::array<float, 2>* pixels) {
    std::size_t done = 0;
#if defined(__SSE2__)
    done = sse2::projectRow(m, x, count, c, o, pixels);
#endif
    projectRowScalar(m, x, done, count, c, o, pixels);
}

void projectPolynomialRowAvx(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                             const std::array<double, 3>& c, const std::array<double, 3>& o,
                             std::array<float, 2>* pixels) {
    std::size_t done = 0;
#if defined(__SSE2__)
    done = hasAvx() ? avx::projectRow(m, x, count, c, o, pixels) : sse2::projectRow(m, x, count, c, o, pixels);
#endif
    projectRowScalar(m, x, done, count, c, o, pixels);
}

namespace {

template <typename Pixel>
void projectRowWidest(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                      const std::array<double, 3>& c, const std::array<double, 3>& o, Pixel* pixels) {
    std::size_t done = 0;
#if defined(__SSE2__)
    if (hasAvx512())
        done = avx512::projectRow(m, x, count, c, o, pixels);
    else if (hasAvx())
        done = avx::projectRow(m, x, count, c, o, pixels);
    else
        done = sse2::projectRow(m, x, count, c, o, pixels);
#endif
    projectRowScalar(m, x, done, count, c, o, pixels);
}

}  // namespace

void projectPolynomialRow(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                          const std::array<double, 3>& c, const std::array<double, 3>& o,
                          std::array<float, 2>* pixels) {
    projectRowWidest(m, x, count, c, o, pixels);
}

void projectPolynomialRow(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                          const std::array<double, 3>& c, const std::array<double, 3>& o,
                          std::array<double, 2>* pixels) {
    projectRowWidest(m, x, count, c, o, pixels);
}

}  // namespace wq::details
