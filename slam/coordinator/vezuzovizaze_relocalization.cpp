// The coordinator's relocalisation (local keyframes, then vocabulary candidates on the reference
// and on the current map) and its loop-closure and merge glue.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/mapping/incremental_optimization.h"
#include "slam/frame/result.h"
#include "slam/impl/misc/clock.h"
#include "slam/impl/misc/console_stream.h"
#include "slam/impl/misc/couleur.h"
#include "slam/impl/misc/logger.h"
#include "slam/map/map_version.h"
#include "slam/loop/loop_logs.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#define WQ_TRACE_SCOPE DbgFun trace_scope(__FILE__, __LINE__, __PRETTY_FUNCTION__)

namespace {

using fq::descriptors::frame_descriptors;

}  // namespace

bool Vezuzovizaze::call_reloc(ResultLoc& loc, LocalBase& local) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    local.reloc_mode = 0;
    loc.nb_inliers = 0;
    FQ_LOG(fq::log::VERBOSE) << " [ Vezuzovizaze: Relocalization ] ";
    const double start = w::now();
    loc.tic("Re-Localization");
    const RelocalizationRow row{loc, start};

    if (loc.descriptors.size() < 50) {
        FQ_LOG(fq::log::VERBOSE) << "Not enought descriptors to try a relocalization";
        return false;
    }
    FQ_LOG(fq::log::DEBUG) << " Calling relocalization ";
    const std::vector<unsigned> kept = local_keyframes;
    const bool success = relocalization(loc, local);
    FQ_LOG(fq::log::DEBUG) << " End of calling relocalization " << w::now() - start << " s";
    FQ_LOG(fq::log::VERBOSE) << " [ Vezuzovizaze: relocalization ] "
                             << " success " << (success ? "true" : "false");
    if (success) {
        local_base = local;
        std::vector<unsigned> points(loc.i3ds.begin(), loc.i3ds.end());
        local_keyframes =
            keep_kfs(local_keyframes, get_kfs_from_i3ds(std::move(points), pose_graph, int(config.nb_opt_key_frames)));
    } else {
        local_keyframes = kept;
    }
    return success;
}

bool Vezuzovizaze::relocalization(ResultLoc& loc, LocalBase& local) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << "Vezuzovizaze::relocalization";
    loc.reloc_mode = 0;
    if (loc.descriptors.size() < config.min_inlier_to_be_re_localized) {
        FQ_LOG(fq::log::DEV) << "Nb features " << loc.descriptors.size() << " < config.min_inlier_to_be_re_localized";
        return false;
    }
    TicToc& timer = relocalization_timer();
    timer.tic();
    auto adopt = [&](ResultLoc& c, std::int32_t mode) {
        local.reloc_pose = c.pose;
        c.reloc_mode = mode;
        local.reloc_mode = mode;
        local.reloc_inliers = std::uint32_t(c.nb_inliers);
        loc = c;
    };

    ResultLoc c = loc;
    if (!local_keyframes.empty()) {
        FQ_LOG(fq::log::DEV) << "fast_relocalization with KFS: " << joined(local_keyframes, " ");
        local = solution.local2(local_keyframes, config);
        localize_without_prior(c, local);
        if (c.is_relocalized(config)) {
            FQ_LOG(fq::log::DEV) << " is relocalized with method 1 " << c.nb_inliers;
            adopt(c, 1);
            timer.toc_and_disp();
            return true;
        }
        FQ_LOG(fq::log::DEV) << " reloc 1 failed";
    }

    c = loc;
    if (config.cslam) {
        if (relocalization3(c, local, true)) {
            widen_single_local_keyframe();
            adopt(c, 3);
            timer.toc_and_disp();
            FQ_LOG(fq::log::DEV) << " relocalization2  " << true << " with " << local.local_map.p3ds.size()
                                 << " 3D points -> " << c.nb_inliers;
            return true;
        }
    }
    bool success = false;
    if (config.cslam && solution.poses.size() == solution.nb_fixed_poses) {
        FQ_LOG(fq::log::INFO) << " no new keyframes to test relocalization with current map ";
    } else {
        success = relocalization3(c, local, false);
        FQ_LOG(fq::log::DEV) << " relocalization3  " << success << " with " << local.local_map.p3ds.size()
                             << " 3D points -> " << c.nb_inliers;
    }
    if (!success) {
        timer.toc_and_disp();
        return false;
    }
    widen_single_local_keyframe();
    adopt(c, 4);
    return true;
}

