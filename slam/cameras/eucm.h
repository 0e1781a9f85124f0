// The extended unified camera model (type code 3, "EUCM"): projection through an ellipsoid shaped
// by beta from a centre moved by alpha, closed-form back-projection, and its Jacobians.
#pragma once

#include "slam/cameras/camera_model_base.h"

#include <cmath>

namespace fq {

namespace details {

// Weight of the domain test z > −w·ρ shared by the unified models in the alpha form: beyond it the
// point lies behind the surface the model projects from.
inline double unified_domain_weight(double alpha) {
    return alpha > 0.5 ? (1.0 - alpha) / alpha : alpha / (1.0 - alpha);
}

// Lifts the normalised point (mx, my), r2 = mx² + my², to (mx, my, mz) on the ray of the extended
// unified model: mz = (1 − β·α²·r²)/(α·√(1 − (2α − 1)·β·r²) + 1 − α). False when α > 0.5 and r²
// lies beyond 1/(β·(2α − 1)), the image of the model's domain; a point exactly on it is lifted.
inline bool eucm_lift(double alpha, double beta, double r2, double& mz) {
    if (alpha > 0.5 && r2 > 1.0 / (beta * (2.0 * alpha - 1.0))) return false;
    mz = (1.0 - beta * alpha * alpha * r2) / (alpha * std::sqrt(1.0 - (2.0 * alpha - 1.0) * beta * r2) + 1.0 - alpha);
    return true;
}

// The sequence projection of CameraModelBase_ around a projector that holds the values it needs,
// read once for the whole sequence: the generic loop re-reads them and recomputes the domain
// weights at every point, since a written pixel might alias them. Same results point for point.
template <typename T, typename Projector>
inline void project_sequence(const Projector& project, std::span<const T> points, std::span<T> pixels) {
    const std::size_t n = sequence_count(points.size(), 3, pixels.size(), 2);
    for (std::size_t i = 0; i < n; ++i) {
        T* px = pixels.data() + 2 * i;
        if (!project(points.data() + 3 * i, px)) px[0] = px[1] = quiet_nan<T>();
    }
}

// Back-projection of the extended unified models from the undistorted normalised point (mx, my):
// the unit ray through (mx, my, mz), or three NaN and false beyond the bound. r² and mz in double,
// the normalisation in T.
template <typename T>
inline bool eucm_unit_ray(double alpha, double beta, T mx, T my, T* ray) {
    double mz;
    if (!eucm_lift(alpha, beta, double(mx) * mx + double(my) * my, mz)) {
        ray[0] = ray[1] = ray[2] = quiet_nan<T>();
        return false;
    }
    write_unit_ray(mx, my, T(mz), ray);
    return true;
}

// Jπ (2x3, column-major) of u = fx·x/D + u0, v = fy·y/D + v0 with D = α·ρ + (1 − α)·z and
// ρ = √(β·(x² + y²) + z²), at P. With fx = fy = 1 it is the Jacobian of the normalised point
// (x/D, y/D). Not guarded: at the origin or where D = 0 the entries are not finite.
template <typename T>
inline void eucm_projection_jacobian(T fx, T fy, T alpha, T beta, const T* P, T* jpi) {
    const T x = P[0], y = P[1], z = P[2];
    const T rho = std::sqrt(beta * (x * x + y * y) + z * z);
    const T D = alpha * rho + (T(1) - alpha) * z;
    const T iD2 = T(1) / (D * D);
    const T Dx = alpha * beta * x / rho, Dy = alpha * beta * y / rho, Dz = alpha * z / rho + T(1) - alpha;
    jpi[0] = fx * (D - x * Dx) * iD2;
    jpi[1] = -fy * y * Dx * iD2;
    jpi[2] = -fx * x * Dy * iD2;
    jpi[3] = fy * (D - y * Dy) * iD2;
    jpi[4] = -fx * x * Dz * iD2;
    jpi[5] = -fy * y * Dz * iD2;
}

}  // namespace details

// Values: w, h, fx, fy, u0, v0, alpha, beta. u = fx·x/D + u0, v = fy·y/D + v0 with
// D = α·ρ + (1 − α)·z, ρ = √(β·(x² + y²) + z²). NaN coordinates are rejected (NaN outputs, false) in
// both variants; Flag 1 also rejects z ≤ −w1·ρ, w1 = (1 − α)/α for α > 0.5, else α/(1 − α), the
// origin included. raytrace_ rejects a NaN pixel and, for α > 0.5, a pixel beyond
// r² = 1/(β·(2α − 1)); it makes no image-bounds test. Parameters are not validated. Float instances
// form the squares and fx·x, fy·y in float, ρ, D and the quotients in double.
template <typename T, int Flag>
class EUCM_ : public CameraModelBase_<EUCM_<T, Flag>, 2, T, Flag>, public CameraModelDerivatives_<EUCM_<T, Flag>, T> {
    using Base = CameraModelBase_<EUCM_<T, Flag>, 2, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // All eight values 0; the caller sets them through the accessors.
    EUCM_() : Base(Base::EUCM) {}
    // Copies the first eight values (missing ones become NaN).
    explicit EUCM_(std::span<const T> values) : Base(Base::EUCM, values) {}
    EUCM_(const EUCM_&) = default;

    const T& alpha() const { return this->values_[Base::kP0]; }
    T& alpha() { return this->values_[Base::kP0]; }
    const T& beta() const { return this->values_[Base::kP0 + 1]; }
    T& beta() { return this->values_[Base::kP0 + 1]; }

    bool project_(const T* p3d, T* p2d) const { return projector()(p3d, p2d); }
    bool raytrace_(const T* p2d, T* ray) const;
    // The generic loop with the values read once.
    void projectSeq(std::span<const T> points, std::span<T> pixels) const override {
        details::project_sequence(projector(), points, pixels);
    }

    // No domain test.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                       Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

private:
    // What a projection reads of the values, domain weight included.
    struct Projector {
        T fx, fy, u0, v0;
        double alpha, beta, w1;
        bool operator()(const T* p3d, T* p2d) const;
    };
    Projector projector() const;
};

// Flat pose kernel with the extended unified Jπ at Pc = M·X + t, combined as
// CameraModelDerivatives::precomputed_derivate_pose states. tc is not read.
template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_eucm(const T* M, const T* t, T fx, T fy, T alpha, T beta, const T* Rb,
                                                  const T* tb, const T* Rc, const T* tc, const T* X, T* J,
                                                  const T* s);

extern template void _precomputed_derive_vehicule_no_eigen_c_eucm<float>(const float*, const float*, float, float,
                                                                         float, float, const float*, const float*,
                                                                         const float*, const float*, const float*,
                                                                         float*, const float*);
extern template void _precomputed_derive_vehicule_no_eigen_c_eucm<double>(const double*, const double*, double,
                                                                          double, double, double, const double*,
                                                                          const double*, const double*,
                                                                          const double*, const double*, double*,
                                                                          const double*);

FQ_CAMERA_MODEL_INSTANCES(extern template, EUCM_, 2)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, EUCM_)

}  // namespace fq
