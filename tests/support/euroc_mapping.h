// The mapping feeder of the recorded and synthetic sequences: posed stereo frames handed to the
// host coordinator as the front end would (keyframes every n-th frame, the next local map after
// every frame), each frame localised against the current local map at its ground-truth pose.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/config/config.h"
#include "slam/coordinator/simple_map.h"
#include "slam/coordinator/vezuzovizaze.h"
#include "slam/frame/result.h"
#include "tests/support/euroc_groundtruth.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace wq::test {

// The mixed-mode module's settings for a calibration: default record, live presets,
// the calibration with its camera count, the vslam presets at scale 1, its resolution, point
// refinement on.
Config make_mapping_config(const std::shared_ptr<CalibrationXModel>& calibration);

struct MappingFeed {
    Config config;
    std::vector<ResultLoc> frames;  // posed frames of the sequence, in time order
    EurocGroundTruth truth;
};

// The posed frames of mav0 with the settings of the feeder (inertial fusion off, no extra
// points); every `keep`-th frame only when keep > 1; with clamp_to_truth also the frames outside
// the ground truth's window, at its nearest pose.
MappingFeed load_mapping_feed(const std::filesystem::path& mav0, std::size_t keep = 1, bool clamp_to_truth = false);

struct FeedReport {
    std::size_t offered = 0;
    std::size_t accepted = 0;
    double mapping_seconds = 0.0;     // thread CPU seconds inside map and update_kfs
    std::vector<double> map_seconds;  // thread CPU seconds of each map call
};

// Feeds the frames: each is localised against the local map at its ground-truth pose (the pose is
// then put back and the inliers counted), every `keyframe_every`-th is offered to map, and every
// frame gets update_kfs.
FeedReport feed(Vezuzovizaze& mapping, std::vector<ResultLoc> frames, const Config& config,
                std::size_t keyframe_every);

// The device side of mixed mode over the frames: each frame starts from the device's last pose
// (the first from its ground-truth pose moved by 2 cm and 0.5 degrees) and is localised with
// match_and_compute_pose against the last local map the module published. It is sent with state
// NO_MAP (0) while the device holds no non-empty local map, then NEW_MAP (3) with its inliers, or
// LOC_WAITING_RELOC (4) when the localisation fails. The device takes the module's pose back on
// RELOC_DONE (5).
struct MixedModeRun {
    std::vector<ResultLoc> sent;             // the results as the module received them
    std::vector<std::uint32_t> published;    // the module's state after each result
    std::vector<std::size_t> local_points;   // points of each published local map
    std::vector<double> position_errors;     // device pose against the ground truth, metres
    std::vector<bool> localised;             // the device localised the frame on a local map
};
MixedModeRun run_mixed_mode(MapModule& module, const std::vector<ResultLoc>& frames, const Config& config);

// Squared reprojection errors of every linked observation of the map.
std::vector<double> linked_errors(const Solution& map);

}  // namespace wq::test
