// The ToF keyframe logic of the surface reconstruction: registration of a depth frame against
// nearby depth keyframes, the new-keyframe rules, and re-checks of keyframes against a newer frame.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/surface/keyframe.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/registration_residuals.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace sr {

using FrameBuffer = boost::circular_buffer<std::shared_ptr<Keyframe>>;

// Associates current with the keyframes of selected (their counts are reset, then counted) and
// fills its registrationCost (0, or NaN without residuals), overlapRatio, oneToOneRatio,
// consistencyRatio and neighbors (keyframes holding more than 10 % of its associations). The
// pose of current is not changed.
void register_tangent_plane(const KeyframeMap& keyframes, const SnapshotMap& snapshots,
                            std::map<std::int32_t, std::int32_t>& selected, const std::shared_ptr<Keyframe>& previous,
                            Keyframe& current, const SurfaceReconstructionConfig& config);

// Share of the keyframe's valid planes that current confirms (within 5 cm and 30°) among those
// that land on a plane of current; NaN when none lands.
double reassess_keyframe(const TangentPlanes& keyframePlanes, const w::PoseT& keyframeDepthPose, const Keyframe& current,
                         const std::shared_ptr<fq::CameraModel_<double>>& model);

// Drops the planes of target that other contradicts (beyond 5 cm or 50°), with their cell's points.
void update_keyframe(Keyframe& target, const Keyframe& other, const std::shared_ptr<fq::CameraModel_<double>>& model);

// Smallest distance (metres) and viewing angle (radians) between a frame and its neighbours, at
// the snapshot poses. A running value of exactly 0 counts as unset, so a true 0 is replaced by
// the next neighbour's value; without neighbours both are 0. Missing ids are skipped.
struct KeyframeGaps {
    double distance = 0.0;
    double angle = 0.0;
};
KeyframeGaps neighbourGaps(const Keyframe& frame, const SnapshotMap& snapshots);

struct KeyframeDecision {
    bool forced = false;
    // (overlap or one-to-one) and (distance or angle gap).
    bool condition = false;
    bool create() const { return forced || condition; }
};
KeyframeDecision decideKeyframe(const Keyframe& frame, const KeyframeGaps& gaps, const SurfaceReconstructionConfig& config);

// Walks the buffer from the newest frame: with no keyframe yet the newest is chosen; a frame that
// already is a keyframe ends the walk; a frame is chosen when its nearest neighbour lies beyond the
// distance or angle gap (one without neighbours always). Returns the walk index (0 the newest) or
// −1; best is the largest overlapRatio met among the frames passed.
int chooseKeyframe(const FrameBuffer& buffer, bool noKeyframes, const SnapshotMap& snapshots,
                   const SurfaceReconstructionConfig& config, double& best);

}  // namespace sr
