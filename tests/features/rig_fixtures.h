// Small rigs for the matching tests: pinhole and unified cameras from the camera factory, placed
// by rotation and translation (camera to body).
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/legacy_rig.h"

#include <Eigen/Geometry>

#include <span>
#include <vector>

namespace features_test {

// checking = false accepts pixels on the far image edges too.
inline UCM make_ucm(UCM::Type type, const std::vector<double>& values, bool checking = true) {
    const std::vector<float> vf(values.begin(), values.end());
    auto d = checking ? fq::createCameraModel_<double, 1>(type, values) : fq::createCameraModel_<double, 0>(type, values);
    auto f = checking ? fq::createCameraModel_<float, 1>(type, std::span<const float>(vf))
                      : fq::createCameraModel_<float, 0>(type, std::span<const float>(vf));
    return UCM(d, f, type);
}

inline Camera make_camera(const UCM& ucm, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity(),
                          const Eigen::Vector3d& t = Eigen::Vector3d::Zero()) {
    return Camera(fq::Transform_<double>(R, t), ucm);
}

inline const std::vector<double> kPinhole752{752, 480, 460, 460, 376, 240};
inline const std::vector<double> kUcmxi640{640, 400, 280, 280, 320, 200, 0.8};

// Two cameras side by side, 0.1 apart along x, same orientation.
inline MultiCameras stereo_rig(UCM::Type type, const std::vector<double>& values) {
    MultiCameras rig;
    const UCM ucm = make_ucm(type, values);
    rig.cameras.push_back(make_camera(ucm, Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.05, 0, 0)));
    rig.cameras.push_back(make_camera(ucm, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.05, 0, 0)));
    return rig;
}

}  // namespace features_test
