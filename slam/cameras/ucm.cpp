/*
 * Maps points to pixels and pixels to rays through the unit sphere, singly or in a batch, and
 * differentiates the pixel by the point. The single-point path scales the point to the sphere
 * first; the batch and the Jacobian use the same formula multiplied through by the norm. One
 * Jacobian routine serves both the class methods and the flat float and double functions.
 * Parameters are read from the stored values during each call, so nothing is cached here.
 */
#include "slam/cameras/ucm.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace fq {

namespace {

// Points the checking variant cannot map, from the cosine zs of the angle to the optical axis.
bool outside_domain(double zs, double xi) {
    // Past zs = −1/xi the pixel radius shrinks again as the angle grows, so two angles would share
    // a pixel; with xi = 2 the cut is at zs = −0.5.
    if (xi > 1.0) return zs * xi <= -1.0;
    // The limit is where the denominator zs + xi reaches 0. Both tests give zs ≤ −1 at xi = 1, so
    // the domain doesn't jump between the branches.
    if (xi >= 0.0) return zs <= -xi;
    return false;
}

// Fills jpi column by column: (u, v) by x, then by y, then by z. Pc must not be the origin, where
// rho is 0. For fx = 1, xi = 1 and Pc = (3, 0, 4), rho = 5 and D = 9, so jpi[0] = (9 − 9/5)/81 ≈
// 0.089.
template <typename T>
void ucm_projection_jacobian(T fx, T fy, T xi, const T* Pc, T* jpi) {
    const T x = Pc[0], y = Pc[1], z = Pc[2];
    const T rho = std::sqrt(x * x + y * y + z * z);
    const T D = z + xi * rho;
    const T iD2 = T(1) / (D * D);
    const T xy = xi * x * y / rho;
    const T dz = T(1) + xi * z / rho;
    jpi[0] = fx * (D - xi * x * x / rho) * iD2;
    jpi[1] = -fy * xy * iD2;
    jpi[2] = -fx * xy * iD2;
    jpi[3] = fy * (D - xi * y * y / rho) * iD2;
    jpi[4] = -fx * x * dz * iD2;
    jpi[5] = -fy * y * dz * iD2;
}

template <typename T>
void ucm_pose_kernel(const T* M, const T* t, T fx, T fy, T xi, const T* Rb, const T* tb, const T* Rc, const T* X,
                     T* J, const T* s) {
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s, [&](const T* Pc, T* jpi) { ucm_projection_jacobian(fx, fy, xi, Pc, jpi); });
}

}  // namespace

void _precomputed_derive_vehicule_no_eigen_ucm_c(const float* M, const float* t, float fx, float fy, float xi,
                                                 const float* Rb, const float* tb, const float* Rc,
                                                 const float* /*tc*/, const float* X, float* J, const float* s) {
    ucm_pose_kernel(M, t, fx, fy, xi, Rb, tb, Rc, X, J, s);
}

void _precomputed_derive_vehicule_no_eigen_ucm_c(const double* M, const double* t, double fx, double fy, double xi,
                                                 const double* Rb, const double* tb, const double* Rc,
                                                 const double* /*tc*/, const double* X, double* J,
                                                 const double* s) {
    ucm_pose_kernel(M, t, fx, fy, xi, Rb, tb, Rc, X, J, s);
}

template <typename T, int Flag>
bool UCM_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    const T x = p3d[0], y = p3d[1], z = p3d[2];
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
        p2d[0] = p2d[1] = details::quiet_nan<T>();
        return false;
    }
    T xs = x, ys = y, zs = z;
    const T n2 = x * x + y * y + z * z;
    // The origin has no direction and stays (0, 0, 0). Flag 1 rejects it when xi = 0, because zs ≤
    // −xi then holds.
    if (n2 > T(0)) {
        const T n = std::sqrt(n2);
        xs /= n;
        ys /= n;
        zs /= n;
    }
    const double xi = v[Base::kP0];
    if constexpr (Flag == 1) {
        if (outside_domain(double(zs), xi)) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    // In Flag 1 with xi ≥ 0 the test above leaves only positive denominators. For (3, 0, 4), xi =
    // 1, fx = 100 and u0 = 50, xs = 0.6 and d = 1.8 give u ≈ 83.3.
    const T d = T(double(zs) + xi);
    p2d[0] = v[Base::kFx] * xs / d + v[Base::kU0];
    p2d[1] = v[Base::kFy] * ys / d + v[Base::kV0];
    return true;
}

