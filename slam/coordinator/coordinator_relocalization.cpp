// The relocalisation road of both mapping coordinators (local keyframes, then vocabulary candidates
// on the reference and on the current map), the adoption of a corrected map from loop closure and
// of a loop detection, and the adoption of a received (reference) map.
#include "slam/coordinator/coordinator_base.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/coordinator/front_end_coordinator.h"
#include "slam/frame/result.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/map/map_version.h"
#include "slam/map/shared_map.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <string>

using fq::descriptors::frame_descriptors;

namespace {

// The numeric tag heading a log line, empty when the coordinator prints none.
std::string tag_text(const CoordinatorPolicy& policy, int tag) {
    // Callers stream the result before fixed text, so a coordinator without numeric tags prints
    // the same line without its leading number.
    return policy.numeric_log_tags ? std::to_string(tag) : std::string();
}

}  // namespace

// Up to three stages run from cheapest to widest, and the first success ends the search. Each
// stage starts from a fresh copy of loc, so after a failure loc has changed only in reloc_mode,
// which is 0. local is written by the attempts as they run, so on a false return it may hold the
// map of the last one tried and must not be used.
template <class Interface>
bool CoordinatorBase<Interface>::relocalization(ResultLoc& loc, LocalBase& local) {
    // relocalization3 locks the same mutex again further down, which works only because the mutex
    // is recursive.
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << policy.name << "::relocalization";
    loc.reloc_mode = 0;
    // A result with too few descriptors leaves before the attempt counter and the timer, so it
    // does not count as an attempt.
    if (loc.descriptors.size() < config.min_inlier_to_be_re_localized) {
        FQ_LOG(fq::log::DEV) << "Nb features " << loc.descriptors.size() << " < config.min_inlier_to_be_re_localized";
        return false;
    }
    if (policy.count_reloc_attempts) ++reloc_attempts;
    TicToc& timer = relocalization_timer();
    // Once started, the timer is closed on every way out below; a new return needs its own
    // toc_and_disp.
    timer.tic();
    // Copies the outcome of a winning attempt to both outputs. The mode goes into c before c is
    // copied to loc, otherwise loc would keep mode 0.
    auto adopt = [&](ResultLoc& c, std::int32_t mode) {
        local.reloc_pose = c.pose;
        c.reloc_mode = mode;
        local.reloc_mode = mode;
        if (policy.store_reloc_inliers) local.reloc_inliers = std::uint32_t(c.nb_inliers);
        loc = c;
    };
    if (!local_keyframes.empty()) {
        ResultLoc c = loc;
        if (policy.detailed_logs)
            FQ_LOG(fq::log::DEV) << "fast_relocalization with KFS: " << joined(local_keyframes, " ");
        local = solution.local2(local_keyframes, config);
        localize_without_prior(c, local);
        // The test here and in relocalization3 is is_relocalized, whereas relocalization4 and the
        // first step of relocalization_without_new_kf use localized.
        if (c.is_relocalized(config)) {
            FQ_LOG(fq::log::DEV) << " is relocalized with method 1 " << c.nb_inliers;
            adopt(c, 1);
            timer.toc_and_disp();
            return true;
        }
        FQ_LOG(fq::log::DEV) << " reloc 1 failed";
    }
    if (config.cslam) {
        // Copied again from loc, so nothing of the failed attempt on the local keyframes carries
        // over into this search.
        ResultLoc c = loc;
        if (relocalization3(c, local, true)) {
            // relocalization3 leaves only the winning keyframe in local_keyframes, so the set is
            // widened to its neighbours here. local is not rebuilt and stays the map on which the
            // attempt succeeded.
            widen_single_local_keyframe();
            adopt(c, 3);
            FQ_LOG(fq::log::DEV) << tag_text(policy, 1220) << " relocalization2  " << true << " with "
                                 << local.local_map.p3ds.size() << " 3D points -> " << c.nb_inliers;
            timer.toc_and_disp();
            return true;
        }
    }
    ResultLoc c = loc;
    bool found = false;
    // Equal counts mean that every keyframe is a fixed one. With 120 received keyframes and 120 in
    // the map the search is skipped; from the 121st on it runs.
    if (policy.cslam_new_keyframes_only && config.cslam && solution.poses.size() == solution.nb_fixed_poses) {
        FQ_LOG(fq::log::INFO) << " no new keyframes to test relocalization with current map ";
    } else {
        // c is written only on success, so after a failure the line below prints the inlier count
        // the result came in with.
        found = relocalization3(c, local, false);
        FQ_LOG(fq::log::DEV) << tag_text(policy, 1226) << " relocalization3  " << found << " with "
                             << local.local_map.p3ds.size() << " 3D points -> " << c.nb_inliers;
    }
    timer.toc_and_disp();
    if (found) {
        widen_single_local_keyframe();
        adopt(c, 4);
        return true;
    }
    // The counter grows on each attempt, successful or not. Starting from 0, the 31st attempt, if
    // it fails, finds 31 and sets it back to 0; starting from the 20 given by set_cslam_solution,
    // the 11th does.
    if (policy.count_reloc_attempts && reloc_attempts > 30) reloc_attempts = 0;
    return false;
}

