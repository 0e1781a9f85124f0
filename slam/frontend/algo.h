// Algo: the abstract front end the SLAM loop drives once per frame set, with the defaults shared
// by every front end (detector setters, map switching, access to the mapping coordinator's map).
#pragma once

#include "slam/core/transform.h"

#include <functional>

namespace w {
struct Frames;
}
struct Config;
class LocalBase;
class MappingInterface;
class ResultLoc;
class Solution;

class Algo {
public:
    virtual ~Algo();

    // The meaning of the two flags belongs to each front end.
    virtual void reset(bool a, bool b) = 0;
    // Processes one frame set and fills the result.
    virtual bool slam(const w::Frames& frames, ResultLoc& result, Config& config) = 0;
    virtual const LocalBase& get_local_base() const = 0;
    virtual const MappingInterface* get_mapping() const = 0;
    virtual MappingInterface* get_mapping() = 0;

    virtual void set_detector_threshold(int threshold);
    virtual void set_detector_target(int target);
    virtual void set_detector_blur(int blur);

    // The coordinator's live map. Throws std::logic_error for a front end without coordinator.
    virtual const Solution& get_solution() const;
    virtual Solution& get_solution();

    // Defaults: log "UNIMPLEMENTED !!! " at ERROR and answer false; on_switched is released
    // without being called.
    virtual bool try_switch_to_map(const Solution& map, std::function<void(fq::Transform_<double>)> on_switched,
                                   const Config& config);
    virtual bool stop_switch_to_map();

    // Returns once the mapping jobs handed over have run; the map may then be read from the
    // calling thread. Default: nothing runs apart from the caller.
    virtual void wait_for_mapping();

    // Hands f to the coordinator, which runs it where map access is allowed.
    void apply_on_mapping(std::function<void(MappingInterface*)> f);
    void set_cslam_solution(const Solution& solution);

    // While false the front end forwards no keyframe or map-update job.
    bool mapping_allowed = false;
};
