// Coordinate helpers for device poses: left-handed mirroring, rotation matrix to quaternion, and
// row-major 3x3 products.
#pragma once

#include "transport/hid/include/transform.h"

namespace FqSlam {

template <typename T>
struct fqslam_translation {
    T values[3];
};

template <typename T>
struct fqslam_rotation {
    T values[9];  // row-major
};

// Mirrors the y axis: rotation' = D R D, translation' = D t, D = diag(1, -1, 1).
transform convert_to_left_hand(const transform& pose);
// Standard conversion (trace branch when the trace is positive, else the largest diagonal
// element's branch), x, y, z, w.
quaternion convert_to_quaternion(const transform& pose);

// m (3x3, row-major) times v.
template <typename T>
fqslam_translation<T> multiply331(const T* m, const T* v);
// a * b, both 3x3 row-major.
template <typename T>
fqslam_rotation<T> multiply333(const T* a, const T* b);

extern template fqslam_translation<double> multiply331<double>(const double*, const double*);
extern template fqslam_translation<float> multiply331<float>(const float*, const float*);
extern template fqslam_rotation<double> multiply333<double>(const double*, const double*);
extern template fqslam_rotation<float> multiply333<float>(const float*, const float*);

}  // namespace FqSlam
