#include "slam/geometry/p3p.h"

#include <Eigen/Geometry>

#include <cmath>
#include <complex>

namespace w {

namespace {

template <typename T>
std::complex<T> cube_root(const std::complex<T>& z) {
    // The real root of a non-negative real keeps the roots of well-separated quartics exact; any
    // other value takes the principal branch.
    if (z.imag() == T(0) && z.real() >= T(0)) return std::complex<T>(std::cbrt(z.real()), T(0));
    return std::exp(std::log(z) / T(3));
}

template <typename T>
using Vec3 = Eigen::Matrix<T, 3, 1>;
template <typename T>
using Mat3 = Eigen::Matrix<T, 3, 3>;

// The matrix with rows x, z × x and z, z being normalised first (a zero z stays zero).
template <typename T>
Mat3<T> frame_rows(const Vec3<T>& x, Vec3<T> z) {
    const T n = z.norm();
    if (n > T(0)) z /= n;
    Mat3<T> M;
    M.row(0) = x.transpose();
    M.row(1) = z.cross(x).transpose();
    M.row(2) = z.transpose();
    return M;
}

// The frame whose x axis is f1 and whose z axis is normal to (f1, f2).
template <typename T>
Mat3<T> bearing_frame(const Vec3<T>& f1, const Vec3<T>& f2) {
    return frame_rows<T>(f1, f1.cross(f2));
}

}  // namespace

template <typename T>
Eigen::Matrix<T, 4, 1> solve_quartic(T A, T B, T C, T D, T E) {
    using Cx = std::complex<T>;
    const T A2 = A * A, B2 = B * B, A3 = A2 * A, B3 = B2 * B, A4 = A3 * A, B4 = B3 * B;
    const T alpha = -T(3) * B2 / (T(8) * A2) + C / A;
    const T beta = B3 / (T(8) * A3) - B * C / (T(2) * A2) + D / A;
    const T gamma = -T(3) * B4 / (T(256) * A4) + B2 * C / (T(16) * A3) - B * D / (T(4) * A2) + E / A;

    const Cx G(-alpha * alpha / T(12) - gamma, T(0));
    const Cx H(-alpha * alpha * alpha / T(108) + alpha * gamma / T(3) - beta * beta / T(8), T(0));
    const Cx S = -H / T(2) + std::sqrt(H * H / T(4) + G * G * G / T(27));
    const Cx U = cube_root(S);
    // Only an exact zero takes the degenerate branch.
    const Cx y = U.real() == T(0) ? Cx(-T(5) * alpha / T(6), T(0)) - cube_root(H)
                                  : Cx(-T(5) * alpha / T(6), T(0)) - G / (T(3) * U) + U;
    const Cx omega = std::sqrt(Cx(alpha, T(0)) + T(2) * y);
    const Cx s_plus = std::sqrt(-(T(3) * alpha + T(2) * y + T(2) * beta / omega));
    const Cx s_minus = std::sqrt(-(T(3) * alpha + T(2) * y - T(2) * beta / omega));
    const T shift = -B / (T(4) * A);

    Eigen::Matrix<T, 4, 1> roots;
    roots[0] = shift + (T(0.5) * (omega + s_plus)).real();
    roots[1] = shift + (T(0.5) * (omega - s_plus)).real();
    roots[2] = shift + (T(0.5) * (-omega + s_minus)).real();
    roots[3] = shift + (T(0.5) * (-omega - s_minus)).real();
    return roots;
}

template <typename T>
bool solve_p3p(Vec3<T> P1, Vec3<T> P2, Vec3<T> P3, Vec3<T> f1, Vec3<T> f2, Vec3<T> f3,
               fq::Transform_<T>* solutions) {
    // Exactly collinear points only: near-collinear triples still give (poor) candidates that the
    // caller's scoring rejects.
    if ((P2 - P1).cross(P3 - P1).squaredNorm() == T(0)) return false;

    Mat3<T> Tc = bearing_frame<T>(f1, f2);
    Vec3<T> f3p = Tc * f3;
    // The parametrisation needs f3 on the negative-z side of the bearing frame.
    if (f3p.z() > T(0)) {
        std::swap(f1, f2);
        std::swap(P1, P2);
        Tc = bearing_frame<T>(f1, f2);
        f3p = Tc * f3;
    }

    Vec3<T> k1 = P2 - P1;
    const T k1n = k1.norm();
    if (k1n > T(0)) k1 /= k1n;
    const Mat3<T> K = frame_rows<T>(k1, k1.cross(P3 - P1));
    const Vec3<T> P3p = K * (P3 - P1);

    const T d = (P2 - P1).norm();
    const T phi1 = f3p.x() / f3p.z();
    const T phi2 = f3p.y() / f3p.z();
    const T p1 = P3p.x();
    const T p2 = P3p.y();
    const T cos_beta = f1.dot(f2);
    T b = std::sqrt(T(1) / (T(1) - cos_beta * cos_beta) - T(1));
    if (cos_beta < T(0)) b = -b;

    const T phi1_2 = phi1 * phi1, phi2_2 = phi2 * phi2;
    const T p1_2 = p1 * p1, p1_3 = p1_2 * p1, p1_4 = p1_3 * p1;
    const T p2_2 = p2 * p2, p2_3 = p2_2 * p2, p2_4 = p2_3 * p2;
    const T d_2 = d * d, b_2 = b * b;

    const T a4 = -phi2_2 * p2_4 - phi1_2 * p2_4 - p2_4;
    const T a3 = T(2) * p2_3 * d * b + T(2) * phi2_2 * p2_3 * d * b - T(2) * phi1 * phi2 * p2_3 * d;
    const T a2 = -phi2_2 * p1_2 * p2_2 - phi2_2 * p2_2 * d_2 * b_2 - phi2_2 * p2_2 * d_2 + phi2_2 * p2_4 +
                 phi1_2 * p2_4 + T(2) * p1 * p2_2 * d + T(2) * phi1 * phi2 * p1 * p2_2 * d * b -
                 phi1_2 * p1_2 * p2_2 + T(2) * phi2_2 * p1 * p2_2 * d - p2_2 * d_2 * b_2 - T(2) * p1_2 * p2_2;
    const T a1 = T(2) * p1_2 * p2 * d * b + T(2) * phi1 * phi2 * p2_3 * d - T(2) * phi2_2 * p2_3 * d * b -
                 T(2) * p1 * p2 * d_2 * b;
    const T a0 = -T(2) * phi1 * phi2 * p1 * p2_2 * d * b + phi2_2 * p2_2 * d_2 + T(2) * p1_3 * d - p1_2 * d_2 +
                 phi2_2 * p1_2 * p2_2 - p1_4 - T(2) * phi2_2 * p1 * p2_2 * d + phi1_2 * p1_2 * p2_2 +
                 phi2_2 * p2_2 * d_2 * b_2;

    const Eigen::Matrix<T, 4, 1> roots = solve_quartic<T>(a4, a3, a2, a1, a0);
    const Mat3<T> Kt = K.transpose();
    for (int j = 0; j < 4; ++j) {
        const T u = roots[j];
        // Numerator and denominator multiplied by phi2: a third bearing with no component across the
        // first two (phi2 = 0, as when one corner lies on the optical axis and the others on the
        // image axes) then gives p1 / (u·p2) instead of ∞/∞.
        const T cot_alpha = (phi2 * (d * b - u * p2) - phi1 * p1) / (phi2 * (p1 - d) - u * phi1 * p2);
        const T sin_theta = u * u < T(1) ? std::sqrt(T(1) - u * u) : T(0);
        const T sin_alpha = std::sqrt(T(1) / (cot_alpha * cot_alpha + T(1)));
        T cos_alpha = std::sqrt(T(1) - sin_alpha * sin_alpha);
        if (cot_alpha < T(0)) cos_alpha = -cos_alpha;

        const T q = sin_alpha * b + cos_alpha;
        const Vec3<T> Cp(d * cos_alpha * q, u * d * sin_alpha * q, sin_theta * d * sin_alpha * q);
        const Vec3<T> C = P1 + Kt * Cp;

        Mat3<T> M;
        M << -cos_alpha, -sin_alpha * u, -sin_alpha * sin_theta, sin_alpha, -cos_alpha * u, -cos_alpha * sin_theta,
            T(0), -sin_theta, u;
        const Mat3<T> R = Kt * M.transpose() * Tc;
        solutions[j].rotation(R);
        solutions[j].t = C;
    }
    return true;
}

template Eigen::Matrix<float, 4, 1> solve_quartic<float>(float, float, float, float, float);
template Eigen::Matrix<double, 4, 1> solve_quartic<double>(double, double, double, double, double);
template bool solve_p3p<float>(Eigen::Vector3f, Eigen::Vector3f, Eigen::Vector3f, Eigen::Vector3f, Eigen::Vector3f,
                               Eigen::Vector3f, fq::Transform_<float>*);
template bool solve_p3p<double>(Eigen::Vector3d, Eigen::Vector3d, Eigen::Vector3d, Eigen::Vector3d, Eigen::Vector3d,
                                Eigen::Vector3d, fq::Transform_<double>*);

}  // namespace w
