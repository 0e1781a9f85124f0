// The EuRoC excerpt as the extra stereo point pools see it: posed stereo frames (features of both
// cameras, all free) at ground-truth poses, and a matcher that stands in for localisation by
// projecting the exported extra points into the next frame.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/cameras/legacy_rig.h"
#include "tests/support/euroc_groundtruth.h"

#include <filesystem>
#include <vector>

namespace wq::test {

// The stereo pairs inside the ground truth's window, each as a frame at its ground-truth pose:
// camera 0's features then camera 1's, one range each, every candidate bit set. With
// clamp_to_truth, the pairs outside the window are kept too, at the window's nearest pose (for a
// recording that is still there).
std::vector<ResultLoc> euroc_posed_frames(const std::filesystem::path& mav0, const EurocGroundTruth& truth,
                                          bool clamp_to_truth = false);

// Each exported point of camera c projected into the frame through the rig: the best feature of
// camera c within 3 px whose descriptor scores above 0.8 becomes the frame's extra-point match.
void match_exported_points(ResultLoc& frame, const LocalMore3dPoints& exported, const MultiCameras& rig);

}  // namespace wq::test
