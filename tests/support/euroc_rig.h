// The stereo rig of the EuRoC excerpt in the shared data (two PDM cameras read from the data
// set's sensor.yaml files), its stereo pairs and their features, and the known epipolar geometry
// as an independent check of stereo matches (OpenCV's undistortion, no library code).
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/core/frame.h"
#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "tools/euroc2rec/euroc_sensor.h"

#include <Eigen/Core>

#include <array>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace wq::test {

// The camera reader is the converter's (tools/euroc2rec), so tests and tool read one way.
using wq::euroc::EurocCamera;
using wq::euroc::read_euroc_camera;

struct EurocRig {
    std::array<EurocCamera, 2> cameras;

    // The calibration record a device would hand over (PDM, camera to body).
    std::shared_ptr<CalibrationXModel> calibration() const;
};

// mav0: the data set's folder holding cam0 and cam1.
EurocRig read_euroc_rig(const std::filesystem::path& mav0);

// The image files of the stereo pairs in time order: the timestamps listed in both cameras'
// data.csv whose two files exist.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> euroc_pairs(const std::filesystem::path& mav0);

// The IMU stream of mav0/imu0/data.csv in the SLAM loop's units: time in seconds (nanoseconds ·
// 1e-9), gyroscope in rad/s, accelerometer in g (m/s² ÷ 9.80665), in file order.
// std::runtime_error naming the file and the line for a row it cannot read.
std::vector<ImuData> read_euroc_imu(const std::filesystem::path& mav0);

// The features of one image: points sorted by y as the detector delivers them, and their
// descriptors.
struct EurocFeatures {
    w::Points2f points;
    w::Descriptors descriptors;
};

// DFast (target 500, threshold 7) on the 8-bit grey image, descriptors on the unrotated base
// w::UFACD::base(0); std::runtime_error when the image cannot be read.
EurocFeatures detect_euroc_features(const std::filesystem::path& image);

// The epipolar geometry of the rig from the two T_BS: camera-1 distance of a point from the line of
// its camera-0 partner, in pixels (normalised distance times camera 1's fy). Points are undistorted
// with cv::undistortPoints (100 iterations); E = [t]ₓR of camera 0 in camera 1.
// Camera 0 in camera 1 (x1 = R·x0 + t): T_BS1⁻¹·T_BS0.
struct StereoExtrinsic {
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
};
StereoExtrinsic camera0_in_camera1(const EurocRig& rig);

class EurocEpipolar {
public:
    explicit EurocEpipolar(const EurocRig& rig);
    // One distance per pair (points0[k], points1[k]).
    std::vector<double> distances(const w::Points2f& points0, const w::Points2f& points1) const;

private:
    EurocRig rig_;
    Eigen::Matrix3d E_;
};

}  // namespace wq::test
