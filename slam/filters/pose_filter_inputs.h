// The two inputs every pose filter consumes: an IMU sample (fq::pfil::Imu, built from the SLAM
// loop's ImuData) and an exteroceptive 6-DoF pose with its confidence (fq::pfil::Extero).
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>

namespace fq::pfil {

struct Imu {
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    double t = -1;                                         // seconds
    Eigen::Vector3d acc = Eigen::Vector3d::Zero();         // g (the filters scale it by their gravity)
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();        // rad/s
    Eigen::Vector3d magneto = Eigen::Vector3d::Zero();
    Eigen::Vector3d linAcc = Eigen::Vector3d::Zero();      // gravity removed
    Eigen::Quaterniond quat = Eigen::Quaterniond::Identity();  // sensor orientation
    double temperature = -1;                               // kelvin; -1 unset
    bool hasAcc = false;
    bool hasGyro = false;
    bool hasMagneto = false;
    bool hasLinAcc = false;
    bool hasQuat = false;
    std::array<bool, 3> accSaturated{false, false, false};  // x, y, z

    Imu() = default;
    // Field by field; the linear acceleration is the sample's extra3, the quaternion its extra4
    // (x, y, z, w), the eight flags its flag bytes in order (acc, gyro, magneto, linear acc,
    // quaternion, saturation x, y, z).
    explicit Imu(const ImuData& sample)
        : t(sample.time),
          acc(sample.accel),
          gyro(sample.gyro),
          magneto(sample.magn),
          linAcc(sample.extra3[0], sample.extra3[1], sample.extra3[2]),
          quat(sample.extra4[3], sample.extra4[0], sample.extra4[1], sample.extra4[2]),
          temperature(sample.temperature),
          hasAcc(sample.flags[0] != 0),
          hasGyro(sample.flags[1] != 0),
          hasMagneto(sample.flags[2] != 0),
          hasLinAcc(sample.flags[3] != 0),
          hasQuat(sample.flags[4] != 0),
          accSaturated{sample.flags[5] != 0, sample.flags[6] != 0, sample.flags[7] != 0} {}
    Imu(const Imu&) = default;
    Imu& operator=(const Imu&) = default;
};

struct Extero {
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    double t;                     // seconds
    fq::Transform_<double> pose;  // body in the extero world: p_world = R·p_body + T
    double confidence;            // greater than 0: the extero counts as present
    bool reloc = false;           // relocalisation: the replay resets onto this pose

    Extero(double t_, const fq::Transform_<double>& pose_, double confidence_)
        : t(t_), pose(pose_), confidence(confidence_) {}
    Extero(const Extero&) = default;
    Extero& operator=(const Extero&) = default;
};

}  // namespace fq::pfil
