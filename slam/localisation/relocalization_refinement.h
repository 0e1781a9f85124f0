// Double-precision robust refinement of the body pose of a relocalisation match set, and the
// inlier matches of a set under a pose.
#pragma once

#include "slam/core/transform.h"
#include "slam/localisation/relocalization_set.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace fq {

// (observation, 3-D point id) pairs, the form Localization::add_matches takes.
using MatchPairs = std::vector<std::pair<Localization::P2dId, std::uint64_t>>;

// The matches of every rig camera (rig order, then list order) that project (depth ≥ 0.01, inside
// the image) with a squared error, against the observation rounded to float, strictly below
// threshold. A rig camera without a match list throws std::out_of_range.
MatchPairs find_matches(const Localization& set, const Transform_<double>& pose, double threshold);

// Refines pose (body to world) by Levenberg-Marquardt (damping 0.001, at most max_iterations
// iterations, RMS ratio 0.9999, minimum damping 1e-16, dense double LDLT) over one robust
// (German-McClure, k = 1) reprojection per match whose residual at the starting pose is valid and
// below threshold (no image-bounds test there), then returns find_matches at the refined pose.
// A rig camera whose model has no pose derivatives throws std::invalid_argument naming it, pose
// untouched; lma::NAN_ERROR leaves a non-finite cost.
MatchPairs raw_compute_pose__(const Localization& set, Transform_<double>& pose, std::uint64_t max_iterations,
                              double threshold);

}  // namespace fq