bool Vezuzovizaze::relocalization3(ResultLoc& loc, LocalBase& local, bool reference) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << (reference ? "Vezuzovizaze::relocalization3: Using relocalization on reference map "
                                       : "Vezuzovizaze::relocalization3: Using relocalization on current map ");
    const double start = w::now();
    fq::descriptors::DescriptorsIndexManagerInterface* index =
        reference ? reference_keyframe_index.get() : keyframe_index.get();
    std::vector<std::uint32_t> candidates;
    if (index)
        for (const auto& [keyframe, score] : index->find_nearest_keyframes(frame_descriptors(loc), 5))
            candidates.push_back(keyframe);
    FQ_LOG(fq::log::DEBUG) << " KFS to try relocalization on : " << joined(candidates, ", ");

    std::uint64_t best = config.min_inlier_to_be_re_localized - 1;
    std::uint32_t kept = 0;
    ResultLoc best_result = loc;
    LocalBase best_local = local;
    std::set<std::uint32_t> tried;
    for (const std::uint32_t c : candidates) {
        if (!reference && config.cslam && c < solution.nb_fixed_poses) {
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
        ResultLoc t = loc;
        t.nb_inliers = 0;
        t.pose = solution.poses[c];
        const std::vector<std::uint32_t> neighbours = pose_graph.best_neighbours(c, 3);
        local = solution.local2(std::vector<unsigned>(neighbours.begin(), neighbours.end()), config);
        tried.insert(c);
        tried.insert(neighbours.begin(), neighbours.end());
        localize_without_prior(t, local);
        FQ_LOG(fq::log::DEV) << couleur.orange() << " reloc methode 2 with [" << c << "] -> " << "("
                             << joined(neighbours, ",") << ")" << " -> " << t.nb_inliers << " inliers "
                             << couleur.reset();
        if (t.nb_inliers > best) {
            FQ_LOG(fq::log::DEV) << " is relocalized with methode 2 with " << t.nb_inliers << " inliers ";
            best = t.nb_inliers;
            best_result = t;
            best_local = local;
            kept = c;
            if (best_result.is_relocalized(config) && best > 80) break;
        }
    }
    FQ_LOG(fq::log::DEV) << " TIME SPENT IN RELOC " << w::now() - start;
    if (!best_result.is_relocalized(config)) return false;
    local = std::move(best_local);
    loc = std::move(best_result);
    local_keyframes = {kept};
    return true;
}

bool Vezuzovizaze::relocalization_without_new_kf(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    if (loc.descriptors.empty()) return false;
    relocalization_without_new_kf_timer().tic();
    ResultLoc c = loc;
    localize_without_prior(c, solution.local2(local_keyframes, config));
    if (c.is_localized(config)) {
        loc = std::move(c);
        return true;
    }
    c = loc;
    if (relocalization3(c, local_base, false)) {
        loc = std::move(c);
        return true;
    }
    return false;
}

