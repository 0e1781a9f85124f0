// The image roll of each rig camera, from the calibration or from the rotations alone.
#include "slam/config/descriptor_camera_rotation.h"

#include "slam/cameras/camera_model.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/logger.h"

#include <cmath>
#include <iostream>

DescriptorCameraRotation::DescriptorCameraRotation(const std::vector<RigCamera>& rig) {
    if (rig.empty()) return;
    std::vector<Eigen::Matrix3d> rotations;
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    for (const auto& [extrinsic, model] : rig) {
        rotations.push_back(extrinsic.R);
        translation += extrinsic.t;
    }
    const fq::Transform_<double> central(w::rotation_mean(rotations.begin(), rotations.end()),
                                         translation / static_cast<double>(rig.size()));
    for (const auto& [extrinsic, model] : rig) {
        const fq::Transform_<double> T = extrinsic.inverse() * central;
        Eigen::Vector2d first, second;
        const Eigen::Vector3d a = T * Eigen::Vector3d(0, 0, 1), b = T * Eigen::Vector3d(0, 0.1, 1);
        if (!model || !model->project(a.data(), first.data()) || !model->project(b.data(), second.data())) {
            FQ_LOG(fq::log::ERROR) << "Cannot project central point in each camera";
            return;
        }
        Eigen::Vector2d d = second - first;
        if (d.norm() > 0) d.normalize();
        angles.push_back(static_cast<float>(-std::atan2(-d.x(), d.y())));
    }
}

DescriptorCameraRotation::DescriptorCameraRotation(const std::vector<const float*>& rotations) {
    std::cout << "create DescriptorCameraRotation " << rotations.size() << std::endl;
    if (rotations.empty()) return;
    angles.push_back(0.0f);
    const float* r0 = rotations[0];
    const float u0 = r0[1], u1 = r0[4], u2 = r0[7];
    for (std::size_t i = 1; i < rotations.size(); ++i) {
        const float* ri = rotations[i];
        const float g = ri[0] * u0 + ri[3] * u1 + ri[6] * u2;
        const float h = ri[1] * u0 + ri[4] * u1 + ri[7] * u2;
        const float angle = -std::atan2(-g, h);
        std::cout << "Camera " << i << " has " << angle * 180.0f / static_cast<float>(M_PI)
                  << " degrees of image rotation" << std::endl;
        angles.push_back(angle);
    }
}
