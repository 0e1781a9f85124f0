// Rigid transforms of the public interface, instantiated for float and double.
#include <wq/rotation.h>
#include <wq/transform.h>

namespace wq {
namespace details {

template <typename T>
Transform_<T>& Transform_<T>::operator*=(const Transform_& b) {
    translation = (*this) * b.translation;
    rotation = rotMultiply(rotation, b.rotation);
    return *this;
}

template <typename T>
Transform_<T> Transform_<T>::inverse() const {
    Transform_ inv;
    inv.rotation = transpose(rotation);
    const auto& R = inv.rotation;
    for (int r = 0; r < 3; ++r)
        inv.translation[r] = -(R[3 * r] * translation[0] + R[3 * r + 1] * translation[1] + R[3 * r + 2] * translation[2]);
    return inv;
}

template <typename T>
Transform_<T> Transform_<T>::Identity() {
    return Transform_();
}

template <typename T>
Transform_<T> operator*(Transform_<T> a, const Transform_<T>& b) {
    return a *= b;
}

template <typename T>
Transform_<T> inverse(const Transform_<T>& a) {
    return a.inverse();
}

template <typename T>
std::array<T, 3> operator*(const Transform_<T>& a, const std::array<T, 3>& p) {
    const auto& R = a.rotation;
    std::array<T, 3> out{};
    for (int r = 0; r < 3; ++r) out[r] = R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2] + a.translation[r];
    return out;
}

template struct Transform_<double>;
template struct Transform_<float>;
template Transform_<double> operator*(Transform_<double>, const Transform_<double>&);
template Transform_<float> operator*(Transform_<float>, const Transform_<float>&);
template Transform_<double> inverse(const Transform_<double>&);
template Transform_<float> inverse(const Transform_<float>&);
template std::array<double, 3> operator*(const Transform_<double>&, const std::array<double, 3>&);
template std::array<float, 3> operator*(const Transform_<float>&, const std::array<float, 3>&);

std::ostream& operator<<(std::ostream& os, const Transform_<double>& transform) {
    const auto& R = transform.rotation;
    const auto& t = transform.translation;
    os << "R=[";
    for (int r = 0; r < 3; ++r) {
        os << R[3 * r] << ' ' << R[3 * r + 1] << ' ' << R[3 * r + 2];
        if (r < 2) os << '\n';
    }
    return os << "]\nT=[" << t[0] << ' ' << t[1] << ' ' << t[2] << ']';
}

}  // namespace details

Transform::Transform(const std::array<double, 3>& t, const std::array<double, 9>& R)
    : details::Transform_<double>{t, R} {}
Transform::Transform(const details::Transform_<double>& other) : details::Transform_<double>(other) {}
Transform Transform::inverse() const { return details::Transform_<double>::inverse(); }

TransformF::TransformF(const std::array<float, 3>& t, const std::array<float, 9>& R)
    : details::Transform_<float>{t, R} {}
TransformF::TransformF(const details::Transform_<float>& other) : details::Transform_<float>(other) {}
TransformF TransformF::inverse() const { return details::Transform_<float>::inverse(); }

Transform inverse(const Transform& a) { return a.inverse(); }
TransformF inverse(const TransformF& a) { return a.inverse(); }
std::array<double, 3> operator*(const Transform& a, const std::array<double, 3>& p) {
    return static_cast<const details::Transform_<double>&>(a) * p;
}
std::array<float, 3> operator*(const TransformF& a, const std::array<float, 3>& p) {
    return static_cast<const details::Transform_<float>&>(a) * p;
}

TransformQuat::TransformQuat(const std::array<double, 3>& t, const std::array<double, 4>& q)
    : translation(t), quaternion(q) {}
TransformQuatF::TransformQuatF(const std::array<float, 3>& t, const std::array<float, 4>& q)
    : translation(t), quaternion(q) {}

}  // namespace wq
