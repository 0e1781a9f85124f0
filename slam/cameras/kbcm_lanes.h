// Kannala-Brandt back-projection of many pixels at once: several pixels per instruction, each lane
// taking the one-pixel back-projection's operations in its order, so every ray has its bits.
#pragma once

#include <cstddef>

namespace fq::details {

// What the one-pixel back-projection reads from the model, with the model-wide parts of its
// computation done once in the same arithmetic.
template <typename T>
struct KbcmRaytraceConstants {
    T w, h, fx, fy, u0, v0;
    T k[4];
    T thetaMax;
    // d(thetaMax), the largest radius reached.
    T radiusMax;
    // The coefficients and thetaMax are those for which d rises on [0, thetaMax]: bisection steps
    // far from the root may be taken without the polynomial.
    bool rising;
};

// Back-projects the first pixels (u, v pairs) into rays (x, y, z triples) as
// KBCM_<T, Flag>::raytrace_ does, a failed pixel giving three NaN; returns how many it did (a
// multiple of the lane count, at most count). The rest is left to the one-pixel form. Takes the
// widest lanes the processor has (AVX2 where present, SSE2 otherwise).
std::size_t kbcmRaytraceLanes(const KbcmRaytraceConstants<double>& c, const double* pixels, std::size_t count,
                              double* rays);
std::size_t kbcmRaytraceLanes(const KbcmRaytraceConstants<float>& c, const float* pixels, std::size_t count,
                              float* rays);

// The same with SSE2 lanes only, whatever the processor has (0 done without SSE2).
std::size_t kbcmRaytraceLanesSse2(const KbcmRaytraceConstants<double>& c, const double* pixels, std::size_t count,
                                  double* rays);
std::size_t kbcmRaytraceLanesSse2(const KbcmRaytraceConstants<float>& c, const float* pixels, std::size_t count,
                                  float* rays);

}  // namespace fq::details
