#include "slam/cameras/kbcm.h"

#include "slam/cameras/angle_polynomial.h"
#include "slam/cameras/polynome.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace fq {

namespace {

// d(θ) = θ·(1 + k0·θ² + k1·θ⁴ + k2·θ⁶ + k3·θ⁸), Horner's rule in θ².
template <typename T>
T kb_radius(T k0, T k1, T k2, T k3, T theta) {
    const T t2 = theta * theta;
    return ((((k3 * t2 + k2) * t2 + k1) * t2 + k0) * t2 + T(1)) * theta;
}

template <typename T>
void kbcm_projection_jacobian(T fx, T fy, T k0, T k1, T k2, T k3, const T* Pc, T* jpi) {
    const double x = Pc[0], y = Pc[1], z = Pc[2];
    const double theta = std::atan2(std::sqrt(x * x + y * y), z);
    const double t2 = theta * theta;
    const double d = kb_radius<double>(k0, k1, k2, k3, theta);
    const double dprime = (((9.0 * k3 * t2 + 7.0 * k2) * t2 + 5.0 * k1) * t2 + 3.0 * k0) * t2 + 1.0;
    double dm[6];
    details::angle_radius_jacobian(x, y, z, 0.0, 0.0, d, dprime, dm);
    for (int c = 0; c < 3; ++c) {
        jpi[2 * c] = T(fx * dm[2 * c]);
        jpi[2 * c + 1] = T(fy * dm[2 * c + 1]);
    }
}

template <typename T>
void kbcm_pose_kernel(const T* M, const T* t, T fx, T fy, T k0, T k1, T k2, T k3, const T* Rb, const T* tb,
                      const T* Rc, const T* X, T* J, const T* s) {
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s,
                         [&](const T* Pc, T* jpi) { kbcm_projection_jacobian(fx, fy, k0, k1, k2, k3, Pc, jpi); });
}

}  // namespace

template <typename T>
T kbcmThetaMax_(T k0, T k1, T k2, T k3) {
    if (k0 == T(0) && k1 == T(0) && k2 == T(0) && k3 == T(0)) return std::numbers::pi_v<T>;
    MPolynome dprime;
    dprime.degree = 4;
    dprime.c[0] = 1.0;
    dprime.c[1] = 3.0 * double(k0);
    dprime.c[2] = 5.0 * double(k1);
    dprime.c[3] = 7.0 * double(k2);
    dprime.c[4] = 9.0 * double(k3);
    double roots[4];
    const int count = dprime.RechercheRacines(0.0, 9.869604401089358, roots);
    if (count <= 0) return std::numbers::pi_v<T>;
    return std::sqrt(T(roots[0]));
}

float kbcmThetaMax(float k0, float k1, float k2, float k3) {
    return kbcmThetaMax_(k0, k1, k2, k3);
}

double kbcmThetaMax(double k0, double k1, double k2, double k3) {
    return kbcmThetaMax_(k0, k1, k2, k3);
}

void _precomputed_derive_vehicule_no_eigen_kbcm_c(const float* M, const float* t, float fx, float fy, float k0,
                                                  float k1, float k2, float k3, const float* Rb, const float* tb,
                                                  const float* Rc, const float* /*tc*/, const float* X, float* J,
                                                  const float* s) {
    kbcm_pose_kernel(M, t, fx, fy, k0, k1, k2, k3, Rb, tb, Rc, X, J, s);
}

void _precomputed_derive_vehicule_no_eigen_kbcm_c(const double* M, const double* t, double fx, double fy, double k0,
                                                  double k1, double k2, double k3, const double* Rb, const double* tb,
                                                  const double* Rc, const double* /*tc*/, const double* X, double* J,
                                                  const double* s) {
    kbcm_pose_kernel(M, t, fx, fy, k0, k1, k2, k3, Rb, tb, Rc, X, J, s);
}

