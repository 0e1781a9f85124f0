// Vezuzovizaze: the host-mode mapping coordinator. It owns the live map and what is kept in step
// with it, adds keyframes from localisation results and answers each result with the next LocalBase.
#pragma once

#include "slam/config/config.h"
#include "slam/coordinator/coordinator_base.h"
#include "slam/coordinator/default_services.h"
#include "slam/coordinator/front_end_coordinator.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/frame/local_base.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/mapping/mapping_services.h"
#include "slam/stereo/overlap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class PatchesIndex;

// Threads: the coordinator starts none. Its jobs come on the front end's mapping workers and the
// session calls from the caller's thread; one recursive mutex serialises every operation that
// touches its members or the map (a function run by apply_on_mapping may call back). The
// accessors and enable_optimization take no lock. Lock order: this mutex, then the session's map
// lock (the result's hooks), then the map's map_mutex.
class Vezuzovizaze : public CoordinatorBase<FrontEndCoordinator> {
public:
    explicit Vezuzovizaze(Config config, MappingServices services = default_mapping_services());
    ~Vezuzovizaze() override;
    Vezuzovizaze(const Vezuzovizaze&) = delete;
    Vezuzovizaze& operator=(const Vezuzovizaze&) = delete;

    void map(ResultLoc& loc) override;
    void reset() override;
    bool call_reloc(ResultLoc& loc, LocalBase& base) override;
    // Adopts the received map as the fixed reference map; its keyframes become the anchor keyframes.
    void set_cslam_solution(const Solution& received) override;
    void update_map() override;
    void enable_optimization(bool enabled) override;
    // Not supported: logs an error.
    void share_map(const std::vector<std::uint8_t>& data) override;

    // True when (motion initialisation is off and the map holds a 3-D point) or the inertial
    // initialisation has succeeded.
    bool map_is_initialized() const override;
    // One step of the inertial map initialisation on a copy of the frame's result: true only when
    // the initialisation succeeded (the map may have grown by a keyframe on false).
    bool motion_init(ResultLoc& loc) override;
    // Merges other (the second coordinator's map) into this map; transform receives the
    // transform between the two maps. False, with nothing changed, when no merged map comes.
    bool merge_map(const Solution& other, ResultLoc& other_result, ResultLoc& result,
                   fq::Transform_<double>& transform) override;
    // Replaces the map by the keyframes near the result's pose (keyframe 0 fixed, a new
    // identifier, cslam off) and returns the new local map (also kept as local_base).
    LocalBase set_new_map_from_current_pose(const ResultLoc& loc) override;

    // Relocalises the result on a map just adopted from loop closure (reloc_mode 6, jump count
    // + 1); on failure restores the map, the graph and the identifier held before the fetch.
    bool relocate_after_lc(ResultLoc& loc, std::string caller);

    // Turns a one-keyframe map into two keyframes: matches the first keyframe-camera range's
    // unlinked points with the frame's camera-0 points, keeps the frame's rotation, estimates the
    // translation direction, scales it to 0.02 m and triangulates. Throws std::out_of_range on a
    // map without ranges.
    static void stereo_matching_init(Solution& map, ResultLoc& frame, Config config);

    // Keyframe insertion on a configuration copy (enable_opt_inc, enable_map_opt, quick_map_opt
    // set from the flags; low-speed settings for a still device), then update_other_stuff.
    void try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt, bool quick_opt, bool other_stuff);

private:
    friend struct VezuzovizazeTestAccess;

    // A fetch is always followed by relocate_after_lc, which rolls a failed one back.
    using CoordinatorBase::fetch_loop_closure;

    // A result of another map gets the current local map when it matches the map's identifier,
    // else one of the newest keyframe's best 10 neighbours.
    bool answer_other_map(ResultLoc& loc) override;
    bool answer_after_loop_closure(ResultLoc& loc) override;
    // Fetch and relocate_after_lc; the total time is logged under caller. An adopted correction
    // leaves in local_base the motion the hand-back gave the result's pose (its world_correction).
    bool take_loop_closure(ResultLoc& loc, const char* caller);
    void reduce_keyframes();
    // Once per inertial map, when it holds enough keyframes: the start-up refinement.
    void refine_startup_once();

    std::set<std::int32_t> anchor_keyframes;
    bool map_initialized = false;
    bool startup_refined = false;
    double last_reprojection_threshold = 0.0;
};
