// The frame localisation driver: detection on a frame set, two-stage matching against the local
// map, RANSAC and robust pose, image search for the still unmatched points, and the result's
// matches with the report of the stages.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/config/localization_config.h"
#include "slam/features/detection_hooks.h"
#include "slam/features/detector.h"
#include "slam/localisation/info_loc.h"
#include "slam/localisation/mini_base.h"

#include <memory>
#include <vector>

// Detects the features of result.frames (timed as "Features"), replaces result.frames with the
// set the detectors return, then match_and_compute_pose.
InfoLoc localization(const std::vector<std::shared_ptr<Detector>>& detectors, LocalMap& map, Result& result,
                     const LocalizationConfig& config);

// Places result on the local map, starting from result.pose (the prediction). All residuals and
// thresholds are squared pixels.
//   - A map whose rig has no camera: the report has nb_cameras 0, nothing else happens.
//   - A map that fails check_local_map, or whose cameras' feature ranges leave the result's
//     feature lists: std::out_of_range, result and map untouched.
//   - The result's inlier lists are emptied first; afterwards they hold the matches of the final
//     pose (none when the 0.25 quantile of the final residuals is 20 or more), the features found
//     by the image search are merged into the result's features, and previous_pose and
//     last_velocity are the final pose and velocity. nb_inliers is the caller's to set.
//   - Too few matches for a stage skip its pose computation; a stage-one RANSAC or refinement
//     below min_inlier_to_be_localized inliers restores the prediction.
// map.flags and map.projections are rewritten: one map must not be localised against from two
// threads at once. The application's look-for-features hook is read once per process, at the
// first image search.
InfoLoc match_and_compute_pose(LocalMap& map, Result& result, const LocalizationConfig& config);

// The first pose of both drivers, from result.pose: with set at least min_inlier_to_be_localized
// matches, RANSAC (25 hypotheses, 200 while reloc_mode is above 0) when loc_with_ransac or
// reloc_mode asks for it, then the robust refinement; either ending below the minimum puts the
// prediction back.
void compute_first_pose(const MiniBase& set, Result& result, const w::PoseT& prediction,
                        const LocalizationConfig& config, InfoRobusteComputePose& info);

// The image searches need a first frame whose image has pixels.
bool first_image_has_pixels(const Result& result);

// The built-in image search: every visible point of every map range whose patch fits in its
// camera's image is looked for in the 3 x 3 pixels around its prediction (score limit 0.9); what
// is found is appended to stage_two, one range per map range, with i2d -1. Throws
// std::out_of_range when a camera has no frame in result or the map's projections do not cover
// its ranges.
void look_for_features_in_images(const LocalMap& map, const Result& result, MiniBase& stage_two,
                                 const LocalizationConfig& config);

// The image search through the application's hook: the visible points of every map range whose
// patch fits in the image go to the hook with their predictions and descriptors; what it finds
// is appended to stage_two, one range per map range, with i2d -1. The hook's output is checked
// before it is read: an output range that is inverted, longer than its input range or backed by
// a null array, and a record whose point index lies outside its map range, are dropped with one
// ERROR line each. Throws std::out_of_range when a camera has no frame in result.
void look_for_features_in_callback(const LocalMap& map, const Result& result, MiniBase& stage_two,
                                   const LocalizationConfig& config, fq::LookForFeaturesCallback hook);
