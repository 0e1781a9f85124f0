// Comparisons of the solver tests that need no solver: relative error of matrices and bit-exact
// equality of block values.
#pragma once

#include <Eigen/Core>

#include <cstring>

namespace lma_test {

// ‖a − b‖ / ‖b‖ (‖a‖ when b is 0).
inline double relative_error(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    const double nb = b.norm();
    return nb > 0 ? (a - b).norm() / nb : a.norm();
}

// Bit-exact comparison of two values of a block type.
template <class T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(T)) == 0;
}

}  // namespace lma_test