template <typename T, int Flag>
bool UCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    if constexpr (Flag == 1) {
        if (std::isnan(p2d[0]) || std::isnan(p2d[1])) {
            ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
            return false;
        }
    }
    const double xi = v[Base::kP0];
    const double mx = (double(p2d[0]) - v[Base::kU0]) / v[Base::kFx];
    const double my = (double(p2d[1]) - v[Base::kV0]) / v[Base::kFy];
    // s is the larger root that puts s·(mx, my, 1) − (0, 0, xi) on the unit sphere. With mx = 1/3,
    // my = 0 and xi = 1, r2 = 1/9 and s = 1.8, giving (0.6, 0, 0.8). The ray has length 1 as long
    // as the radicand isn't clamped.
    const double r2 = mx * mx + my * my;
    // A pixel beyond the image of the domain (xi > 1) has a negative radicand: clamped, not rejected.
    const double s = (std::sqrt(std::max(0.0, (1.0 - xi * xi) * r2 + 1.0)) + xi) / (r2 + 1.0);
    ray[0] = T(s * mx);
    ray[1] = T(s * my);
    ray[2] = T(s - xi);
    return true;
}

template <typename T, int Flag>
void UCM_<T, Flag>::projectSeq(std::span<const T> points, std::span<T> pixels) const {
    const auto& v = this->values_;
    const std::size_t n = details::sequence_count(points.size(), 3, pixels.size(), 2);
    const T fx = v[Base::kFx], fy = v[Base::kFy], u0 = v[Base::kU0], v0 = v[Base::kV0], xi = v[Base::kP0];
    for (std::size_t i = 0; i < n; ++i) {
        const T* p = points.data() + 3 * i;
        const T rho = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const T d = p[2] + xi * rho;
        pixels[2 * i] = fx * p[0] / d + u0;
        pixels[2 * i + 1] = fy * p[1] / d + v0;
    }
    // This pass reads the points a second time, so pixels must not share storage with them.
    if constexpr (Flag == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const T* p = points.data() + 3 * i;
            const T rho = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // Same limits as outside_domain, and to be changed together with it, but evaluated in
            // T: a float point at the very edge may be judged differently from project_.
            const bool outside = xi > T(1) ? p[2] * xi / rho <= T(-1) : (xi >= T(0) && -xi >= p[2] / rho);
            if (outside) pixels[2 * i] = details::quiet_nan<T>();
        }
    }
}

template <typename T, int Flag>
std::ostream& UCM_<T, Flag>::disp(std::ostream& os) const {
    os << "w,h,fx,fy,u0,v0,xi= ";
    for (std::size_t i = 0; i < Base::kValueCount; ++i) {
        if (i) os << ' ';
        os << this->values_[i];
    }
    return os;
}

template <typename T, int Flag>
void UCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        ucm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], Pc, jpi);
    });
}

template <typename T, int Flag>
void UCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                  Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        ucm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], Pc, jpi);
    });
}

template <typename T, int Flag>
void UCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                               const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    _precomputed_derive_vehicule_no_eigen_ucm_c(M, t, v[Base::kFx], v[Base::kFy], v[Base::kP0], Rb, tb, Rc, tc, X,
                                                J, s);
}

// The templates are defined in this .cpp, so these instances must match the extern template lines
// of the header.
FQ_CAMERA_MODEL_INSTANCES(template, UCM_, 1)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, UCM_)

}  // namespace fq
