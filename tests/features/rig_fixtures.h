// Small rigs for the matching tests: pinhole and unified cameras from the camera factory, placed
// by rotation and translation (camera to body), and their calibration records and settings.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_model.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/config/config.h"
#include "tests/geometry/two_view_fixtures.h"

#include <Eigen/Geometry>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace features_test {

// Checking models unless told otherwise (checking = false accepts the far image edges too).
using geotest::make_ucm;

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

// The calibration record of a rig (camera 1 moved by tx along x), as a device would hand it.
inline std::shared_ptr<CalibrationXModel> calibration(const MultiCameras& rig, float tx = 0.0f) {
    auto c = std::make_shared<CalibrationXModel>(int(rig.size()));
    for (std::size_t k = 0; k < rig.size(); ++k) {
        const auto& m = *rig.cameras[k].ucm.model_d();
        std::vector<float> values(m.data().begin(), m.data().end());
        c->setK(k, int(m.type()), values.data(), -1);
        std::array<float, 9> R;
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) R[std::size_t(3 * r + q)] = float(rig.cameras[k].R(r, q));
        const std::array<float, 3> T{float(rig.cameras[k].t.x()) + (k == 1 ? tx : 0.0f), float(rig.cameras[k].t.y()),
                                     float(rig.cameras[k].t.z())};
        c->setR(k, R.data(), 9);
        c->setT(k, T.data(), 3);
    }
    return c;
}

inline Config overlap_config(const std::string& device, std::shared_ptr<CalibrationXModel> c) {
    Config config;
    config.device_uuid = device;
    config.fisheyes_calibration = std::move(c);
    config.num_camera = int(config.fisheyes_calibration ? config.fisheyes_calibration->num_cameras() : 0);
    config.enable_stereo_pre_matcher = true;
    config.more_3d_points_size = 500;
    return config;
}

}  // namespace features_test
