// The host coordinator's relocalisation entry, its relocation on a map corrected by loop closure
// (with the roll-back of a failed one) and the merge of a second map.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/frame/result.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#define WQ_TRACE_SCOPE DbgFun trace_scope(__FILE__, __LINE__, __PRETTY_FUNCTION__)

// Tries to relocalise the result on the current map. On success the member local_base becomes the
// local map handed to the caller.
bool Vezuzovizaze::call_reloc(ResultLoc& loc, LocalBase& local) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    // Cleared before the first early return, so a failed attempt does not report the mode or
    // inliers of an earlier one.
    local.reloc_mode = 0;
    loc.nb_inliers = 0;
    const RelocalizationOpening opening = open_relocalization(loc, "Vezuzovizaze");
    if (!opening.enough_descriptors) return false;
    FQ_LOG(fq::log::DEBUG) << " Calling relocalization ";
    // The attempt may change the local keyframes; this copy puts them back when it fails.
    const std::vector<unsigned> kept = local_keyframes;
    const bool success = relocalization(loc, local);
    FQ_LOG(fq::log::DEBUG) << " End of calling relocalization " << w::now() - opening.row.start << " s";
    FQ_LOG(fq::log::VERBOSE) << " [ Vezuzovizaze: relocalization ] "
                             << " success " << (success ? "true" : "false");
    if (success) {
        local_base = local;
        keep_keyframes_of_inliers(loc);
    } else {
        local_keyframes = kept;
    }
    return success;
}

bool Vezuzovizaze::relocate_after_lc(ResultLoc& loc, std::string caller) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    // Holds the result as it came in, already with what the fetch did to it; a failure gives it
    // back in this state.
    const ResultLoc kept = loc;
    FQ_LOG(fq::log::INFO) << caller << ": fetched LC succeed ";
    bool success = false;
    // Without local keyframes there is nothing to relocalise against. This counts as a failure, so
    // the fetched map is rolled back as well.
    if (local_keyframes.empty()) {
        FQ_LOG(fq::log::ERROR) << caller << "::LC relocalization not tried";
    } else {
        loc.nb_inliers = 0;
        success = relocalization_without_new_kf(loc);
    }
    if (!success) {
        FQ_LOG(fq::log::INFO) << caller << "::LC Failed to relocate after loop closure";
        loc = kept;
        // The backups have to date from the fetch just made, so this method must not be called
        // without one: a failure would bring back an older map.
        pose_graph = backup_pose_graph;
        replace_map(backup_solution);
        return false;
    }
    FQ_LOG(fq::log::INFO) << caller << "::LC Succeed to relocate " << loc.pose.time
                          << " after loop closure using keyframes: " << joined(local_keyframes, " ");
    // The same keyframes serve as the local and the near list. The fields set below must follow
    // this assignment, which replaces the whole local_base.
    local_base = solution.local(loc.pose, local_keyframes, local_keyframes, config, true);
    ++adopted_loop_closures;
    // Incremented before it is copied: a count of 2 is sent as 3, which sets the new local map
    // apart from those before the jump.
    ++jump_count;
    local_base.jump_count = std::uint32_t(jump_count);
    local_base.reloc_pose = loc.pose;
    FQ_LOG(fq::log::INFO) << " Reloc pose: " << loc.pose.time << "/"
                          << (loc.frames.frames.empty() ? -1.0 : loc.frames.frames[0].time)
                          << " T= " << local_base.reloc_pose.t.transpose();
    local_base.reloc_mode = 6;
    loc.reloc_mode = 6;
    local_base.reloc_inliers = std::uint32_t(loc.nb_inliers);
    FQ_LOG(fq::log::INFO) << caller << "::LC  Local base with " << local_base.local_map.p3ds.size() << " 3D, inliers "
                          << loc.nb_inliers << ", jump " << jump_count << ", reloc_mode " << local_base.reloc_mode;
    return true;
}

bool Vezuzovizaze::merge_map(const Solution& other, ResultLoc& other_result, ResultLoc& result,
                             fq::Transform_<double>& transform) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEBUG) << " SOL KF " << other.poses.size();
    FQ_LOG(fq::log::DEBUG) << " SOLUTION KF " << solution.poses.size();
    if (!services.merge_maps) {
        FQ_LOG(fq::log::ERROR) << "merge_maps not available";
        return false;
    }
    // The other map comes first and this one second, in the same order as the two results passed
    // along.
    std::vector<Solution> maps{other, solution};
    std::vector<fq::Transform_<double>> transforms;
    Solution merged = services.merge_maps(maps, other_result, result, false, transforms);
    // Leaves before anything is replaced, so the map, the graph and the indexes still belong
    // together.
    if (merged.poses.empty()) return false;
    // A merge without transforms is still adopted; the caller's transform then keeps the value it
    // came with.
    if (transforms.empty())
        FQ_LOG(fq::log::ERROR) << "RTS empty";
    else
        transform = transforms.front();
    // merged is moved from here on. The graph and the indexes are rebuilt from the map that now
    // holds its content.
    replace_map(std::move(merged));
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    return true;
}
