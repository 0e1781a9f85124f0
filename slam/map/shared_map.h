// make_shared_map: a map received from a file or from another device, turned into a map of this
// device's camera rig by projecting its well-observed points into this rig's cameras.
#pragma once

#include "slam/map/solution.h"

struct Config;

// The received header (identifier included) and poses are kept. A point enters when at least two
// of its observations pass the reprojection test at COMPUTE_POSE_THRESHOLD, and gets a new index
// in the order of first use. Per keyframe and camera of this rig, every good point of the
// keyframe's received ranges (only those of the same camera when both rigs have the same camera
// count) that projects into the camera is observed once, at its projected position, with the
// received descriptor. Points that project into no camera are left out. The received map must be
// one that passed the map file's validation (validate_map_records).
Solution make_shared_map(const Solution& received, const Config& config);