// Tries the candidates in the order the index returns them, each on a local map built from its
// neighbours, and keeps the attempt with the most inliers. The reference flag picks the index, the
// skip rule and the log wording; both searches build their local maps from the same solution. loc
// and local_keyframes change only on success, while local is overwritten by each attempt.
template <class Interface>
bool CoordinatorBase<Interface>::relocalization3(ResultLoc& loc, LocalBase& local, bool reference) {
    std::lock_guard lock(mutex);
    if (!policy.detailed_logs)
        FQ_LOG(fq::log::DEV) << policy.name << "::relocalization3";
    else
        FQ_LOG(fq::log::DEV) << policy.name
                             << (reference ? "::relocalization3: Using relocalization on reference map "
                                           : "::relocalization3: Using relocalization on current map ");
    const double start = w::now();
    fq::descriptors::DescriptorsIndexManagerInterface* index =
        reference ? reference_keyframe_index.get() : keyframe_index.get();
    // Without an index the list stays empty, no attempt is made and the function returns false.
    std::vector<std::uint32_t> candidates;
    if (index)
        for (const auto& [keyframe, score] :
             index->find_nearest_keyframes(frame_descriptors(loc), policy.vocabulary_candidates))
            candidates.push_back(keyframe);
    if (policy.detailed_logs) FQ_LOG(fq::log::DEBUG) << " KFS to try relocalization on : " << joined(candidates, ", ");

    const std::string orange = policy.detailed_logs ? couleur.orange() : std::string();
    const std::string plain = policy.detailed_logs ? couleur.reset() : std::string();
    // The comparison below is strict, hence the minus one: with a minimum of 30, best starts at
    // 29, so 30 inliers are kept and 29 are not. This takes the minimum to be at least 1. Starting
    // from 0, an attempt without inliers is never kept.
    std::uint64_t best = policy.candidates_from_threshold ? config.min_inlier_to_be_re_localized - 1 : 0;
    bool found = false;
    std::uint32_t kept = 0;
    ResultLoc best_result;
    LocalBase best_local;
    // Filled only under skip_tried_neighbours; otherwise it stays empty and the check on it never
    // skips a candidate.
    std::set<std::uint32_t> tried;
    for (const std::uint32_t c : candidates) {
        // Fixed keyframes hold the lowest indices. With 120 of them, candidate 119 is skipped and
        // candidate 120 is tried.
        if (policy.cslam_new_keyframes_only && !reference && config.cslam && c < solution.nb_fixed_poses) {
            FQ_LOG(fq::log::DEV) << " Skip kf " << c << " because it was already tested with reference map ";
            continue;
        }
        if (tried.count(c)) {
            FQ_LOG(fq::log::DEV) << " kf " << c << " already tested, skip ";
            continue;
        }
        // The index may still hold keyframes of a map replaced since it was fed.
        if (c >= solution.poses.size()) {
            FQ_LOG(fq::log::DEV) << " kf " << c << " not in the map (" << solution.poses.size() << "), skip ";
            continue;
        }
        // Each attempt gets its own copy, so a poor pose from one candidate cannot influence the
        // next.
        ResultLoc t = loc;
        if (policy.attempt_from_candidate_pose) {
            t.nb_inliers = 0;
            t.pose = solution.poses[c];
        }
        const std::vector<std::uint32_t> neighbours = pose_graph.best_neighbours(c, 3);
        local = solution.local2(std::vector<unsigned>(neighbours.begin(), neighbours.end()), config);
        // Marked before the attempt, so a failure rules the neighbours out as well. If candidate
        // 40 has 41 among its neighbours, a later candidate 41 is skipped whatever 40 gave.
        if (policy.skip_tried_neighbours) {
            tried.insert(c);
            tried.insert(neighbours.begin(), neighbours.end());
        }
        localize_without_prior(t, local);
        FQ_LOG(fq::log::DEV) << tag_text(policy, 1501) << orange << " reloc methode 2 with [" << c << "] -> " << "("
                             << joined(neighbours, ",") << ")" << " -> " << t.nb_inliers << " inliers " << plain;
        // On equal inlier counts the earlier candidate stays.
        if (t.nb_inliers > best) {
            FQ_LOG(fq::log::DEV) << " is relocalized with methode 2 with " << t.nb_inliers << " inliers ";
            best = t.nb_inliers;
            best_result = t;
            // local is reused by the next candidate, so the winner's map has to be saved along
            // with its result and keyframe.
            best_local = local;
            kept = c;
            found = true;
            // Both conditions are needed to stop early: a relocalised attempt with 81 inliers ends
            // the search, one with 80 lets the remaining candidates compete.
            if (best_result.is_relocalized(config) && best > 80) break;
        }
    }
    if (policy.detailed_logs) FQ_LOG(fq::log::DEV) << " TIME SPENT IN RELOC " << w::now() - start;
    // The best attempt may have been kept for its count alone and still fail the relocalisation
    // test; the caller's result is then left as it was.
    if (!found || !best_result.is_relocalized(config)) return false;
    // The local map handed back is the best candidate's, consistent with the result.
    local = std::move(best_local);
    loc = std::move(best_result);
    // One keyframe only: relocalization widens it afterwards, relocalization_without_new_kf leaves
    // it single.
    local_keyframes = {kept};
    return true;
}

