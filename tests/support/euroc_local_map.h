// Local maps of the EuRoC excerpt for the localisation tests and benchmarks: a stereo pair's
// features matched along the known epipolar geometry, triangulated with OpenCV and placed in the
// world at a given body pose; and the frame sets the SLAM library reads.
#pragma once

#include "slam/config/config.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"
#include "slam/frame/local_base.h"
#include "tests/support/euroc_rig.h"

#include <filesystem>
#include <vector>

namespace wq::test {

// One stereo pair of the recording: its time (seconds), its grey images and their features.
struct EurocStereo {
    double time = 0.0;
    w::Frames frames;  // two frames, camera 0 then 1, at `time`
    std::array<EurocFeatures, 2> features;
};

// One camera's frame of a pair: the 8-bit grey image of the file; std::runtime_error when it
// cannot be read.
w::Frame read_euroc_frame(const std::filesystem::path& file, std::uint64_t index, double time);

// Reads the pair (the time is taken from camera 0's file name, nanoseconds) and detects its
// features with detect_euroc_features.
EurocStereo read_euroc_stereo(const std::pair<std::filesystem::path, std::filesystem::path>& files);

// Stereo points of one pair: mutual best descriptor matches (score above 0.8) whose camera-1
// point lies within 1.5 pixels of its epipolar line, triangulated by cv::triangulatePoints on
// undistorted points, kept at depths 0.3 to 30 m when both reprojections (cv::projectPoints with
// the recording's distortion) are within 1 pixel.
struct StereoPoints {
    std::vector<Eigen::Vector3d> points_cam0;  // camera 0 coordinates
    std::vector<std::size_t> index0, index1;   // the features of each point
};
StereoPoints triangulate_stereo(const EurocRig& rig, const EurocStereo& pair);

// The local map of the given pairs, each placed at its body pose (body to world): per camera
// one range, camera 0's entries first; every triangulated point gives one entry per camera with
// that camera's observation and descriptor, and shares its i3d. The rig is the calibration's.
LocalBase euroc_local_base(const EurocRig& rig, const std::vector<const EurocStereo*>& pairs,
                           const std::vector<fq::Transform_<double>>& body_poses);

// The localisation settings of these recordings: two cameras at 752 x 480 (the presets'
// windows and thresholds), DFast with target 500 and threshold 7 for tracking and start-up.
Config euroc_localization_config();

}  // namespace wq::test
