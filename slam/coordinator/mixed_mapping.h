// Mapping: the mixed-mode mapping coordinator. It owns the map the device is localised against,
// adds keyframes from the device's results, relocalises a lost device, adopts loop-closure and
// shared maps, and answers each result with the next LocalBase.
#pragma once

#include "slam/config/config.h"
#include "slam/coordinator/coordinator_base.h"
#include "slam/coordinator/default_services.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/mapping/mapping_services.h"
#include "slam/stereo/overlap.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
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

    // Keyframe entry. A result that did not see an initialised map while the map holds keyframes
    // is skipped without calling its lock hooks.
    void map(ResultLoc& loc) override;
    bool call_reloc(ResultLoc& loc, LocalBase& local) override;
    void enable_optimization(bool enabled) override;
    // Does nothing.
    void share_map(const std::vector<std::uint8_t>& data) override;

    // One keyframe insertion with enable_opt_inc and enable_map_opt of a configuration copy set
    // from the flags; update_other_stuff follows whether or not a keyframe was added.
    void try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt);

    // Prints the shared result localised on local beside its own 3-D points.
    void process_share_map(const LocalBase& local, ResultLoc& shared);
    // Queues a result for shared-map processing; the next update_kfs processes the newest only.
    void push_shared_result(ResultLoc shared);

    std::int32_t get_reloc_attempts() const { return reloc_attempts; }
    const w::PoseT& get_last_reloc_pose() const { return last_reloc_pose; }

private:
    friend struct MappingTestAccess;

    // A corrected map is adopted whether or not the result relocalises on it.
    bool answer_after_loop_closure(ResultLoc& loc) override;
    void take_shared_results(const LocalBase& answer) override;
    // call_reloc's keyframe added while lost (reloc_mode 5 and a local map of the new keyframe).
    bool add_keyframe_while_lost_for_reloc(ResultLoc& loc, LocalBase& local);

    w::PoseT last_reloc_pose;
    std::deque<ResultLoc> shared_results;
    std::mutex shared_results_mutex;
};
