// Matching of the local map's points against the features of the current frame: around each
// point's projection through the frame's pose, or around where its keyframe observed it.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/localisation/mini_base.h"

// Per local-map camera range: the points in front of the camera (depth >= 0.01) that project
// into it are matched with "loc_matcher" against that camera's features. i3ds holds each
// match's map index. A camera index beyond the local map's ranges, the rig or the result's
// ranges, or an entry beyond the local map's vectors: std::out_of_range (no partial result).
// The shape both matchers require: every range names a camera below the range count, the rig
// size and the result's feature range count, and its entries lie inside p3ds, i3ds, descriptors
// and p2ds. Throws std::out_of_range naming the camera or the entries.
void check_local_map(const LocalMap& map, const Result& result);

MiniBase match_loc(const LocalBase& local, const ResultLoc& result, Config config);

// As match_loc, but each point is searched around its keyframe observation, every camera's
// pairs come in decreasing score order (ransac_requested set) and i3ds stays empty. A local map
// without ranges or with another range count than the result gives an empty set with the rig.
MiniBase match_loc_without_prediction(const LocalBase& local, const ResultLoc& result, Config config);
