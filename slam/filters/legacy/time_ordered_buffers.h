// Time-ordered buffer utilities of the IMU smoothers: a key comparator, a two-sided range search by
// bisection, a key sort of IMU samples, a least-squares velocity over poses, re-orthonormalisation.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

// Orders two records by a key taken from each; the searches below read the key function directly.
template <typename T, typename K>
struct LessThan {
    explicit LessThan(const std::function<K(const T&)>& key_function) : key(key_function) {}
    bool operator()(const T& a, const T& b) const { return key(a) < key(b); }

    std::function<K(const T&)> key;
};

// (a, b) with [a, b) exactly the elements whose key lies in [lo, hi], keys ascending over
// [first, last). a is the first key ≥ lo, b the first key > hi, both by bisection; when hi < lo
// the range is empty (b = a) rather than reversed.
template <typename It, typename T>
std::pair<It, It> find_range(It first, It last, const double& lo, const double& hi, LessThan<T, double> cmp) {
    const It a = std::partition_point(first, last, [&](const T& x) { return cmp.key(x) < lo; });
    const It b = std::partition_point(a, last, [&](const T& x) { return !(hi < cmp.key(x)); });
    return {a, b};
}

// Unstable sort by ascending key.
void sort_by(std::vector<ImuData>& samples, std::function<double(const ImuData&)> key);

// Least-squares slope of the translations against the times of the poses in [first, last) (m/s
// when times are seconds). Poses that all share one time give non-finite components.
template <typename It>
Eigen::Matrix<double, 3, 1> velocity(It first, It last) {
    Eigen::Vector3d mean_t = Eigen::Vector3d::Zero();
    double mean_time = 0;
    double n = 0;
    for (It it = first; it != last; ++it) {
        const w::PoseT& p = *it;
        mean_t += p.t;
        mean_time += p.time;
        n += 1;
    }
    mean_t /= n;
    mean_time /= n;
    Eigen::Vector3d num = Eigen::Vector3d::Zero();
    double den = 0;
    for (It it = first; it != last; ++it) {
        const w::PoseT& p = *it;
        const double dt = p.time - mean_time;
        num += (p.t - mean_t) * dt;
        den += dt * dt;
    }
    return num / den;
}

namespace w {

// m ← the orthogonal factor Q of m = Q·R (Householder), its columns signed so that R has a
// non-negative diagonal: the Gram–Schmidt orthonormalisation of m's columns. The determinant keeps
// the sign of det(m): a reflection stays a reflection.
template <typename T>
void fix_determinant(Eigen::Matrix<T, 3, 3>& m);

extern template void fix_determinant<double>(Eigen::Matrix<double, 3, 3>& m);

}  // namespace w
