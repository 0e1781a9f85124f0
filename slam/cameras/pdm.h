// The polynomial distortion camera model (type code 4, "PDM"): a pinhole followed by radial-tangential
// lens distortion with five radial terms; distortion, undistortion, Jacobians and printing.
#pragma once

#include "slam/cameras/camera_model_base.h"

#include <iosfwd>

namespace fq {

namespace details {

// Radial-tangential distortion of normalised coordinates (a, b), r² = a² + b², with the
// coefficients k[0..6]: k[0], k[1], k[4], k[5], k[6] radial (r², r⁴, r⁶, r⁸, r¹⁰), k[2], k[3]
// tangential; k[0..4] are in OpenCV's order k1, k2, p1, p2, k3.
//   R = 1 + k[0]·r² + k[1]·r⁴ + k[4]·r⁶ + k[5]·r⁸ + k[6]·r¹⁰
//   a_d = R·a + 2·k[2]·a·b + k[3]·(r² + 2a²),  b_d = R·b + k[2]·(r² + 2b²) + 2·k[3]·a·b
// Returns R. The radial sum is formed in RS, the tangential terms in double.
template <typename RS, typename T>
inline RS distort_normalised(const T* k, T a, T b, T& ad, T& bd) {
    const T r2 = a * a + b * b;
    const RS s = RS(r2);
    const RS R = RS(1) + s * (RS(k[0]) + s * (RS(k[1]) + s * (RS(k[4]) + s * (RS(k[5]) + s * RS(k[6])))));
    const double ta = 2.0 * k[2] * a * b + double(k[3]) * (double(r2) + 2.0 * a * a);
    const double tb = double(k[2]) * (double(r2) + 2.0 * b * b) + 2.0 * k[3] * a * b;
    ad = T(double(T(R) * a) + ta);
    bd = T(double(T(R) * b) + tb);
    return R;
}

// Whether the distorted radius r·R(r²) still grows at r² (d(r·R)/dr = R + 2r²·R′ > 0), R′ = dR/dr².
template <typename T>
inline bool distorted_radius_grows(const T* k, T r2) {
    const T R = T(1) + r2 * (k[0] + r2 * (k[1] + r2 * (k[4] + r2 * (k[5] + r2 * k[6]))));
    const T dR = k[0] + r2 * (T(2) * k[1] + r2 * (T(3) * k[4] + r2 * (T(4) * k[5] + r2 * T(5) * k[6])));
    return R + T(2) * r2 * dR > T(0);
}

// Inverse of distort_normalised by exactly ten fixed-point steps from (a_d, b_d):
//   a ← (a_d − k[3]·(2a² + r²) − 2·k[2]·a·b)/R,  b ← (b_d − k[2]·(2b² + r²) − 2·k[3]·a·b)/R
// both from the same old pair. A fixed cost with no tolerance test and no guard: a radial factor
// of 0 on the way gives a non-finite result. The iterates stay in T, R and the tangential terms of
// each step are formed in double.
template <typename T>
inline void undistort_normalised(const T* k, T ad, T bd, T& a, T& b) {
    a = ad;
    b = bd;
    for (int i = 0; i < 10; ++i) {
        const double ra = a, rb = b, r2 = ra * ra + rb * rb;
        const double R = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[4] + r2 * (k[5] + r2 * double(k[6])))));
        const double ta = k[3] * (2.0 * ra * ra + r2) + 2.0 * k[2] * ra * rb;
        const double tb = k[2] * (2.0 * rb * rb + r2) + 2.0 * k[3] * ra * rb;
        a = T((ad - ta) / R);
        b = T((bd - tb) / R);
    }
}