bool Vezuzovizaze::relocalization4(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> candidates;
    if (keyframe_index)
        for (const auto& [keyframe, score] : keyframe_index->find_nearest_keyframes(frame_descriptors(loc), 20))
            if (keyframe < solution.poses.size()) candidates.push_back(keyframe);
    auto attempt = [&](std::uint32_t b) {
        ResultLoc t = loc;
        const std::vector<std::uint32_t> neighbours = pose_graph.best_neighbours(b, 3);
        const LocalBase base = solution.local2(std::vector<unsigned>(neighbours.begin(), neighbours.end()), config);
        localize_without_prior(t, base);
        return std::make_pair(t, base.local_map.p3ds.size());
    };
    ResultLoc best = loc;
    best.nb_inliers = 0;
    std::uint64_t most = config.min_inlier_to_be_re_localized - 1;
    std::uint32_t kept = 0;
    const std::size_t first = std::min<std::size_t>(10, candidates.size());
    for (std::size_t i = 0; i < first; ++i) {
        auto [t, points] = attempt(candidates[i]);
        std::cout << "<10 : " << candidates[i] << " " << points << std::endl;
        if (t.nb_inliers > most) {
            most = t.nb_inliers;
            best = std::move(t);
            kept = candidates[i];
        }
    }
    if (!best.is_localized(config)) {
        for (std::size_t i = first; i < std::min<std::size_t>(20, candidates.size()); ++i) {
            auto [t, points] = attempt(candidates[i]);
            if (t.is_localized(config)) {
                best = std::move(t);
                kept = candidates[i];
                break;
            }
        }
    }
    if (!best.is_localized(config)) return false;
    loc = std::move(best);
    local_keyframes = {kept};
    return true;
}

bool Vezuzovizaze::fetch_loop_closure(ResultLoc& loc) {
    if (!config.enable_online_loop_closure || !loop_closure_manager) return false;
    const auto hooks = solution.get_cpy_cb();
    const bool fetched = loop_closure_manager->pop_result(solution, backup_solution, local_keyframes, loc.pose);
    solution.get_ref_cb() = hooks;
    if (!fetched) return false;
    solution.map_version.uuid = make_uuid();
    const std::size_t N = solution.poses.size();
    const auto submitted = loop_submit_times.find(std::int32_t(N) - 1);
    const double seconds = submitted == loop_submit_times.end() ? 0.0 : w::now() - submitted->second;
    FQ_LOG(fq::log::INFO) << "Vezuzovizaze-LP: Succeed to fetch new map " << short_uuid(solution.map_version.uuid)
                          << " from loop closure, loop-closure processing time: " << seconds << " sec";
    const double copy_start = w::now();
    backup_pose_graph = pose_graph;
    FQ_LOG(fq::log::DEBUG) << " Time to copy posegraph " << w::now() - copy_start;
    pose_graph.update(solution);
    std::vector<std::uint32_t> best;
    if (N > 0) best = pose_graph.best_neighbours(N - 1, config.nb_opt_key_frames);
    if (best.size() < 2 && N > 1) best = pose_graph.best_neighbours(N - 2, config.nb_opt_key_frames);
    if (best.size() < 2) best.clear();
    local_keyframes.assign(best.begin(), best.end());
    return true;
}

bool Vezuzovizaze::relocate_after_lc(ResultLoc& loc, std::string caller) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    const ResultLoc kept = loc;
    FQ_LOG(fq::log::INFO) << caller << ": fetched LC succeed ";
    bool success = false;
    if (local_keyframes.empty()) {
        FQ_LOG(fq::log::ERROR) << caller << "::LC relocalization not tried";
    } else {
        loc.nb_inliers = 0;
        success = relocalization_without_new_kf(loc);
    }
    if (!success) {
        FQ_LOG(fq::log::INFO) << caller << "::LC Failed to relocate after loop closure";
        loc = kept;
        pose_graph = backup_pose_graph;
        replace_map(backup_solution);
        return false;
    }
    FQ_LOG(fq::log::INFO) << caller << "::LC Succeed to relocate " << loc.pose.time
                          << " after loop closure using keyframes: " << joined(local_keyframes, " ");
    local_base = solution.local(loc.pose, local_keyframes, local_keyframes, config, true);
    ++adopted_loop_closures;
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
    std::vector<Solution> maps{other, solution};
    std::vector<fq::Transform_<double>> transforms;
    Solution merged = services.merge_maps(maps, other_result, result, false, transforms);
    if (merged.poses.empty()) return false;
    if (transforms.empty())
        FQ_LOG(fq::log::ERROR) << "RTS empty";
    else
        transform = transforms.front();
    replace_map(std::move(merged));
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    return true;
}