template <typename T, int Flag>
bool KBCM_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    return details::project_by_incidence_angle<Flag>(p3d, v[Base::kU0], v[Base::kV0], p2d, [&](T theta, T rho) {
        const T r = kb_radius(k0(), k1(), k2(), k3(), theta);
        p2d[0] = v[Base::kFx] * p3d[0] * r / rho + v[Base::kU0];
        p2d[1] = v[Base::kFy] * p3d[1] * r / rho + v[Base::kV0];
    });
}

template <typename T, int Flag>
bool KBCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    const T u = p2d[0], w = p2d[1];
    auto fail = [&] {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    };
    if (std::isnan(u) || std::isnan(w) || u >= v[Base::kW] || w >= v[Base::kH] || u < T(0) || w < T(0)) return fail();
    const T mx = (u - v[Base::kU0]) / v[Base::kFx];
    const T my = (w - v[Base::kV0]) / v[Base::kFy];
    const T r = std::sqrt(mx * mx + my * my);
    if (r < T(1e-5)) {
        ray[0] = ray[1] = T(0);
        ray[2] = T(1);
        return true;
    }
    // Beyond the largest radius the model reaches (a NaN thetaMax reaches none).
    if (!(kb_radius(k0(), k1(), k2(), k3(), thetaMax_) - r >= T(0))) return fail();
    // The bisection below defines θ. Its steps far from the root need no polynomial: Newton finds
    // the root, and two evaluations certify a band [θ−, θ+] around it with d(θ−) − r below and
    // d(θ+) − r above ±1e-7 by more than the evaluation error. d rises on [0, thetaMax], so every
    // midpoint outside the band takes the branch its position gives, with the same arithmetic on
    // lo and hi; inside the band the polynomial decides as before. No certificate, no skipping.
    const Band band = certified_band(r);
    T lo = T(0), hi = thetaMax_;
    T theta = (lo + hi) / T(2);
    for (;;) {
        if (theta <= band.below || theta >= band.above) {
            if (theta <= band.below)
                lo = theta;
            else
                hi = theta;
            theta = (lo + hi) / T(2);
            if (!(hi - lo > T(1e-7)) || theta == lo || theta == hi) break;
            continue;
        }
        const T f = kb_radius(k0(), k1(), k2(), k3(), theta) - r;
        if (std::abs(f) <= T(1e-7)) break;
        if (f > T(0))
            hi = theta;
        else
            lo = theta;
        theta = (lo + hi) / T(2);
        // A midpoint equal to an end cannot shrink the bracket (float steps near π exceed 1e-7).
        if (!(hi - lo > T(1e-7)) || theta == lo || theta == hi) break;
    }
    const T s = std::sin(theta);
    ray[0] = s * mx / r;
    ray[1] = s * my / r;
    ray[2] = std::cos(theta);
    return true;
}

template <typename T, int Flag>
void KBCM_<T, Flag>::raytraceSeq(std::span<const T> pixels, std::span<T> rays) const {
    const std::size_t n = details::sequence_count(pixels.size(), 2, rays.size(), 3);
    const std::size_t done = details::kbcmRaytraceLanes(raytraceConstants_(), pixels.data(), n, rays.data());
    for (std::size_t i = done; i < n; ++i) {
        T* ray = rays.data() + 3 * i;
        if (!raytrace_(pixels.data() + 2 * i, ray)) ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
    }
}

template <typename T, int Flag>
details::KbcmRaytraceConstants<T> KBCM_<T, Flag>::raytraceConstants_() const {
    const auto& v = this->values_;
    const T c0 = k0(), c1 = k1(), c2 = k2(), c3 = k3();
    return {v[Base::kW], v[Base::kH], v[Base::kFx], v[Base::kFy], v[Base::kU0], v[Base::kV0], {c0, c1, c2, c3},
            thetaMax_, kb_radius(c0, c1, c2, c3, thetaMax_), rising_()};
}

template <typename T, int Flag>
bool KBCM_<T, Flag>::rising_() const {
    return risingThetaMax_ == thetaMax_ && risingK_[0] == k0() && risingK_[1] == k1() && risingK_[2] == k2() &&
           risingK_[3] == k3();
}

