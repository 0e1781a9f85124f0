// Machinery shared by every camera model: value storage, forwarding to the model's kernels,
// sequence loops, cloning, and the chain rule from a projection Jacobian to pose Jacobians.
#pragma once

#include "slam/cameras/camera_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <typeinfo>

namespace fq {

// out = Aᵀ·Bᵀ, all three nine values column-major; out must not overlap A or B.
template <typename T>
inline void mat33Txmat33T(const T* A, const T* B, T* out) {
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            out[i + 3 * j] = A[3 * i] * B[j] + A[1 + 3 * i] * B[j + 3] + A[2 + 3 * i] * B[j + 6];
}

namespace details {

template <typename T>
constexpr T quiet_nan() {
    return std::numeric_limits<T>::quiet_NaN();
}

// Number of items a sequence operation may process without reading or writing past either span.
constexpr std::size_t sequence_count(std::size_t in_size, std::size_t in_stride, std::size_t out_size,
                                     std::size_t out_stride) {
    return std::min(in_size / in_stride, out_size / out_stride);
}

// Pose Jacobian of a pixel from the model's projection Jacobian jpi = Jπ(Pc) (2x3, column-major),
// Pc = M·X + t already formed by the caller. Columns 0..2: −s_r·(Jπ·M); column 3 + k:
// s_r·Jπ·Rcᵀ·(L × e_k) with L = Rbᵀ·(X − tb), the point in the body frame. J: 12 values,
// column-major. Plain scalar code: it runs in the optimisers' inner loops.
template <typename T>
inline void pose_jacobian_from_projection_jacobian(const T* jpi, const T* M, const T* Rb, const T* tb,
                                                   const T* Rc, const T* X, T* J, const T* s) {
    // Inputs are read into locals first: J may not alias them, but the compiler cannot know.
    const T d[3] = {X[0] - tb[0], X[1] - tb[1], X[2] - tb[2]};
    const T L[3] = {Rb[0] * d[0] + Rb[1] * d[1] + Rb[2] * d[2], Rb[3] * d[0] + Rb[4] * d[1] + Rb[5] * d[2],
                    Rb[6] * d[0] + Rb[7] * d[1] + Rb[8] * d[2]};
    T out[12];
    for (int r = 0; r < 2; ++r) {
        const T j0 = jpi[r], j1 = jpi[r + 2], j2 = jpi[r + 4], sr = s[r];
        for (int c = 0; c < 3; ++c) out[r + 2 * c] = -sr * (j0 * M[3 * c] + j1 * M[1 + 3 * c] + j2 * M[2 + 3 * c]);
        // B = row r of Jπ·Rcᵀ.
        const T b0 = j0 * Rc[0] + j1 * Rc[3] + j2 * Rc[6];
        const T b1 = j0 * Rc[1] + j1 * Rc[4] + j2 * Rc[7];
        const T b2 = j0 * Rc[2] + j1 * Rc[5] + j2 * Rc[8];
        out[r + 6] = sr * (b1 * L[2] - b2 * L[1]);
        out[r + 8] = sr * (b2 * L[0] - b0 * L[2]);
        out[r + 10] = sr * (b0 * L[1] - b1 * L[0]);
    }
    std::copy_n(out, 12, J);
}

// The whole flat pose kernel: Pc = M·X + t, the model's Jπ(Pc), then the chain rule above.
template <typename T, typename ProjectionJacobian>
inline void pose_kernel(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* X, T* J, const T* s,
                        const ProjectionJacobian& projection_jacobian) {
    const T Pc[3] = {M[0] * X[0] + M[3] * X[1] + M[6] * X[2] + t[0], M[1] * X[0] + M[4] * X[1] + M[7] * X[2] + t[1],
                     M[2] * X[0] + M[5] * X[1] + M[8] * X[2] + t[2]};
    T jpi[6];
    projection_jacobian(Pc, jpi);
    pose_jacobian_from_projection_jacobian(jpi, M, Rb, tb, Rc, X, J, s);
}

// M = Rcᵀ·Rbᵀ = (Rb·Rc)ᵀ and t = −Rcᵀ·(Rbᵀ·tb + tc), so that M·X + t is the camera-frame point
// of the body pose (Rb, tb) and the camera extrinsic (Rc, tc). Every pose Jacobian of the pose and
// extrinsic form starts from these values.
template <typename T>
inline void world_to_camera(const Eigen::Matrix<T, 3, 3>& Rb, const Eigen::Matrix<T, 3, 1>& tb,
                            const Eigen::Matrix<T, 3, 3>& Rc, const Eigen::Matrix<T, 3, 1>& tc, T* M, T* t) {
    mat33Txmat33T(Rc.data(), Rb.data(), M);
    const Eigen::Matrix<T, 3, 1> q = Rb.transpose() * tb + tc;
    const Eigen::Matrix<T, 3, 1> mt = -(Rc.transpose() * q);
    t[0] = mt[0];
    t[1] = mt[1];
    t[2] = mt[2];
}

// J = Jπ(Pc)·Rᵀ with Pc = Rᵀ·(X − t); projection_jacobian(const T* Pc, T* jpi) is the model's Jπ.
template <typename T, typename ProjectionJacobian>
inline void point_jacobian(const Eigen::Matrix<T, 3, 3>& R, const Eigen::Matrix<T, 3, 1>& t,
                           const Eigen::Matrix<T, 3, 1>& X, Eigen::Matrix<T, 2, 3>& J,
                           const ProjectionJacobian& projection_jacobian) {
    const Eigen::Matrix<T, 3, 1> Pc = R.transpose() * (X - t);
    Eigen::Matrix<T, 2, 3> jpi;
    projection_jacobian(Pc.data(), jpi.data());
    J.noalias() = jpi * R.transpose();
}

// J = Jπ(Pc)·(Rb·Rc)ᵀ with Pc = Rcᵀ·(Rbᵀ·(X − tb) − tc).
template <typename T, typename ProjectionJacobian>
inline void point_jacobian(const Eigen::Matrix<T, 3, 3>& Rb, const Eigen::Matrix<T, 3, 1>& tb,
                           const Eigen::Matrix<T, 3, 3>& Rc, const Eigen::Matrix<T, 3, 1>& tc,
                           const Eigen::Matrix<T, 3, 1>& X, Eigen::Matrix<T, 2, 3>& J,
                           const ProjectionJacobian& projection_jacobian) {
    const Eigen::Matrix<T, 3, 3> Rwc = Rb * Rc;
    const Eigen::Matrix<T, 3, 1> Pc = Rc.transpose() * (Rb.transpose() * (X - tb) - tc);
    Eigen::Matrix<T, 2, 3> jpi;
    projection_jacobian(Pc.data(), jpi.data());
    J.noalias() = jpi * Rwc.transpose();
}

// Writes (x, y, z) divided by its length, or unchanged when the squared length is not positive
// (zero or NaN).
template <typename T>
inline void write_unit_ray(T x, T y, T z, T* ray) {
    ray[0] = x;
    ray[1] = y;
    ray[2] = z;
    const T n2 = x * x + y * y + z * z;
    if (n2 > T(0)) {
        const T n = std::sqrt(n2);
        ray[0] /= n;
        ray[1] /= n;
        ray[2] /= n;
    }
}

}  // namespace details

// Implements the camera model interface for Model, which supplies
//   bool project_(const T* p3d, T* p2d) const;   // its own validity test when Flag is 1
//   bool raytrace_(const T* p2d, T* ray) const;
// and a constructor from a span of values. N is the number of model parameters after the six
// common values; Flag 1 is the checking variant.
template <typename Model, int N, typename T, int Flag>
class CameraModelBase_ : public details::CameraModel_<T> {
public:
    static constexpr int kParameterCount = N;
    static constexpr std::size_t kValueCount = 6 + N;
    static constexpr int kFlag = Flag;
    using Scalar = T;
    using Type = typename fq::CameraModel_<T>::Type;
    using Vec2 = typename details::CameraModel_<T>::Vec2;
    using Vec3 = typename details::CameraModel_<T>::Vec3;

