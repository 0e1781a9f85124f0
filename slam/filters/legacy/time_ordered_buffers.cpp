/*
 * Sorts IMU samples by a caller-supplied key and re-orthonormalises 3×3 matrices through a QR
 * factorisation.
 */
#include "slam/filters/legacy/time_ordered_buffers.h"

#include <Eigen/QR>

void sort_by(std::vector<ImuData>& samples, std::function<double(const ImuData&)> key) {
    const std::function<double(const ImuData&)> k = std::move(key);
    std::sort(samples.begin(), samples.end(), [&k](const ImuData& a, const ImuData& b) { return k(a) < k(b); });
}

namespace w {

template <typename T>
void fix_determinant(Eigen::Matrix<T, 3, 3>& m) {
    using M3 = Eigen::Matrix<T, 3, 3>;
    const M3 m0 = m;
    const Eigen::HouseholderQR<M3> qr(m0);
    const M3 q = qr.householderQ();
    const M3 d = q.transpose() * m0;
    // A Householder Q may come out with negated columns. Flipping those whose R diagonal is
    // negative returns an already orthonormal m unchanged, up to rounding.
    M3 signs = M3::Identity();
    for (int i = 0; i < 3; ++i)
        if (d(i, i) < T(0)) signs(i, i) = T(-1);
    m = q * signs;
}

template void fix_determinant<double>(Eigen::Matrix<double, 3, 3>& m);

}  // namespace w
