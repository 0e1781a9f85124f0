// Helpers of the geometry tests (transforms, rotations, rotation statistics, motion): random
// rotations and transforms, element-wise comparison of matrices, and the text form of a pose.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace geometry_test {

constexpr double kPi = 3.141592653589793;

inline Eigen::Matrix3d random_rotation(std::mt19937& rng, double max_angle = kPi) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> angle(1e-3, max_angle - 1e-3);
    Eigen::Vector3d axis(u(rng), u(rng), u(rng));
    axis.normalize();
    return Eigen::AngleAxisd(angle(rng), axis).toRotationMatrix();
}

inline fq::Transform_<double> random_transform(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    return fq::Transform_<double>(random_rotation(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)));
}

inline void expect_near(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, double tol) {
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    EXPECT_LE((a - b).cwiseAbs().maxCoeff(), tol) << "a=\n" << a << "\nb=\n" << b;
}

inline std::string text_of(const w::PoseT& p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

}  // namespace geometry_test
