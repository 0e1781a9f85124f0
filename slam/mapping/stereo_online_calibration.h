// Online recalibration of the rig's camera intrinsics from matched points of overlapping camera
// pairs, reporting every pair's rectified row error before and after.
#pragma once

#include "slam/optimization/recalibration.h"

#include <cstdint>
#include <vector>

class ResultLoc;
struct Config;
struct MultiCameras;
namespace w {
struct Overlap;
}

class StereoOnlineCalibration {
public:
    StereoOnlineCalibration() = default;

    // Collects nothing: the matches reach the store through store().
    void add(const ResultLoc& result, const MultiCameras& rig, const std::vector<w::Overlap>& overlaps,
             const Config& config);

    // Per pair of the store, in key order, one line "Before Overlap[a,b], Min,Max,Median : …" of
    // the rectified row errors (compute_homography, rectified_error); then the store's
    // refine_intrinsic on the rig; then the same lines headed "After". std::out_of_range, with
    // nothing printed or changed, for a pair outside the rig or of unequal lengths.
    void refine(MultiCameras& rig);

    RecalibrateRotationFromMatches& store() { return store_; }
    const RecalibrateRotationFromMatches& store() const { return store_; }

private:
    std::uint64_t added_ = 0;
    std::uint64_t refined_ = 0;
    RecalibrateRotationFromMatches store_;
};
