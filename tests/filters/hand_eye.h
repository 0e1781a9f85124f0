// OpenCV's hand-eye calibration (Park's method) on exact motions: the IMU orientations as the
// gripper's, a pose source mounted with rotation X seeing a fixed target at the origin, the
// translations varied so that the problem is well posed. Returns OpenCV's cam2gripper rotation.
#pragma once

#include <Eigen/Core>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cmath>
#include <vector>

namespace wq::test {

// The same from the pose source's own orientations at the instants of the IMU orientations.
inline Eigen::Matrix3d handEyeRotationPark(const std::vector<Eigen::Matrix3d>& imuOrientations,
                                           const std::vector<Eigen::Matrix3d>& sourceOrientations) {
    std::vector<cv::Mat> Rg, tg, Rc, tc;
    for (std::size_t i = 0; i < imuOrientations.size(); ++i) {
        const double k = static_cast<double>(i);
        const Eigen::Vector3d p(0.1 * std::sin(k), 0.2 * std::cos(1.3 * k), 0.05 * k);
        const Eigen::Matrix3d& camera = sourceOrientations[i];
        cv::Mat m;
        cv::eigen2cv(imuOrientations[i], m);
        Rg.push_back(m.clone());
        cv::eigen2cv(p, m);
        tg.push_back(m.clone());
        cv::eigen2cv(Eigen::Matrix3d(camera.transpose()), m);
        Rc.push_back(m.clone());
        cv::eigen2cv(Eigen::Vector3d(-camera.transpose() * p), m);
        tc.push_back(m.clone());
    }
    cv::Mat Rx, tx;
    cv::calibrateHandEye(Rg, tg, Rc, tc, Rx, tx, cv::CALIB_HAND_EYE_PARK);
    Eigen::Matrix3d out;
    cv::cv2eigen(Rx, out);
    return out;
}

inline Eigen::Matrix3d handEyeRotationPark(const std::vector<Eigen::Matrix3d>& imuOrientations, const Eigen::Matrix3d& X) {
    std::vector<Eigen::Matrix3d> source;
    for (const Eigen::Matrix3d& R : imuOrientations) source.push_back(R * X);
    return handEyeRotationPark(imuOrientations, source);
}

}  // namespace wq::test
