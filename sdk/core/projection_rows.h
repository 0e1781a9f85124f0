// Polynomial projection of a whole row of mesh rays at once, several pixels per instruction, with
// the same bits as the one-point projection.
#pragma once

#include <wq/camera_model.h>

#include <array>
#include <cstddef>

namespace wq::details {

// For each k below count, the camera point q = (c[0]·x[k] + o[0], c[1]·x[k] + o[1],
// c[2]·x[k] + o[2]) is projected as fromCameraToImageFrame_(m, q, pixel) does; where that succeeds,
// pixels[k] = (float(u), float(v)), elsewhere pixels[k] is left as it was. Every lane takes the
// scalar code's operations in its order, so each pixel has the scalar code's bits.
void projectPolynomialRow(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                          const std::array<double, 3>& c, const std::array<double, 3>& o,
                          std::array<float, 2>* pixels);

// The same with the pixels in double: pixels[k] = (u, v) with the one-point projection's bits.
void projectPolynomialRow(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                          const std::array<double, 3>& c, const std::array<double, 3>& o,
                          std::array<double, 2>* pixels);

// The float form with only the two-lane SSE2 form (the scalar code where SSE2 is missing), and with
// at most the four AVX lanes; the above takes eight lanes where the processor has AVX-512, else four
// where it has AVX.
void projectPolynomialRowAvx(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                             const std::array<double, 3>& c, const std::array<double, 3>& o,
                             std::array<float, 2>* pixels);
void projectPolynomialRowSse2(const PolynomialDistortionCameraModel& m, const double* x, std::size_t count,
                              const std::array<double, 3>& c, const std::array<double, 3>& o,
                              std::array<float, 2>* pixels);

}  // namespace wq::details