// Meant to follow fetch_loop_closure, whose choice of local_keyframes feeds the first attempt. loc
// is replaced only on success, and neither step sets reloc_mode.
template <class Interface>
bool CoordinatorBase<Interface>::relocalization_without_new_kf(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    if (loc.descriptors.empty()) return false;
    TicToc& timer = relocalization_without_new_kf_timer();
    timer.tic();
    ResultLoc c = loc;
    localize_without_prior(c, solution.local2(local_keyframes, config));
    if (c.localized(config)) {
        loc = std::move(c);
        timer.toc_and_disp();
        return true;
    }
    // The first attempt has altered c, so the vocabulary search starts again from the caller's
    // result.
    c = loc;
    // local_base serves as the output local map, so a success here leaves it holding the winner's
    // map; a success of the first attempt does not touch it.
    const bool found = relocalization3(c, local_base, false);
    if (found) loc = std::move(c);
    timer.toc_and_disp();
    return found;
}

// Works in two passes: the first compares its attempts and keeps the best, the second stops at the
// first localised one. Only the result and the winning keyframe are handed over; a caller needing
// a local map has to build it from local_keyframes.
template <class Interface>
bool CoordinatorBase<Interface>::relocalization4(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> candidates;
    // The index's own mutex guards the query against its update worker.
    if (keyframe_index)
        for (const auto& [keyframe, score] : keyframe_index->find_nearest_keyframes(frame_descriptors(loc), 20))
            if (keyframe < solution.poses.size()) candidates.push_back(keyframe);
    auto attempt = [&](std::uint32_t b) {
        ResultLoc t = loc;
        const std::vector<std::uint32_t> neighbours = pose_graph.best_neighbours(b, 3);
        const LocalBase base = solution.local2(std::vector<unsigned>(neighbours.begin(), neighbours.end()), config);
        localize_without_prior(t, base);
        // The attempt's local map ends with this call, so only its point count is returned, for
        // the log line.
        return std::make_pair(t, base.local_map.p3ds.size());
    };
    ResultLoc best = loc;
    // Clears the incoming count, so that best does not start with inliers found before this
    // search.
    best.nb_inliers = 0;
    std::uint64_t most = policy.candidates_from_threshold ? config.min_inlier_to_be_re_localized - 1 : 0;
    bool any = false;
    std::uint32_t kept = 0;
    // Candidates outside the map are already dropped, so the passes count usable ones: with 16
    // left, the first takes indices 0 to 9 and the second 10 to 15.
    const std::size_t first = std::min<std::size_t>(10, candidates.size());
    for (std::size_t i = 0; i < first; ++i) {
        auto [t, points] = attempt(candidates[i]);
        std::cout << "<10 : " << candidates[i] << " " << (policy.detailed_logs ? points : t.matched_p3ds.size())
                  << std::endl;
        // Without a threshold the first attempt is kept even with no inlier, so there is always
        // one to test once a candidate exists; later ones must be strictly better.
        if (t.nb_inliers > most || (!any && !policy.candidates_from_threshold)) {
            // The count is read before t is moved into best on the next line.
            most = t.nb_inliers;
            best = std::move(t);
            kept = candidates[i];
            any = true;
        }
    }
    if (!best.localized(config)) {
        // The attempts here are judged by the localisation test alone, not against the best count
        // of the first pass.
        for (std::size_t i = first; i < std::min<std::size_t>(20, candidates.size()); ++i) {
            auto [t, points] = attempt(candidates[i]);
            if (t.localized(config)) {
                best = std::move(t);
                kept = candidates[i];
                any = true;
                break;
            }
        }
    }
    if (!any || !best.localized(config)) return false;
    loc = std::move(best);
    local_keyframes = {kept};
    return true;
}

