/*
 * Applies solved steps to pose and rotation blocks in place: translations are added, rotations
 * multiplied on by the apply_rotation for the scalar type.
 */
#include "slam/lma/adapters.h"

#include "slam/core/rotation.h"
#include "slam/lma/apply_rotation.h"

namespace lma {

void apply_increment(fq::Transform_<double>& T, const double* d, Adl) {
    T.t += Eigen::Vector3d(d[0], d[1], d[2]);
    w::apply_rotation(T.R, Eigen::Vector3d(d[3], d[4], d[5]));
}

void apply_increment(fq::Transform_<float>& T, const float* d, Adl) {
    T.t += Eigen::Vector3f(d[0], d[1], d[2]);
    // The rotation part starts at d[3], after the three translation entries.
    fq::apply_rotation(T.R.data(), d + 3);
}

void apply_increment(Eigen::Matrix<double, 3, 3>& R, const double* d, Adl) {
    w::apply_rotation(R, Eigen::Vector3d(d[0], d[1], d[2]));
}

}  // namespace lma
