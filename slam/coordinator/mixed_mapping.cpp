/*
 * Inserts keyframes for mixed mode on top of CoordinatorBase, which supplies the insertion,
 * relocalisation and loop-closure steps. map() first adopts a corrected map if one is ready, then
 * inserts through try_to_add_key_frame; answer_after_loop_closure makes the same adoption without
 * inserting. Both renew local_base and raise jump_count only if the result relocalises on the
 * corrected map. Shared results wait in a queue with its own mutex.
 */
#include "slam/coordinator/mixed_mapping.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/frame/timing_table.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"

namespace {

// Designated initialisers must stay in the declaration order of CoordinatorPolicy, so a new field
// goes at the matching place here.
constexpr CoordinatorPolicy kMixedModePolicy{
    .name = "Mapping",
    .numeric_log_tags = true,
    .detailed_logs = false,
    .vocabulary_candidates = 20,
    .candidates_from_threshold = false,
    .skip_tried_neighbours = false,
    .attempt_from_candidate_pose = false,
    .cslam_new_keyframes_only = false,
    .count_reloc_attempts = true,
    .store_reloc_inliers = false,
    .renew_map_id_on_loop_closure = false,
    .fix_received_map_tables = false,
    .near_keyframes = 1000,
    .local_without_outlier = false,
    .detection_period = 10,
    .draw_only_without_loop_closure = false,
    .loop_closure_gyro_limit_radps = std::nullopt,
    .submit_localized_only = false,
    .detector_local_base = false,
};

}  // namespace

Mapping::Mapping(Config config_, MappingServices services_)
    : CoordinatorBase(std::move(config_), std::move(services_), kMixedModePolicy) {}

Mapping::~Mapping() = default;

void Mapping::map(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    if (loc.is_localized_on_map(config)) reloc_attempts = 0;
    if (!loc.map_initialized && !solution.poses.empty()) {
        FQ_LOG(fq::log::DEV) << " SKIP MAPPING BECAUSE THE MAP IS ALREADY INITIALIZED ";
        return;
    }
    // Declared after the mutex guard and so destroyed before it: the result's map lock is released
    // first, in the reverse of the lock order.
    const UnlockOnExit unlock = hold_map(loc);
    last_reloc_pose = w::PoseT();
    if (fetch_loop_closure(loc)) {
        if (!local_keyframes.empty() && relocalization_without_new_kf(loc)) {
            local_base = solution.local(local_keyframes, config);
            ++jump_count;
            local_base.jump_count = std::uint32_t(jump_count);
            local_base.reloc_pose = loc.pose;
        } else {
            FQ_LOG(fq::log::DEV) << couleur.red() << "could not relocate after loop closure update ... \n"
                                 << couleur.reset();
            // The frame failed on the corrected map, so it must not enter the insertion with
            // inliers counted earlier.
            loc.nb_inliers = 0;
        }
    }
    // Checked again because the loop-closure step may have changed the result. A frame with 49
    // descriptors also restarts the count, one with 50 does not.
    if (loc.is_localized_on_map(config) || loc.descriptors.size() < 50) reloc_attempts = 0;
    FQ_LOG(fq::log::DEV) << couleur.bold() << couleur.orange() << " [Mapping: Add Keyframe] " << couleur.reset();
    loc.tic("FullMapping");
    try_to_add_key_frame(loc, true, false);
    refine_count = 1;
    loc.toc("FullMapping");
    if (loc.timings) loc.timings->set("OptimizeMap", optimize_timer);
}

// Takes the recursive mutex again when called from map(). The flags go into a copy, so the
// coordinator's own config keeps its settings for later calls.
void Mapping::try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt) {
    std::lock_guard lock(mutex);
    Config copy = config;
    copy.enable_opt_inc = opt_inc;
    copy.enable_map_opt = map_opt;
    insert_keyframe(loc, copy, true);
}

// Returns true once a corrected map was fetched, even if relocalisation on it failed; local_base
// then keeps its former content.
bool Mapping::answer_after_loop_closure(ResultLoc& loc) {
    if (!fetch_loop_closure(loc)) return false;
    if (!local_keyframes.empty() && relocalization_without_new_kf(loc)) {
        FQ_LOG(fq::log::DEV) << "LP-Mapping Succeed to relocate after loop closure using keyframes: "
                             << joined(local_keyframes, " ");
        local_base = solution.local(local_keyframes, config);
        ++jump_count;
        local_base.jump_count = std::uint32_t(jump_count);
        local_base.reloc_pose = loc.pose;
        FQ_LOG(fq::log::DEV) << " LP : INCREMENT JUMP COUNT to " << jump_count;
    } else {
        FQ_LOG(fq::log::DEV) << "LP-Mapping Failed to relocate after loop closure";
    }
    return true;
}

void Mapping::take_shared_results(const LocalBase& answer) {
    std::deque<ResultLoc> queued;
    {
        // The queue is emptied by a swap under its own lock, so a pusher never waits for the
        // processing. Of three queued results only the third is processed and the other two are
        // dropped.
        std::lock_guard queue_lock(shared_results_mutex);
        queued.swap(shared_results);
    }
    if (!queued.empty()) process_share_map(answer, queued.back());
}

void Mapping::push_shared_result(ResultLoc shared) {
    std::lock_guard lock(shared_results_mutex);
    shared_results.push_back(std::move(shared));
}

// Takes no mutex, so the flag can be cleared while another thread is inside map().
void Mapping::enable_optimization(bool enabled) { optimization_enabled.exchange(enabled); }

void Mapping::share_map(const std::vector<std::uint8_t>&) {}