// Jπ (2x3, column-major) of a model that maps P to normalised coordinates (a, b) with the
// Jacobian N = d(a, b)/dP (2x3, column-major), distorts them and scales by the focal lengths:
// Jπ = diag(fx, fy)·d(a_d, b_d)/d(a, b)·N, with R′ = dR/dr² and
//   ∂a_d/∂a = R + 2R′·a² + 2k[2]·b + 6k[3]·a,  ∂a_d/∂b = ∂b_d/∂a = 2R′·a·b + 2k[2]·a + 2k[3]·b,
//   ∂b_d/∂b = R + 2R′·b² + 6k[2]·b + 2k[3]·a.
template <typename T>
inline void distorted_projection_jacobian(const T* k, T fx, T fy, T a, T b, const T* N, T* jpi) {
    const T r2 = a * a + b * b;
    const T R = T(1) + r2 * (k[0] + r2 * (k[1] + r2 * (k[4] + r2 * (k[5] + r2 * k[6]))));
    const T dR = k[0] + r2 * (T(2) * k[1] + r2 * (T(3) * k[4] + r2 * (T(4) * k[5] + r2 * T(5) * k[6])));
    const T daa = R + T(2) * dR * a * a + T(2) * k[2] * b + T(6) * k[3] * a;
    const T dab = T(2) * dR * a * b + T(2) * k[2] * a + T(2) * k[3] * b;
    const T dbb = R + T(2) * dR * b * b + T(6) * k[2] * b + T(2) * k[3] * a;
    for (int c = 0; c < 3; ++c) {
        const T na = N[2 * c], nb = N[2 * c + 1];
        jpi[2 * c] = fx * (daa * na + dab * nb);
        jpi[2 * c + 1] = fy * (dab * na + dbb * nb);
    }
}

}  // namespace details

// Values: w, h, fx, fy, u0, v0, k[0..6] (see distort_normalised). project_ writes the ideal pixel
// u = (x/z)·fx + u0, v = (y/z)·fy + v0, then distorts it in place. Flag 1 returns false, with the
// distorted pixel in the output (NaN when the radial factor is not positive), unless that pixel
// lies in [0, w) × [0, h) and the distorted radius still grows with the ideal one there (no test
// of z: a point behind the camera whose pixel falls in the image passes). Both variants return
// false when an output is not a number. raytrace_ undistorts with ten fixed-point steps and always
// returns true (NaN in, NaN out). Parameters are not validated.
template <typename T, int Flag>
class PDCM_ : public CameraModelBase_<PDCM_<T, Flag>, 7, T, Flag>, public CameraModelDerivatives_<PDCM_<T, Flag>, T> {
    using Base = CameraModelBase_<PDCM_<T, Flag>, 7, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // All thirteen values 0; the caller sets them through the accessors.
    PDCM_() : Base(Base::PDM) {}
    // Copies the first thirteen values (missing ones become NaN).
    explicit PDCM_(std::span<const T> values) : Base(Base::PDM, values) {}
    PDCM_(const PDCM_&) = default;

    // Ideal pixel to distorted pixel, in place. Flag 1 writes NaN when the radial factor is not
    // positive (R ≤ 0 or NaN); Flag 0 uses R whatever its sign. Float: tangential terms in double.
    void distor(T* p) const;
    // Distorted pixel to ideal pixel, in place: ten fixed-point steps, unguarded.
    void undistor(T* p) const;

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;

    // "PDM : w h fx fy u0 v0, k=" then each of k[0..6] followed by a blank; no line end.
    std::ostream& disp(std::ostream& os) const override;

    // No image test; not guarded against z = 0.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                       Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

private:
    const T* k() const { return this->values_.data() + Base::kP0; }
};

// Flat pose kernel with the distorted pinhole's Jπ at Pc = M·X + t (a = x/z, b = y/z):
//   ∂u/∂x = (fx/z)·∂a_d/∂a, ∂u/∂y = (fx/z)·∂a_d/∂b, ∂u/∂z = −(fx/z)·(∂a_d/∂a·a + ∂a_d/∂b·b), v alike
// combined as CameraModelDerivatives::precomputed_derivate_pose states. tc is not read.
template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_pdmks(const T* M, const T* t, T fx, T fy, T k0, T k1, T k2, T k3, T k4,
                                                   T k5, T k6, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                                   const T* X, T* J, const T* s);

extern template void _precomputed_derive_vehicule_no_eigen_c_pdmks<float>(const float*, const float*, float, float,
                                                                          float, float, float, float, float, float,
                                                                          float, const float*, const float*,
                                                                          const float*, const float*, const float*,
                                                                          float*, const float*);
extern template void _precomputed_derive_vehicule_no_eigen_c_pdmks<double>(const double*, const double*, double,
                                                                           double, double, double, double, double,
                                                                           double, double, double, const double*,
                                                                           const double*, const double*,
                                                                           const double*, const double*, double*,
                                                                           const double*);

FQ_CAMERA_MODEL_INSTANCES(extern template, PDCM_, 7)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, PDCM_)

}  // namespace fq
