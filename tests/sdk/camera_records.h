// Intrinsic records shared by the camera-model and projection tests: a VGA lens with strong
// barrel distortion and small decentring.
#pragma once

#include <wq/camera_model.h>

#include <array>

namespace wq::test {

inline PolynomialDistortionCameraModel polynomialRecord(
    const std::array<double, 5>& distor = {-0.28, 0.07, 0.0012, -0.0008, -0.009}) {
    PolynomialDistortionCameraModel m;
    m.w = 640;
    m.h = 480;
    m.fx = 460.5;
    m.fy = 458.2;
    m.u0 = 322.3;
    m.v0 = 241.7;
    m.distor = distor;
    return m;
}

}  // namespace wq::test