// Takes no lock, unlike the relocalisation entries, so the caller must already hold the mutex.
// True means the map was replaced, even if local_keyframes ends up empty.
template <class Interface>
bool CoordinatorBase<Interface>::fetch_loop_closure(ResultLoc& loc) {
    if (!config.enable_online_loop_closure || !loop_closure_manager) return false;
    try {
        const auto hooks = solution.get_cpy_cb();
        const bool fetched = loop_closure_manager->pop_result(solution, backup_solution, local_keyframes, loc.pose);
        // pop_result is given the live solution to write to, so the hooks saved above are put back
        // before the outcome is tested, fetched or not.
        solution.get_ref_cb() = hooks;
        if (!fetched) return false;
    } catch (const std::exception&) {
        FQ_LOG(fq::log::ERROR) << "Exception when poping loop closure result";
        return false;
    }
    // Renewed before the log line below, which prints the new identifier.
    if (policy.renew_map_id_on_loop_closure) solution.map_version.uuid = make_uuid();
    const std::size_t N = solution.poses.size();
    // Submission times are looked up by the index of the newest keyframe: a fetched map of 50
    // keyframes looks for entry 49. A missing entry gives 0 seconds.
    const auto submitted = loop_submit_times.find(std::int32_t(N) - 1);
    const double seconds = submitted == loop_submit_times.end() ? 0.0 : w::now() - submitted->second;
    if (policy.detailed_logs)
        FQ_LOG(fq::log::INFO) << policy.name << "-LP: Succeed to fetch new map " << short_uuid(solution.map_version.uuid)
                              << " from loop closure, loop-closure processing time: " << seconds << " sec";
    else
        FQ_LOG(fq::log::DEV) << "LP-" << policy.name
                             << " Succeed to fetch new map from loop closure, loop-closure processing time: "
                             << seconds << " sec";
    if (policy.renew_map_id_on_loop_closure) {
        const double copy_start = w::now();
        // Has to precede the update below, since the backup must hold the graph as it was before
        // the correction.
        backup_pose_graph = pose_graph;
        FQ_LOG(fq::log::DEBUG) << " Time to copy posegraph " << w::now() - copy_start;
    }
    pose_graph.update(solution);
    std::vector<std::uint32_t> best;
    // With 50 keyframes this asks for the neighbours of 49, then of 48 if fewer than 2 came back,
    // and otherwise ends with none. The checks on N keep the unsigned subtractions from wrapping
    // on a map of zero or one keyframe.
    if (N > 0) best = pose_graph.best_neighbours(N - 1, config.nb_opt_key_frames);
    if (best.size() < 2 && N > 1) best = pose_graph.best_neighbours(N - 2, config.nb_opt_key_frames);
    if (best.size() < 2) best.clear();
    local_keyframes.assign(best.begin(), best.end());
    // A map that cannot be rolled back is adopted here; one that can counts once the result has
    // been relocated on it.
    if (!policy.renew_map_id_on_loop_closure) ++adopted_loop_closures;
    return true;
}