    bool project(const T* p3d, T* p2d) const override { return model().project_(p3d, p2d); }
    bool raytrace(const T* p2d, T* ray) const override { return model().raytrace_(p2d, ray); }
    // Through the virtual pointer form, so that a derived class replacing it is honoured.
    bool project(const Vec3& p3d, Vec2& p2d) const override { return this->project(p3d.data(), p2d.data()); }
    bool raytrace(const Vec2& p2d, Vec3& ray) const override { return this->raytrace(p2d.data(), ray.data()); }

    // Inline forms of project and the bounds when this object is a Model itself; a class derived
    // from Model may replace project, and then the virtual path is taken. The type_info object of
    // Model itself settles the common case; any other (a derived class, or Model's type_info as
    // another module holds it) goes through the full type test out of line, so that the common
    // path keeps no registers for it. The model's projection is inlined whole (flatten), so that
    // the bounds test its pixel without a call in between.
    [[gnu::flatten]] bool projectInImage(const T* p3d, T* p2d) const override {
        if (&typeid(*this) != &typeid(Model)) [[unlikely]] return projectInImageChecked(p3d, p2d);
        return projectInImageOfModel(p3d, p2d);
    }

    void projectSeq(std::span<const T> points, std::span<T> pixels) const override {
        const std::size_t n = details::sequence_count(points.size(), 3, pixels.size(), 2);
        for (std::size_t i = 0; i < n; ++i) {
            T* px = pixels.data() + 2 * i;
            if (!model().project_(points.data() + 3 * i, px)) px[0] = px[1] = details::quiet_nan<T>();
        }
    }

