// MappingInterface: the mapping coordinator as the front ends and the session reach it (the live
// map and its companions, the keyframe and local-map road, map-level jobs and hand-overs).
#pragma once

#include "slam/core/transform.h"
#include "slam/map/constraint_objects.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class LocalBase;
class PoseGraph;
class ResultLoc;
class Solution;
struct FqSlamRGB;

namespace w {
struct Frame;
struct Overlap;
}  // namespace w

namespace fq {
class LoopClosureManagerInterface;
}

namespace sr {
class SurfaceReconstructionInterface;
}

// Pure interface: the coordinators hold the map and its companions. The virtual functions keep
// the order of the coordinator's table; add new ones at the end.
class MappingInterface {
public:
    virtual const Solution& get_solution() const = 0;
    virtual Solution& get_solution() = 0;
    virtual std::vector<w::Overlap>& get_overlaps() = 0;
    virtual PoseGraph& get_pose_graph() = 0;
    // Null when the coordinator runs without loop closure.
    virtual fq::LoopClosureManagerInterface* get_loop_closure_manager() = 0;
    // Work after a keyframe insertion; acts only when the map holds keyframes_before + 1 keyframes.
    virtual void update_other_stuff(ResultLoc& result, std::size_t keyframes_before) = 0;
    // Keyframe entry: result is a private copy of the frame's result.
    virtual void map(ResultLoc& result) = 0;
    virtual void call_loop() = 0;
    virtual void reset() = 0;
    virtual bool call_reloc(ResultLoc& result, LocalBase& base) = 0;
    virtual LocalBase update_kfs(ResultLoc& result) = 0;
    virtual void update_objects(ResultLoc& result) = 0;
    virtual LocalBase update_with_last_kf(ResultLoc& result) = 0;
    virtual LocalBase update_more(ResultLoc& result) = 0;
    virtual void reset_more() = 0;
    virtual void set_cslam_solution(const Solution& solution) = 0;
    virtual void update_map() = 0;
    // Safe from any thread: a cleared flag ends a running optimisation after its iteration.
    virtual void enable_optimization(bool enabled) = 0;
    // Runs f on the live map where map access is allowed.
    virtual void apply_on_solution(std::function<void(Solution&)> f) = 0;
    // Runs f on the coordinator at a point where map access is allowed.
    virtual void apply_on_mapping(std::function<void(MappingInterface*)> f) = 0;
    // Not supported: logs an error.
    virtual void share_map(const std::vector<std::uint8_t>& data);
    // A new anchor in the map objects (type, centre, radius, second size); returns its
    // process-wide identifier. Without map objects: logs an error and returns -1.
    virtual int add_3d_anchor(const AnchorType& type, Eigen::Vector3d position, double radius, double param);
    // A command on the anchor with that identifier (ControlAnchor). Without map objects: logs an
    // error and returns false.
    virtual bool control_anchor(int id, const ControlAnchor& command);
    // Colour frame and ToF depth frame for the surface reconstruction, with their poses.
    virtual void pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) = 0;
    virtual void pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) = 0;
    virtual ~MappingInterface();
    // Corrected maps from online loop closure that the live map adopted since the coordinator was
    // made (one that was rolled back does not count); 0 for a coordinator without loop closure.
    // Safe from any thread.
    virtual std::uint64_t loop_closures_adopted() const;
    // The coordinator's surface reconstruction, or null when it has none.
    virtual sr::SurfaceReconstructionInterface* surface_reconstruction();
};
