// Rigid transforms, timestamped poses and camera poses of the SLAM library, with the frame
// changes between them and their text form. A transform (R, t) maps local to common: p' = R·p + t.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <iosfwd>
#include <vector>

class UCM;

namespace fq {

// R is stored column by column (Eigen's default); the twelve values are R then t, nothing else.
template <typename T>
struct Transform_ {
    using Scalar = T;
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;

    Mat3 R = Mat3::Identity();
    Vec3 t = Vec3::Zero();

    Transform_() = default;
    Transform_(const Mat3& rotation_, const Vec3& translation_) : R(rotation_), t(translation_) {}

    static Transform_ Identity() { return Transform_(); }

    // Replaces R and keeps t.
    Transform_& rotation(const Mat3& rotation_) {
        R = rotation_;
        return *this;
    }

    Transform_ operator*(const Transform_& other) const { return Transform_(R * other.R, R * other.t + t); }
    Vec3 operator*(const Vec3& p) const { return R * p + t; }
    Transform_ inverse() const {
        const Mat3 Rt = R.transpose();
        return Transform_(Rt, -(Rt * t));
    }

    template <typename U>
    Transform_<U> cast() const {
        return Transform_<U>(R.template cast<U>(), t.template cast<U>());
    }
};

extern template struct Transform_<double>;
extern template struct Transform_<float>;

Transform_<double> from_coordinate_system_of(const Transform_<double>& a, const Transform_<double>& b);
Transform_<float> from_coordinate_system_of(const Transform_<float>& a, const Transform_<float>& b);

template <typename T>
Eigen::Matrix<T, 3, 1> from_coordinate_system_of(const Transform_<T>& a, const Eigen::Matrix<T, 3, 1>& p) {
    return a.R * p + a.t;
}

// R·p + t: the point shifted from the transform's local frame into its common frame.
Eigen::Vector3d apply_shift(const Transform_<double>& a, const Eigen::Vector3d& p);

std::ostream& operator<<(std::ostream& os, const Transform_<double>& a);
std::istream& operator>>(std::istream& is, Transform_<double>& a);

}  // namespace fq

namespace w {

// The body (IMU) pose in the world, with its time in seconds on the SLAM clock (−1: no time yet).
struct PoseT : fq::Transform_<double> {
    double time = -1.0;

    PoseT() = default;
    PoseT(const PoseT&) = default;
    PoseT(PoseT&&) = default;
    PoseT& operator=(const PoseT&) = default;
    PoseT& operator=(PoseT&&) = default;
    PoseT(const fq::Transform_<double>& tr, double time_) : fq::Transform_<double>(tr), time(time_) {}

    // Replaces R and t, keeps the pose's own time.
    PoseT& operator=(const fq::Transform_<double>& tr) {
        R = tr.R;
        t = tr.t;
        return *this;
    }

    // Exact comparison of the thirteen values (IEEE rules: NaN is unequal to everything).
    bool operator==(const PoseT& other) const;
    bool operator!=(const PoseT& other) const { return !(*this == other); }