    void raytraceSeq(std::span<const T> pixels, std::span<T> rays) const override {
        const std::size_t n = details::sequence_count(pixels.size(), 2, rays.size(), 3);
        for (std::size_t i = 0; i < n; ++i) {
            T* ray = rays.data() + 3 * i;
            if (!model().raytrace_(pixels.data() + 2 * i, ray)) ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        }
    }

    const T& width() const override { return values_[kW]; }
    T& width() override { return values_[kW]; }
    const T& height() const override { return values_[kH]; }
    T& height() override { return values_[kH]; }
    const T& fx() const override { return values_[kFx]; }
    T& fx() override { return values_[kFx]; }
    const T& fy() const override { return values_[kFy]; }
    T& fy() override { return values_[kFy]; }
    const T& u0() const override { return values_[kU0]; }
    T& u0() override { return values_[kU0]; }
    const T& v0() const override { return values_[kV0]; }
    T& v0() override { return values_[kV0]; }

    std::span<const T> data() const override { return std::span<const T>(values_.data(), values_.size()); }

    std::shared_ptr<details::CameraModel_<T>> clone() const override { return std::make_shared<Model>(model()); }

protected:
    static constexpr std::size_t kW = 0, kH = 1, kFx = 2, kFy = 3, kU0 = 4, kV0 = 5, kP0 = 6;

    // Copies what the span holds, at most 6 + N values; values it lacks become quiet NaN, so a
    // short span never leads to a read past its end.
    CameraModelBase_(Type type, std::span<const T> values) : details::CameraModel_<T>(type) {
        values_.fill(details::quiet_nan<T>());
        std::copy_n(values.begin(), std::min(values.size(), kValueCount), values_.begin());
    }
    // All values 0.
    explicit CameraModelBase_(Type type) : details::CameraModel_<T>(type) { values_.fill(T(0)); }
    CameraModelBase_(const CameraModelBase_&) = default;
    CameraModelBase_& operator=(const CameraModelBase_&) = default;

