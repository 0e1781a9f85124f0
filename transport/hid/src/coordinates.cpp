/*
 * Converts rotations between row-major 3x3 matrices, quaternions and angles, mirrors poses into a
 * left-handed frame, and multiplies small matrices. Element (r, c) is at index 3 * r + c
 * throughout. The functions keep no state and build their results in locals, so calls are
 * independent of each other. Quaternion order differs between the helpers: matrixToQuaternion
 * returns x, y, z, w, while quaternionToMatrix takes w first.
 */
#include "transport/hid/include/coordinates.h"

#include "transport/hid/src/rotation_math.h"

#include <cmath>

namespace FqSlam {

namespace detail {

std::array<double, 4> matrixToQuaternion(const double* R, bool traceBranchAtZero) {
    const auto at = [R](int r, int c) { return R[3 * r + c]; };
    const double trace = at(0, 0) + at(1, 1) + at(2, 2);
    // The flag decides only the case of a trace of exactly 0. The identity has trace 3, so w = 1,
    // f = 1/4 and the result is (0, 0, 0, 1).
    if (traceBranchAtZero ? trace >= 0 : trace > 0) {
        const double w = std::sqrt(trace + 1) / 2;
        const double f = 1 / (4 * w);
        return {(at(2, 1) - at(1, 2)) * f, (at(0, 2) - at(2, 0)) * f, (at(1, 0) - at(0, 1)) * f, w};
    }
    // With a small or negative trace, w may be near 0 and dividing by it would lose precision, so
    // the largest diagonal element leads instead. For diag(1, -1, -1), i = 0 and u = 2, which
    // gives (1, 0, 0, 0).
    int i = 0;
    if (at(1, 1) > at(0, 0)) {
        i = 1;
    }
    if (at(2, 2) > at(i, i)) {
        i = 2;
    }
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const double u = std::sqrt(at(i, i) - at(j, j) - at(k, k) + 1);
    std::array<double, 4> q{};
    q[i] = u / 2;
    q[3] = (at(k, j) - at(j, k)) / (2 * u);
    q[j] = (at(j, i) + at(i, j)) / (2 * u);
    q[k] = (at(k, i) + at(i, k)) / (2 * u);
    return q;
}

std::array<double, 3> matrixToAngles(const double* R) {
    const double s = std::sqrt(R[0] * R[0] + R[3] * R[3]);
    double x = 0;
    double y = 0;
    double z = 0;
    // Near a pitch of ±90 degrees the other two angles turn about the same axis, so z stays 0 and
    // x takes the whole turn.
    if (s < 1e-6) {
        x = std::atan2(-R[5], R[4]);
        y = std::atan2(-R[6], s);
    } else {
        x = std::atan2(R[7], R[8]);
        y = std::atan2(-R[6], s);
        z = std::atan2(R[3], R[0]);
    }
    return {y, z, x};
}

// The formula assumes a unit quaternion; nothing is normalized here.
std::array<double, 9> quaternionToMatrix(double w, double x, double y, double z) {
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}

}  // namespace detail

transform convert_to_left_hand(const transform& pose) {
    // D R D flips the sign of every element with exactly one index equal to 1.
    static constexpr double kSign[3] = {1, -1, 1};
    transform mirrored;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            mirrored.rotation[3 * r + c] = kSign[r] * pose.rotation[3 * r + c] * kSign[c];
        }
        mirrored.translation[r] = kSign[r] * pose.translation[r];
    }
    return mirrored;
}

quaternion convert_to_quaternion(const transform& pose) {
    const auto q = detail::matrixToQuaternion(pose.rotation, false);
    return {q[0], q[1], q[2], q[3]};
}

template <typename T>
fqslam_translation<T> multiply331(const T* m, const T* v) {
    fqslam_translation<T> out{};
    for (int r = 0; r < 3; ++r) {
        out.values[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
    }
    return out;
}

template <typename T>
fqslam_rotation<T> multiply333(const T* a, const T* b) {
    fqslam_rotation<T> out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.values[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        }
    }
    return out;
}

// The template bodies are visible only in this source file, so callers elsewhere can link just
// these double and float versions.
template fqslam_translation<double> multiply331<double>(const double*, const double*);
template fqslam_translation<float> multiply331<float>(const float*, const float*);
template fqslam_rotation<double> multiply333<double>(const double*, const double*);
template fqslam_rotation<float> multiply333<float>(const float*, const float*);

}  // namespace FqSlam
