// The EuRoC excerpt's cameras in OpenCV's terms (camera matrix, radial-tangential coefficients)
// and OpenCV's stereo pose (x1 = R·x0 + t) turned into camera 1's pose in camera 0's frame.
#pragma once

#include "slam/core/transform.h"
#include "tests/support/euroc_rig.h"

#include <opencv2/core.hpp>

namespace wq::test {

inline cv::Mat camera_matrix(const EurocCamera& c) {
    return (cv::Mat_<double>(3, 3) << c.values[2], 0, c.values[4], 0, c.values[3], c.values[5], 0, 0, 1);
}
inline cv::Mat distortion(const EurocCamera& c) {
    return (cv::Mat_<double>(1, 4) << c.values[6], c.values[7], c.values[8], c.values[9]);
}

// Rotation Rᵀ; the translation is camera 1's centre −Rᵀ·t (up to the scale of t).
inline fq::Transform_<double> camera1_in_camera0(const cv::Mat& R, const cv::Mat& t) {
    Eigen::Matrix3d R10;
    Eigen::Vector3d t10;
    for (int r = 0; r < 3; ++r) {
        t10[r] = t.at<double>(r);
        for (int c = 0; c < 3; ++c) R10(r, c) = R.at<double>(r, c);
    }
    return fq::Transform_<double>(R10.transpose(), -R10.transpose() * t10);
}

}  // namespace wq::test