// Applies the stored loop_detection_result. Both refusals return before anything is modified;
// acceptance replaces local_base and local_keyframes and opens a new jump.
template <class Interface>
bool CoordinatorBase<Interface>::adopt_loop_detection(ResultLoc& loc) {
    const fq::descriptors::LoopDetectionResult& r = loop_detection_result;
    FQ_LOG(fq::log::VERBOSE) << "CSLAM check for loop detection: "
                             << (policy.detector_local_base ? r.detections : r.detected_keyframe) << " / "
                             << solution.poses.size() << " and " << r.inliers << " inliers ";
    // The bound itself is refused: with a minimum of 30, a detection needs 31 inliers.
    if (r.inliers <= config.min_inlier_to_be_localized) return false;
    if (policy.detector_local_base) {
        local_base = r.local_base;
        local_keyframes = local_base.keyframes;
    } else {
        if (r.detected_keyframe < 0 || std::size_t(r.detected_keyframe) >= solution.poses.size()) {
            FQ_LOG(fq::log::ERROR) << "CSLAM loop detection on keyframe " << r.detected_keyframe << " outside the map";
            return false;
        }
        const std::vector<std::uint32_t> best =
            pose_graph.best_neighbours(std::size_t(r.detected_keyframe), config.nb_opt_key_frames);
        local_keyframes.assign(best.begin(), best.end());
        local_base = solution.local(local_keyframes, config);
    }
    ++jump_count;
    // The jump count and pose are stamped after local_base has been replaced above; set earlier,
    // they would be overwritten.
    local_base.jump_count = std::uint32_t(jump_count);
    local_base.reloc_pose = loc.pose;
    if (policy.detector_local_base) {
        local_base.reloc_inliers = std::uint32_t(r.inliers);
        local_base.reloc_mode = 5;
        loc.reloc_mode = 5;
    }
    FQ_LOG(fq::log::DEV) << " LP : INCREMENT JUMP COUNT to " << jump_count;
    return true;
}

// The order matters: the map is replaced first, then the pose graph and the indexes are rebuilt
// from it, since their keyframe numbers refer to the map they were built on.
template <class Interface>
void CoordinatorBase<Interface>::set_cslam_solution(const Solution& received) {
    std::lock_guard lock(mutex);
    if (policy.detailed_logs) {
        FQ_LOG(fq::log::DEBUG) << " NB camera with current device = " << solution.ncam();
        FQ_LOG(fq::log::DEBUG) << " NB camera in receive map      = " << received.cameras.size();
    }
    // make_shared_map gives the map this configuration's rig.
    replace_map(make_shared_map(received, config));
    if (policy.detailed_logs) FQ_LOG(fq::log::DEBUG) << " END OF MAKE SHARED MAP ";
    FQ_LOG(fq::log::DEV) << "Set CSLAM SOLUTION with " << solution.poses.size() << " keyframes ";
    // The old graph describes the replaced map, so it is emptied before being filled from the new
    // one.
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    if (policy.fix_received_map_tables) {
        solution.fix();
    } else {
        // Everything present now becomes fixed: 120 received keyframes give a count of 120 and
        // fixed indices 0 to 119, and keyframes appended later start at 120. The relocalisation
        // code relies on this boundary to tell received keyframes from new ones.
        solution.nb_fixed_p3ds = solution.p3ds.size();
        solution.nb_fixed_poses = solution.poses.size();
        for (std::size_t k = 0; k < solution.poses.size(); ++k) solution.fixed_poses.insert(std::int32_t(k));
    }
    if (policy.count_reloc_attempts) reloc_attempts = 20;
}

// The members defined here; coordinator_base.cpp instantiates the class with the others, so the
// two files can share a unity batch.
template bool CoordinatorBase<MappingInterface>::relocalization(ResultLoc&, LocalBase&);
// The header declares the class template extern, so other sources do not instantiate these members
// themselves. A member newly defined in this file needs a line here for each of the two
// interfaces, or its callers will not link.
template bool CoordinatorBase<MappingInterface>::relocalization3(ResultLoc&, LocalBase&, bool);
template bool CoordinatorBase<MappingInterface>::relocalization_without_new_kf(ResultLoc&);
template bool CoordinatorBase<MappingInterface>::relocalization4(ResultLoc&);
template bool CoordinatorBase<MappingInterface>::fetch_loop_closure(ResultLoc&);
template bool CoordinatorBase<MappingInterface>::adopt_loop_detection(ResultLoc&);
template void CoordinatorBase<MappingInterface>::set_cslam_solution(const Solution&);
// The same seven members for the second interface; the two lists must stay in step.
template bool CoordinatorBase<FrontEndCoordinator>::relocalization(ResultLoc&, LocalBase&);
template bool CoordinatorBase<FrontEndCoordinator>::relocalization3(ResultLoc&, LocalBase&, bool);
template bool CoordinatorBase<FrontEndCoordinator>::relocalization_without_new_kf(ResultLoc&);
template bool CoordinatorBase<FrontEndCoordinator>::relocalization4(ResultLoc&);
template bool CoordinatorBase<FrontEndCoordinator>::fetch_loop_closure(ResultLoc&);
template bool CoordinatorBase<FrontEndCoordinator>::adopt_loop_detection(ResultLoc&);
template void CoordinatorBase<FrontEndCoordinator>::set_cslam_solution(const Solution&);