    template <typename U>
    fq::Transform_<U> transform() const {
        return cast<U>();
    }
};

using Poses = std::vector<PoseT, Eigen::aligned_allocator<PoseT>>;

std::ostream& operator<<(std::ostream& os, const PoseT& p);
std::istream& operator>>(std::istream& is, PoseT& p);

using Transform = fq::Transform_<double>;

inline Transform operator+(const Transform& a, const Transform& b) { return a * b; }
inline Transform reverse(const Transform& a) { return a.inverse(); }

inline Eigen::Vector3d from_coordinate_system_of(const Transform& a, const Eigen::Vector3d& p) { return a.R * p + a.t; }
inline Transform from_coordinate_system_of(const Transform& a, const Transform& b) { return a * b; }
inline Eigen::Vector3d to_coordinate_system_of(const Transform& a, const Eigen::Vector3d& p) {
    return a.R.transpose() * (p - a.t);
}
// a⁻¹·b without forming the inverse: b seen from a.
inline Transform to_coordinate_system_of(const Transform& a, const Transform& b) {
    return Transform(a.R.transpose() * b.R, a.R.transpose() * (b.t - a.t));
}
inline Transform relative(const Transform& a, const Transform& b) { return to_coordinate_system_of(a, b); }
inline Eigen::Matrix3d relative_rotation(const Transform& a, const Transform& b) { return a.R.transpose() * b.R; }

// Given a child's pose A in the common frame and the child's pose B in its parent, the parent's
// pose in the common frame: A·B⁻¹ (a camera pose and its extrinsic give the body pose).
template <typename T>
fq::Transform_<T> parent_from_child_pose(const fq::Transform_<T>& a, const fq::Transform_<T>& b) {
    const Eigen::Matrix<T, 3, 3> R = a.R * b.R.transpose();
    return fq::Transform_<T>(R, a.t - R * b.t);
}
template <typename T>
fq::Transform_<T> camera_world_to_imu_world(const fq::Transform_<T>& a, const fq::Transform_<T>& b) {
    return parent_from_child_pose<T>(a, b);
}

// Local to common frame. The point is evaluated (products formed) in the transform's scalar.
template <typename T>
fq::Transform_<T> local_to_common_frame(const fq::Transform_<T>& a, const fq::Transform_<T>& b) {
    return a * b;
}
template <typename T, typename V>
Eigen::Matrix<T, 3, 1> local_to_common_frame(const fq::Transform_<T>& a, const V& p) {
    const Eigen::Matrix<T, 3, 1> q = p;
    return a.R * q + a.t;
}
template <typename M, typename V>
auto local_to_common_frame(const Eigen::MatrixBase<M>& R, const V& p)
    -> Eigen::Matrix<typename V::Scalar, 3, 1> {
    using S = typename V::Scalar;
    const Eigen::Matrix<S, 3, 1> q = p;
    return R.template cast<S>() * q;
}

// Common to local frame: Rᵀ·(p − t); a double point is narrowed to the transform's scalar first.
template <typename T>
fq::Transform_<T> common_to_local_frame(const fq::Transform_<T>& a, const fq::Transform_<T>& b) {
    return fq::Transform_<T>(a.R.transpose() * b.R, a.R.transpose() * (b.t - a.t));
}
template <typename T, typename V>
Eigen::Matrix<T, 3, 1> common_to_local_frame(const fq::Transform_<T>& a, const V& p) {
    const Eigen::Matrix<T, 3, 1> q = p.template cast<T>();
    return a.R.transpose() * (q - a.t);
}
template <typename M, typename V>
auto common_to_local_frame(const Eigen::MatrixBase<M>& R, const V& p)
    -> Eigen::Matrix<typename M::Scalar, 3, 1> {
    using S = typename M::Scalar;
    const Eigen::Matrix<S, 3, 1> q = p.template cast<S>();
    return R.transpose() * q;
}

std::istream& read(std::istream& is, fq::Transform_<double>& a);
std::istream& read(std::istream& is, PoseT& p);
std::ostream& write(std::ostream& os, const fq::Transform_<double>& a);
std::ostream& write(std::ostream& os, const PoseT& p);

}  // namespace w

namespace w {
struct Ray;
}

// A camera's pose in the world (world ← camera) with a non-owning pointer to its intrinsics,
// valid as long as the rig that owns the camera.
struct CameraPose : fq::Transform_<double> {
    const UCM* ucm = nullptr;

    CameraPose() = default;
    CameraPose(const fq::Transform_<double>& tr, const UCM* camera) : fq::Transform_<double>(tr), ucm(camera) {}

    // The viewing direction of a pixel in the camera's own frame, as the camera's model raytraces
    // it (the pose is not applied, the length is the model's); NaN without camera.
    Eigen::Vector3d raytrace(const Eigen::Vector2d& pixel) const;
    // The viewing ray of a pixel in the world: origin t, direction R·r with r the camera's ray of
    // the pixel, not rescaled. Defined with the two-view functions (slam/geometry/projection.h,
    // which also gives the full w::Ray).
    w::Ray ray(const Eigen::Vector2d& pixel) const;
    w::Ray ray(const Eigen::Vector2f& pixel) const;
    // The same ray with a unit direction; a zero direction stays zero.
    w::Ray normalized_ray(const Eigen::Vector2d& pixel) const;
    w::Ray normalized_ray(const Eigen::Vector2f& pixel) const;
    // 0 ≤ u < width and 0 ≤ v < height of the camera's model; false for a NaN pixel or no camera.
    bool inside_the_image(const Eigen::Vector2d& pixel) const;
};
