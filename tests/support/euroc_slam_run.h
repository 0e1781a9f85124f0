// Runs of the SLAM main loop with a front end (the default one, or one given), real localisation
// and its coordinator over a EuRoC-layout recording (the excerpt or a synthetic sequence) with its
// images, configured as a session configures its main job, and the trajectory and map figures of a
// run.
#pragma once

#include "slam/config/config.h"
#include "slam/core/transform.h"
#include "slam/frontend/algo.h"
#include "slam/map/solution.h"
#include "slam/planes/planar_surface.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_replay.h"
#include "tests/support/euroc_rig.h"

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace wq::test {

// The replay of a recording whose frame sets carry the two cameras' 8-bit images, read when the
// loop takes the set.
class EurocImageReplay : public EurocReplay {
public:
    explicit EurocImageReplay(const std::filesystem::path& mav0);
    void stereo_fisheye(std::shared_ptr<w::Frames>& out) override;

private:
    std::map<std::int64_t, std::pair<std::filesystem::path, std::filesystem::path>> files;  // by time, µs
};

// The session's main-job settings for the rig: the vslam presets at the calibration's resolution,
// host detection, inertial fusion as asked, every other key at its default.
Config euroc_session_config(const EurocRig& rig, bool imu_fusion);

struct SlamRunFrame {
    double time = 0.0;
    bool localized = false;
    std::uint64_t inliers = 0;
    w::PoseT pose;  // body to world
    bool imu_initialized = false;
};

struct SlamRunReport {
    std::vector<SlamRunFrame> frames;  // one per frame set, in order
    int reboots = 0;
    int jumps = 0;
    // The coordinator's map at the end, and its keyframe poses.
    Solution map;
    std::vector<w::PoseT> keyframe_poses;
    std::size_t points = 0;
    double rms_px = 0.0;  // reprojection error of every linked observation that can be measured
    // The same over the observations the map counts as inliers (squared error below the insertion
    // bound INCREMENTAL_THRESHOLD): the bundle adjustment leaves the links it excludes in the map.
    double rms_inliers_px = 0.0;
    std::size_t inliers = 0;
    std::size_t observations = 0;
    // Linked observations whose point does not project into its keyframe's image (behind the
    // camera, refused by the model or outside the image).
    std::size_t unmeasurable = 0;
    double wall_seconds = 0.0;
    std::vector<double> frame_seconds;  // the SLAM thread's time in each frame's front-end call
    std::vector<bool> keyframe_calls;   // per front-end call: it handed a keyframe over

    // Index of the first localised frame (-1 for none) and of the first frame with the inertial
    // state initialised (-1 for none).
    int first_localized() const;
    int first_imu_initialized() const;
};

// One run of w::slam_loop_ with fq::Algo3 over the recording.
SlamRunReport run_default_front_end(const std::filesystem::path& mav0, const Config& config);
// The stereo planes the loop publishes after a localised frame (its own plane manager on the local
// map's points).
using StereoPlanesCallback = std::function<void(const std::map<std::uint64_t, w::PlanarSurface>&)>;

// The same with any front end: after_frame (when set) runs after each of its frames, at_end (when
// set) after the loop, before the map is read. With on_stereo_planes set the loop's stereo plane
// detection is on and every publication reaches it.
SlamRunReport run_front_end(const std::filesystem::path& mav0, const Config& config, Algo& algo,
                            const std::function<void()>& after_frame, const std::function<void()>& at_end,
                            const StereoPlanesCallback& on_stereo_planes = {});

// The RMS position error of the localised frames against the ground truth at their times, after
// the best rigid alignment (no scale); frames outside the ground truth are left out.
double trajectory_error(const SlamRunReport& report, const EurocGroundTruth& truth);
// The same for the keyframe positions.
double keyframe_error(const SlamRunReport& report, const EurocGroundTruth& truth);
// Largest rotation error (degrees) of the localised frames once the two worlds are aligned by the
// mean rotation between the estimated and the true orientations.
double rotation_error_deg(const SlamRunReport& report, const EurocGroundTruth& truth);

}  // namespace wq::test
