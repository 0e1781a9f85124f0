// Vezuzovizaze: the host-mode mapping coordinator. It owns the live map and what is kept in step
// with it, adds keyframes from localisation results and answers each result with the next LocalBase.
#pragma once

#include "slam/coordinator/coordinator_base.h"
#include "slam/coordinator/front_end_coordinator.h"
#include "slam/frame/local_base.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/coordinator/default_services.h"
#include "slam/mapping/mapping_services.h"
#include "slam/config/config.h"
#include "slam/stereo/overlap.h"
#include "slam/impl/misc/stopwatch.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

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

    void update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) override;
    void map(ResultLoc& loc) override;
    void reset() override;
    bool call_reloc(ResultLoc& loc, LocalBase& base) override;
    LocalBase update_kfs(ResultLoc& loc) override;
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

    // Relocalisation: on the local keyframes (reloc_mode 1), then on the vocabulary candidates of
    // the reference map (3) or of the current map (4). Attempts work on copies of the result.
    bool relocalization(ResultLoc& loc, LocalBase& local);
    bool relocalization3(ResultLoc& loc, LocalBase& local, bool reference);
    bool relocalization_without_new_kf(ResultLoc& loc);
    bool relocalization4(ResultLoc& loc);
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

    void reduce_keyframes();
    bool fetch_loop_closure(ResultLoc& loc);
    bool adopt_loop_detection(ResultLoc& loc);
    void draw_random_keyframe(const ResultLoc& loc);
    void push_fisheyes(ResultLoc& loc);
    void update_more_points(ResultLoc& loc);

    PoseGraph backup_pose_graph;
    std::set<std::int32_t> anchor_keyframes;
    bool map_initialized = false;
    double last_reprojection_threshold = 0.0;
};
