// Rigid transforms of the public interface: p' = R p + t with R nine values row by row
// (element (r, c) at 3r + c), composition, inverse and application to points; quaternion form.
#pragma once

#include <array>
#include <ostream>

namespace wq {
namespace details {

template <typename T>
struct Transform_ {
    std::array<T, 3> translation{T(0), T(0), T(0)};
    std::array<T, 9> rotation{T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1)};

    // this ← this · b: R ← R·R_b, t ← R·t_b + t (b is applied first).
    Transform_& operator*=(const Transform_& b);
    // R' = Rᵀ, t' = −Rᵀ t.
    Transform_ inverse() const;
    // Zero translation, identity rotation.
    static Transform_ Identity();
};

// a · b: a copy of a composed in place with b.
template <typename T>
Transform_<T> operator*(Transform_<T> a, const Transform_<T>& b);
template <typename T>
Transform_<T> inverse(const Transform_<T>& a);
// R p + t.
template <typename T>
std::array<T, 3> operator*(const Transform_<T>& a, const std::array<T, 3>& p);

// "R=[r0 r1 r2\nr3 r4 r5\nr6 r7 r8]\nT=[t0 t1 t2]" at the stream's precision, no line end.
std::ostream& operator<<(std::ostream& os, const Transform_<double>& transform);

extern template struct Transform_<double>;
extern template struct Transform_<float>;
extern template Transform_<double> operator*(Transform_<double>, const Transform_<double>&);
extern template Transform_<float> operator*(Transform_<float>, const Transform_<float>&);
extern template Transform_<double> inverse(const Transform_<double>&);
extern template Transform_<float> inverse(const Transform_<float>&);
extern template std::array<double, 3> operator*(const Transform_<double>&, const std::array<double, 3>&);
extern template std::array<float, 3> operator*(const Transform_<float>&, const std::array<float, 3>&);

}  // namespace details

// Default-constructed: zero translation, identity rotation.
struct Transform : details::Transform_<double> {
    Transform() = default;
    Transform(const std::array<double, 3>& translation, const std::array<double, 9>& rotation);
    Transform(const details::Transform_<double>& other);
    Transform inverse() const;
};

struct TransformF : details::Transform_<float> {
    TransformF() = default;
    TransformF(const std::array<float, 3>& translation, const std::array<float, 9>& rotation);
    TransformF(const details::Transform_<float>& other);
    TransformF inverse() const;
};

Transform inverse(const Transform& a);
TransformF inverse(const TransformF& a);
std::array<double, 3> operator*(const Transform& a, const std::array<double, 3>& p);
std::array<float, 3> operator*(const TransformF& a, const std::array<float, 3>& p);

// Translation and quaternion (qx, qy, qz, qw); default: zero translation, identity (0, 0, 0, 1).
struct TransformQuat {
    std::array<double, 3> translation{0.0, 0.0, 0.0};
    std::array<double, 4> quaternion{0.0, 0.0, 0.0, 1.0};

    TransformQuat() = default;
    TransformQuat(const std::array<double, 3>& translation, const std::array<double, 4>& quaternion);
};

struct TransformQuatF {
    std::array<float, 3> translation{0.f, 0.f, 0.f};
    std::array<float, 4> quaternion{0.f, 0.f, 0.f, 1.f};

    TransformQuatF() = default;
    TransformQuatF(const std::array<float, 3>& translation, const std::array<float, 4>& quaternion);
};

}  // namespace wq