template <typename T, int Flag>
void KBCM_<T, Flag>::noteRisingRange_() {
    const T k[4] = {k0(), k1(), k2(), k3()};
    // NaN coefficients or thetaMax fail the comparison and leave no range.
    if (thetaMax_ >= T(0) && thetaMax_ <= kbcmThetaMax_(k[0], k[1], k[2], k[3])) {
        std::copy(k, k + 4, risingK_);
        risingThetaMax_ = thetaMax_;
    } else {
        risingThetaMax_ = T(-1);
    }
}

template <typename T, int Flag>
typename KBCM_<T, Flag>::Band KBCM_<T, Flag>::certified_band(T r) const {
    // Empty band (every step evaluates) unless the certificate holds.
    const Band none{T(-1), thetaMax_ + T(1)};
    const T c0 = k0(), c1 = k1(), c2 = k2(), c3 = k3();
    if (!rising_()) return none;
    // A bound of the rounding error of d(θ) − r for θ ≤ thetaMax: 16 unit roundoffs of the sum of
    // the magnitudes of the terms.
    const T tm = thetaMax_, tm2 = tm * tm;
    const T magnitude =
        ((((std::abs(c3) * tm2 + std::abs(c2)) * tm2 + std::abs(c1)) * tm2 + std::abs(c0)) * tm2 + T(1)) * tm + r;
    const T err = T(16) * std::numeric_limits<T>::epsilon() * magnitude;
    const T gap = T(1e-7) + T(2) * err;
    // Newton from θ = r (d(θ) ≈ θ near the axis), kept inside [0, thetaMax].
    T theta = std::min(r, tm);
    T slope = T(1);
    for (int i = 0; i < 6; ++i) {
        const T t2 = theta * theta;
        const T g = kb_radius(c0, c1, c2, c3, theta) - r;
        slope = (((T(9) * c3 * t2 + T(7) * c2) * t2 + T(5) * c1) * t2 + T(3) * c0) * t2 + T(1);
        if (!(slope > T(0))) return none;
        const T next = theta - g / slope;
        theta = std::clamp(next, T(0), tm);
        // Within the gap the step just taken leaves θ far closer to the root than the band needs.
        if (std::abs(g) <= gap) break;
    }
    // The band: wide enough that the slope there puts d − r beyond ±4·gap; its edges must show
    // twice the gap. The end thetaMax is checked too: a thetaMax found numerically may lie a hair
    // past the top of d, where d falls, but never below d(thetaMax).
    const T half = T(4) * gap / slope;
    const Band band{theta - half, theta + half};
    if (!(band.below > T(0) && band.above < tm)) return none;
    if (!(kb_radius(c0, c1, c2, c3, band.below) - r < T(-2) * gap)) return none;
    if (!(kb_radius(c0, c1, c2, c3, band.above) - r > T(2) * gap)) return none;
    if (!(kb_radius(c0, c1, c2, c3, tm) - r > T(2) * gap)) return none;
    return band;
}

template <typename T, int Flag>
void KBCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        kbcm_projection_jacobian(v[Base::kFx], v[Base::kFy], k0(), k1(), k2(), k3(), Pc, jpi);
    });
}

template <typename T, int Flag>
void KBCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                   Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        kbcm_projection_jacobian(v[Base::kFx], v[Base::kFy], k0(), k1(), k2(), k3(), Pc, jpi);
    });
}

template <typename T, int Flag>
void KBCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    _precomputed_derive_vehicule_no_eigen_kbcm_c(M, t, v[Base::kFx], v[Base::kFy], k0(), k1(), k2(), k3(), Rb, tb, Rc,
                                                 tc, X, J, s);
}

template float kbcmThetaMax_<float>(float, float, float, float);
template double kbcmThetaMax_<double>(double, double, double, double);
FQ_CAMERA_MODEL_INSTANCES(template, KBCM_, 4)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, KBCM_)

}  // namespace fq
