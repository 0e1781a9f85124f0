// Mapping: the mixed-mode mapping coordinator. It owns the map the device is localised against,
// adds keyframes from the device's results, relocalises a lost device, adopts loop-closure and
// shared maps, and answers each result with the next LocalBase.
#pragma once

#include "slam/coordinator/coordinator_base.h"
#include "slam/frame/local_base.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/coordinator/default_services.h"
#include "slam/mapping/mapping_services.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/stereo/overlap.h"
#include "slam/impl/misc/stopwatch.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class PatchesIndex;

// Threads: the coordinator starts none. In mixed mode its operations run on the session's mapping
// task; the legacy front ends may reach it from their own mapping thread, so one recursive mutex
// serialises every operation that touches its members or the map. The accessors and
// enable_optimization take no lock. Lock order: this mutex, then the module's map lock (the
// result's hooks), then the map's map_mutex; shared_results_mutex is taken alone.
class Mapping : public CoordinatorBase<MappingInterface> {
public:
    explicit Mapping(Config config, MappingServices services = default_mapping_services());
    ~Mapping() override;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    void update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) override;
    // Keyframe entry. A result that did not see an initialised map while the map holds keyframes
    // is skipped without calling its lock hooks.
    void map(ResultLoc& loc) override;
    void reset() override;
    bool call_reloc(ResultLoc& loc, LocalBase& local) override;
    LocalBase update_kfs(ResultLoc& loc) override;
    // Adopts the received map as the fixed reference map.
    void set_cslam_solution(const Solution& received) override;
    void update_map() override;
    void enable_optimization(bool enabled) override;
    // Does nothing.
    void share_map(const std::vector<std::uint8_t>& data) override;

    // One keyframe insertion with enable_opt_inc and enable_map_opt of a configuration copy set
    // from the flags; update_other_stuff follows whether or not a keyframe was added.
    void try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt);

    // Relocalisation: on the local keyframes (reloc_mode 1), then on the vocabulary candidates of
    // the reference map (3, with cslam) or of the current map (4). Attempts work on copies.
    bool relocalization(ResultLoc& loc, LocalBase& local);
    // The best of the 20 vocabulary candidates, each with its 3 best neighbours; the search stops
    // at a relocalised copy with more than 80 inliers. On success local is the best candidate's.
    bool relocalization3(ResultLoc& loc, LocalBase& local, bool on_reference);
    bool relocalization4(ResultLoc& loc);
    // On the local keyframes of a map just corrected by loop closure, then on the vocabulary.
    bool relocalization_without_new_kf(ResultLoc& loc);
    // True when a corrected map from loop closure was adopted (the identifier is kept).
    bool fetch_loop_closure(ResultLoc& loc);
    // Prints the shared result localised on local beside its own 3-D points.
    void process_share_map(const LocalBase& local, ResultLoc& shared);
    // Queues a result for shared-map processing; the next update_kfs processes the newest only.
    void push_shared_result(ResultLoc shared);

    std::int32_t get_reloc_attempts() const { return reloc_attempts; }
    const w::PoseT& get_last_reloc_pose() const { return last_reloc_pose; }

private:
    friend struct MappingTestAccess;

    bool adopt_loop_detection(ResultLoc& loc);
    // call_reloc's keyframe added while lost (reloc_mode 5 and a local map of the new keyframe).
    bool add_keyframe_while_lost_for_reloc(ResultLoc& loc, LocalBase& local);

    w::PoseT last_reloc_pose;
    std::int32_t reloc_attempts = 0;
    std::deque<ResultLoc> shared_results;
    std::mutex shared_results_mutex;
};

// The set's elements in ascending order.
std::vector<unsigned> to_vector(const std::set<int>& values);
// Process-wide flag, false at start: set by the loop-closure worker when a loop moves a keyframe
// pose, read by applications from any thread.
std::atomic<bool>& is_viewer_paused();
// The share of b's elements that a also holds; NaN for an empty b.
double check_similarity(const std::set<std::uint64_t>& a, const std::set<std::uint64_t>& b);