    std::array<T, 6 + N> values_;

private:
    // A Model whose project_ already applies exactly the image bounds says so with
    // kProjectTestsImage = true.
    bool projectInImageOfModel(const T* p3d, T* p2d) const {
        if constexpr (requires { Model::kProjectTestsImage; }) {
            if constexpr (Model::kProjectTestsImage) return model().project_(p3d, p2d);
        }
        if (!model().project_(p3d, p2d)) return false;
        return p2d[0] >= T(0) && p2d[1] >= T(0) && p2d[0] < values_[kW] && p2d[1] < values_[kH];
    }
    [[gnu::noinline]] bool projectInImageChecked(const T* p3d, T* p2d) const {
        if (typeid(*this) != typeid(Model)) return fq::CameraModel_<T>::projectInImage(p3d, p2d);
        return projectInImageOfModel(p3d, p2d);
    }

    const Model& model() const { return static_cast<const Model&>(*this); }
};

// Implements the derivative interface for Model, which supplies
//   void derivate_p3d_(R, t, X, J) const;  void derivate_p3d_(Rb, tb, Rc, tc, X, J) const;
//   void precomputed_derivate_pose_(M, t, Rb, tb, Rc, tc, X, J, s) const;
// They are called on the model object, so a model that declares them virtual lets a derived class
// replace them.
template <typename Model, typename T>
class CameraModelDerivatives_ : public CameraModelDerivatives<T> {
public:
    using typename CameraModelDerivatives<T>::Mat3;
    using typename CameraModelDerivatives<T>::Vec3;
    using typename CameraModelDerivatives<T>::Mat23;
    using typename CameraModelDerivatives<T>::Mat26;

    void derivate_p3d(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const override {
        model().derivate_p3d_(R, t, X, J);
    }
    void derivate_p3d(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                      Mat23& J) const override {
        model().derivate_p3d_(Rb, tb, Rc, tc, X, J);
    }
    void precomputed_derivate_pose(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                   const T* X, T* J, const T* s) const override {
        model().precomputed_derivate_pose_(M, t, Rb, tb, Rc, tc, X, J, s);
    }

    void derivate_pose(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                       Mat26& J) const override {
        T M[9], t[3];
        details::world_to_camera(Rb, tb, Rc, tc, M, t);
        const T s[2] = {T(1), T(1)};
        this->precomputed_derivate_pose(M, t, Rb.data(), tb.data(), Rc.data(), tc.data(), X.data(), J.data(), s);
    }

    void derivate_pose_p3d(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                           Mat26& Jpose, Mat23& Jp3d) const override {
        this->derivate_pose(Rb, tb, Rc, tc, X, Jpose);
        Jp3d = -Jpose.template leftCols<3>();
    }

private:
    const Model& model() const { return static_cast<const Model&>(*this); }
};

}  // namespace fq

// Explicit instantiations of a model template in its four instances (float/double × Flag 0/1)
// with its bases. `keyword` is `extern template` in the model's header, `template` in its .cpp;
// use inside namespace fq.
#define FQ_CAMERA_MODEL_INSTANCE_(keyword, Model, N, T, F)        \
    keyword class CameraModelBase_<Model<T, F>, N, T, F>;         \
    keyword class Model<T, F>;
#define FQ_CAMERA_MODEL_INSTANCES(keyword, Model, N)         \
    FQ_CAMERA_MODEL_INSTANCE_(keyword, Model, N, float, 0)   \
    FQ_CAMERA_MODEL_INSTANCE_(keyword, Model, N, float, 1)   \
    FQ_CAMERA_MODEL_INSTANCE_(keyword, Model, N, double, 0)  \
    FQ_CAMERA_MODEL_INSTANCE_(keyword, Model, N, double, 1)
// The same for the derivative base of a model that has Jacobians.
#define FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(keyword, Model)         \
    keyword class CameraModelDerivatives_<Model<float, 0>, float>;   \
    keyword class CameraModelDerivatives_<Model<float, 1>, float>;   \
    keyword class CameraModelDerivatives_<Model<double, 0>, double>; \
    keyword class CameraModelDerivatives_<Model<double, 1>, double>;
