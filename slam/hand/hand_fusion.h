// hg::HandFusion_: lifts the 21 detected hand keypoints of one image to 3-D against a ToF depth
// image and fits the articulated hand model and its size to keypoints and depth.
#pragma once

#include "slam/cameras/multi_cameras.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"
#include "slam/hand/hand_model.h"
#include "slam/hand/hand_residuals.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace hg {

// Both camera poses map camera coordinates into one common frame (p = R·p_camera + t); every 3-D
// result is in that frame. The rigs' extrinsics are not used. The depth frame's image holds
// width × height 32-bit floats (metres, row by row, type code 5): the caller's contract, since the
// image carries no byte count. One caller at a time.
class HandFusion_ {
public:
    // Steady-clock nanoseconds.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kNoPreviousCall = std::numeric_limits<std::int64_t>::min();
    static constexpr double kPauseSeconds = 0.3;

    struct Data {
        Keypoints keypoints;
        fq::Transform_<double> cameraPose;
        w::Frame depthFrame;
        fq::Transform_<double> depthPose;
        HandModel model;
    };

    HandFusion_(fq::MultiCameras_<double> keypointCameras, fq::MultiCameras_<double> depthCameras,
                Clock clock = steadyNanoseconds());

    // Per keypoint: the point along its viewing ray between 0.1 and 0.8 m whose distance from the
    // ToF camera best agrees with the ToF depth there (x, y, z) and that disagreement in metres
    // (the camera position and 0.8 when no depth agrees). Empty, with one ERROR, for more than 21
    // keypoints, a non-finite keypoint or a depth frame without pixels. No camera of the image's
    // or the depth frame's size: std::runtime_error "No matching camera model for this resolution".
    std::vector<Eigen::Vector4d> fastProcess(const Keypoints& keypoints, int width, int height,
                                             const fq::Transform_<double>& cameraPose, const w::Frame& depthFrame,
                                             const fq::Transform_<double>& depthPose) const;

    // The fit for a right (side false) or left (true) hand: per keypoint j the pose of joint j and
    // its distance in metres from keypoint j's viewing ray, then (identity, the fit's RMS). Empty
    // when no hand is found (the wrist or fewer than four keypoints without agreeing depth), for
    // the inputs fastProcess refuses, and when the solver meets a non-finite cost (one ERROR).
    // After more than 0.3 s since the previous call the scale restarts at 1 first; the camera
    // error is thrown after that.
    std::vector<std::pair<fq::Transform_<double>, double>> process(const Keypoints& keypoints, int width, int height,
                                                                  const fq::Transform_<double>& cameraPose,
                                                                  const w::Frame& depthFrame,
                                                                  const fq::Transform_<double>& depthPose, bool side);

    // Empties the history and restarts the scale at 1; the time of the previous call stays.
    void reset();

    static Clock steadyNanoseconds();

    fq::MultiCameras_<double> keypointCameras;
    fq::MultiCameras_<double> depthCameras;
    std::vector<Data> history;  // the frame of the last fit; empty after a call that found no hand
    double scale = 1.0;         // hand size, fitted and carried to the next call
    std::int64_t lastTime = kNoPreviousCall;

private:
    // The model of the last camera whose model has the given size; nullptr when there is none.
    static const fq::CameraModel_<double>* chooseCamera(const fq::MultiCameras_<double>& rig, double width,
                                                        double height);
    // false, with one ERROR line, for input no fit can use.
    static bool acceptable(const Keypoints& keypoints, const w::Frame& depthFrame);
    std::pair<const fq::CameraModel_<double>*, const fq::CameraModel_<double>*> cameras(int width, int height,
                                                                                          const w::Frame& depthFrame) const;
    static std::vector<Eigen::Vector4d> lift(const Keypoints& keypoints, const fq::CameraModel_<double>& camera,
                                             const fq::Transform_<double>& cameraPose, const w::Frame& depthFrame,
                                             const fq::CameraModel_<double>& depthCamera,
                                             const fq::Transform_<double>& depthPose);

    Clock clock_;
};

// The unit viewing ray of pixel k in the common frame (camera rotation applied, normalised when
// its length is positive).
Eigen::Vector3d viewing_ray(const fq::CameraModel_<double>& camera, const fq::Transform_<double>& cameraPose,
                            const Eigen::Vector2d& k);

}  // namespace hg
