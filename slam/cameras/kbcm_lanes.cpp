// Kannala-Brandt back-projection in lanes: SSE2 (two doubles or four floats) everywhere, AVX2 (four
// doubles or eight floats) where the processor has it. No FMA: each lane rounds as the scalar code.
#include "slam/cameras/kbcm_lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace fq::details {

#if defined(__SSE2__)
namespace {

// The first levels of the bisection from [0, thetaMax], the same for every pixel: ends[0] = 0,
// ends[intervals] = thetaMax and between them the midpoints of those levels in increasing order,
// each the bisection's (lo + hi)/2 of its bracket, so that the brackets of the last level are
// [ends[i], ends[i + 1]]. Built only when no step of those levels, nor the next midpoint, would end
// the bisection (a bracket of 1e-7 or less, a midpoint equal to an end); intervals 1 otherwise.
template <typename T>
struct BisectionLevels {
    static constexpr int kMostLevels = 12;
    std::size_t intervals = 1;
    T scale = T(0);
    T ends[(std::size_t(1) << kMostLevels) + 1];

    // Levels enough that a table lookup stays a small part of the pixels' work.
    void build(T thetaMax, std::size_t pixels) {
        const int levels = std::min(kMostLevels, int(std::bit_width(pixels)) - 5);
        if (levels < 1) return;
        const std::size_t n = std::size_t(1) << levels;
        const T tolerance = T(1e-7);
        ends[0] = T(0);
        ends[n] = thetaMax;
        bool usable = true;
        for (std::size_t stride = n; stride >= 1; stride /= 2)
            for (std::size_t a = 0; a < n; a += stride) {
                const T lo = ends[a], hi = ends[a + stride];
                const T mid = (lo + hi) / T(2);
                if (stride > 1) ends[a + stride / 2] = mid;
                // The root bracket is not tested by the bisection; every later one is.
                if (stride < n) usable = usable && hi - lo > tolerance && mid != lo && mid != hi;
            }
        if (!usable) return;
        intervals = n;
        scale = T(n) / thetaMax;
    }

    // i with ends[i] <= theta < ends[i + 1], for 0 < theta < thetaMax.
    std::size_t around(T theta) const {
        const T guess = theta * scale;
        std::size_t i = guess < T(intervals - 1) ? std::size_t(guess) : intervals - 1;
        while (i > 0 && ends[i] > theta) --i;
        while (i < intervals - 1 && ends[i + 1] <= theta) ++i;
        return i;
    }
};

}  // namespace

// Lane types for the kernel: Name holds Pack machine vectors of Bytes bytes of T.
#define FQ_KBCM_LANES(Name, T_, I_, Bytes, Pack, Sqrt, Movemask, Cast)                    \
    struct Name {                                                                           \
        using T = T_;                                                                       \
        using I = I_;                                                                       \
        using Native = T_ __attribute__((vector_size(Bytes)));                              \
        using NativeMask = decltype(Native{} < Native{});                                   \
        static constexpr int kNative = Bytes / int(sizeof(T_));                             \
        static constexpr int kPack = Pack;                                                  \
        static constexpr bool kBlend = Bytes == 32;                                         \
        static Native squareRoot(Native v) { return Sqrt(v); }                              \
        static int movemask(NativeMask m) { return Movemask(Cast(m)); }                     \
    };

namespace kbcm_sse2 {
FQ_KBCM_LANES(DoubleLanes, double, std::int64_t, 16, 4, _mm_sqrt_pd, _mm_movemask_pd, __m128d)
FQ_KBCM_LANES(FloatLanes, float, std::int32_t, 16, 2, _mm_sqrt_ps, _mm_movemask_ps, __m128)
#include "slam/cameras/kbcm_lanes_kernel.inc"
}  // namespace kbcm_sse2

// Compiled for AVX2 whatever the build's baseline (without FMA, which would change the rounding);
// run only where the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace kbcm_avx2 {
FQ_KBCM_LANES(DoubleLanes, double, std::int64_t, 32, 4, _mm256_sqrt_pd, _mm256_movemask_pd, __m256d)
FQ_KBCM_LANES(FloatLanes, float, std::int32_t, 32, 2, _mm256_sqrt_ps, _mm256_movemask_ps, __m256)
#include "slam/cameras/kbcm_lanes_kernel.inc"

std::size_t raytrace(const KbcmRaytraceConstants<double>& c, const double* pixels, std::size_t count, double* rays) {
    return raytraceLanes<DoubleLanes>(c, pixels, count, rays);
}
std::size_t raytrace(const KbcmRaytraceConstants<float>& c, const float* pixels, std::size_t count, float* rays) {
    return raytraceLanes<FloatLanes>(c, pixels, count, rays);
}
}  // namespace kbcm_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef FQ_KBCM_LANES

namespace {
bool kbcmHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
}  // namespace
#endif

std::size_t kbcmRaytraceLanes(const KbcmRaytraceConstants<double>& c, const double* pixels, std::size_t count,
                              double* rays) {
#if defined(__SSE2__)
    if (kbcmHasAvx2()) return kbcm_avx2::raytrace(c, pixels, count, rays);
#endif
    return kbcmRaytraceLanesSse2(c, pixels, count, rays);
}

std::size_t kbcmRaytraceLanes(const KbcmRaytraceConstants<float>& c, const float* pixels, std::size_t count,
                              float* rays) {
#if defined(__SSE2__)
    if (kbcmHasAvx2()) return kbcm_avx2::raytrace(c, pixels, count, rays);
#endif
    return kbcmRaytraceLanesSse2(c, pixels, count, rays);
}

std::size_t kbcmRaytraceLanesSse2([[maybe_unused]] const KbcmRaytraceConstants<double>& c,
                                  [[maybe_unused]] const double* pixels, [[maybe_unused]] std::size_t count,
                                  [[maybe_unused]] double* rays) {
#if defined(__SSE2__)
    return kbcm_sse2::raytraceLanes<kbcm_sse2::DoubleLanes>(c, pixels, count, rays);
#else
    return 0;
#endif
}

std::size_t kbcmRaytraceLanesSse2([[maybe_unused]] const KbcmRaytraceConstants<float>& c,
                                  [[maybe_unused]] const float* pixels, [[maybe_unused]] std::size_t count,
                                  [[maybe_unused]] float* rays) {
#if defined(__SSE2__)
    return kbcm_sse2::raytraceLanes<kbcm_sse2::FloatLanes>(c, pixels, count, rays);
#else
    return 0;
#endif
}

}  // namespace fq::details
