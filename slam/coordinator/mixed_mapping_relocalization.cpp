// The mixed-mode coordinator's relocalisation (local keyframes, then vocabulary candidates), its
// keyframe added while lost, its loop-closure adoption and the shared (reference) map.
#include "slam/coordinator/mixed_mapping.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/mapping/incremental_optimization.h"
#include "slam/config/rotation_stats.h"
#include "slam/geometry/frames.h"
#include "slam/impl/misc/clock.h"
#include "slam/impl/misc/couleur.h"
#include "slam/impl/misc/logger.h"
#include "slam/map/shared_map.h"
#include "slam/loop/loop_logs.h"

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

namespace {

using fq::descriptors::frame_descriptors;

std::string ranges_text(const std::vector<w::Range>& ranges) {
    std::ostringstream os;
    for (const w::Range& r : ranges) os << "[" << r.camera << ": " << r.first << "," << r.end << "] ";
    return os.str();
}

}  // namespace

bool Mapping::add_keyframe_while_lost_for_reloc(ResultLoc& loc, LocalBase& local) {
    ResultLoc source = loc;
    if (!try_to_add_keyframe_while_lost(loc, source)) {
        local_keyframes.clear();
        return false;
    }
    loc.reloc_mode = 5;
    local_keyframes = {unsigned(solution.poses.size() - 1)};
    local = solution.local(local_keyframes, config);
    last_reloc_pose = solution.poses.back();
    return true;
}

bool Mapping::call_reloc(ResultLoc& loc, LocalBase& local) {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::VERBOSE) << " [ Mapping: Relocalization ] ";
    const double start = w::now();
    loc.tic("Re-Localization");
    const RelocalizationRow row{loc, start};

    if (loc.descriptors.size() < 50) {
        FQ_LOG(fq::log::VERBOSE) << "Not enought descriptors to try a relocalization";
        return false;
    }
    bool may_add_keyframe = false;
    if (!solution.poses.empty() && config.app_robot &&
        loc.descriptors.size() > 5 * std::size_t(config.min_inlier_to_be_localized)) {
        const w::PoseT& newest = solution.poses.back();
        may_add_keyframe = w::geodesic_distance(newest, loc.pose) > 0.25 ||
                           distance3D(newest, loc.pose) > config.max_distance_between_keyframe;
    }
    if (solution.poses.empty()) {
        FQ_LOG(fq::log::VERBOSE) << " [ Mapping: try_to_add_key_frame with empty map ] ";
        return add_keyframe_while_lost_for_reloc(loc, local);
    }
    const bool success = config.app_robot ? false : relocalization(loc, local);
    FQ_LOG(fq::log::VERBOSE) << " [ Mapping: relocalization ] " << reloc_attempts << " success "
                             << (success ? "true" : "false");
    if (success) {
        last_reloc_pose = loc.pose;
        local_base = local;
        local_base.reloc_pose = last_reloc_pose;
        local.reloc_pose = last_reloc_pose;
        std::vector<unsigned> points(loc.i3ds.begin(), loc.i3ds.end());
        local_keyframes =
            keep_kfs(local_keyframes, get_kfs_from_i3ds(std::move(points), pose_graph, int(config.nb_opt_key_frames)));
        return true;
    }
    if (may_add_keyframe) {
        FQ_LOG(fq::log::VERBOSE) << couleur.bold() << couleur.red() << " RELOC FAILED, ADDING KEYFRAME WHILE LOST "
                                 << couleur.reset() << solution.poses.size();
        return add_keyframe_while_lost_for_reloc(loc, local);
    }
    return false;
}

bool Mapping::relocalization(ResultLoc& loc, LocalBase& local) {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << "Mapping::relocalization";
    loc.reloc_mode = 0;
    if (loc.descriptors.size() < config.min_inlier_to_be_re_localized) {
        FQ_LOG(fq::log::DEV) << "Nb features " << loc.descriptors.size() << " < config.min_inlier_to_be_re_localized";
        return false;
    }
    ++reloc_attempts;
    TicToc& timer = relocalization_timer();
    timer.tic();
    auto adopt = [&](ResultLoc& c, std::int32_t mode) {
        local.reloc_pose = c.pose;
        c.reloc_mode = mode;
        local.reloc_mode = mode;
        loc = c;
    };
    if (!local_keyframes.empty()) {
        ResultLoc c = loc;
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
    if (config.cslam) {
        ResultLoc c = loc;
        if (relocalization3(c, local, true)) {
            widen_single_local_keyframe();
            adopt(c, 3);
            FQ_LOG(fq::log::DEV) << 1220 << " relocalization2  " << true << " with " << local.local_map.p3ds.size()
                                 << " 3D points -> " << c.nb_inliers;
            timer.toc_and_disp();
            return true;
        }
    }
    ResultLoc c = loc;
    const bool found = relocalization3(c, local, false);
    FQ_LOG(fq::log::DEV) << 1226 << " relocalization3  " << found << " with " << local.local_map.p3ds.size()
                         << " 3D points -> " << c.nb_inliers;
    timer.toc_and_disp();
    if (found) {
        widen_single_local_keyframe();
        adopt(c, 4);
        return true;
    }
    if (reloc_attempts > 30) reloc_attempts = 0;
    return false;
}

bool Mapping::relocalization3(ResultLoc& loc, LocalBase& local, bool on_reference) {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << "Mapping::relocalization3";
    fq::descriptors::DescriptorsIndexManagerInterface* index =
        on_reference ? reference_keyframe_index.get() : keyframe_index.get();
    std::vector<std::uint32_t> candidates;
    if (index)
        for (const auto& [keyframe, score] : index->find_nearest_keyframes(frame_descriptors(loc), 20))
            candidates.push_back(keyframe);

    std::uint64_t best = 0;
    bool found = false;
    std::uint32_t kept = 0;
    ResultLoc best_result;
    LocalBase best_local;
    for (const std::uint32_t c : candidates) {
        // The index may still hold keyframes of a map replaced since it was fed.
        if (c >= solution.poses.size()) {
            FQ_LOG(fq::log::DEV) << " kf " << c << " not in the map (" << solution.poses.size() << "), skip ";
            continue;
        }
        ResultLoc t = loc;
        const std::vector<std::uint32_t> neighbours = pose_graph.best_neighbours(c, 3);
        local = solution.local2(std::vector<unsigned>(neighbours.begin(), neighbours.end()), config);
        localize_without_prior(t, local);
        FQ_LOG(fq::log::DEV) << 1501 << " reloc methode 2 with [" << c << "] -> " << "(" << joined(neighbours, ",")
                             << ")" << " -> " << t.nb_inliers << " inliers ";
        if (t.nb_inliers > best) {
            FQ_LOG(fq::log::DEV) << " is relocalized with methode 2 with " << t.nb_inliers << " inliers ";
            best = t.nb_inliers;
            best_result = t;
            best_local = local;
            kept = c;
            found = true;
            if (best_result.is_relocalized(config) && best > 80) break;
        }
    }
    if (!found || !best_result.is_relocalized(config)) return false;
    // The local map handed back is the best candidate's, consistent with the result.
    local = std::move(best_local);
    loc = std::move(best_result);
    local_keyframes = {kept};
    return true;
}

bool Mapping::relocalization_without_new_kf(ResultLoc& loc) {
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
    c = loc;
    const bool found = relocalization3(c, local_base, false);
    if (found) loc = std::move(c);
    timer.toc_and_disp();
    return found;
}

bool Mapping::relocalization4(ResultLoc& loc) {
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
        return t;
    };
    ResultLoc best = loc;
    best.nb_inliers = 0;
    bool any = false;
    std::uint32_t kept = 0;
    const std::size_t first = std::min<std::size_t>(10, candidates.size());
    for (std::size_t i = 0; i < first; ++i) {
        ResultLoc t = attempt(candidates[i]);
        std::cout << "<10 : " << candidates[i] << " " << t.matched_p3ds.size() << std::endl;
        if (!any || t.nb_inliers > best.nb_inliers) {
            best = std::move(t);
            kept = candidates[i];
            any = true;
        }
    }
    if (!best.localized(config)) {
        for (std::size_t i = first; i < std::min<std::size_t>(20, candidates.size()); ++i) {
            ResultLoc t = attempt(candidates[i]);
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

bool Mapping::fetch_loop_closure(ResultLoc& loc) {
    if (!config.enable_online_loop_closure || !loop_closure_manager) return false;
    try {
        const auto hooks = solution.get_cpy_cb();
        const bool fetched = loop_closure_manager->pop_result(solution, backup_solution, local_keyframes, loc.pose);
        solution.get_ref_cb() = hooks;
        if (!fetched) return false;
    } catch (const std::exception&) {
        FQ_LOG(fq::log::ERROR) << "Exception when poping loop closure result";
        return false;
    }
    ++adopted_loop_closures;
    const std::size_t N = solution.poses.size();
    const auto submitted = loop_submit_times.find(std::int32_t(N) - 1);
    const double seconds = submitted == loop_submit_times.end() ? 0.0 : w::now() - submitted->second;
    FQ_LOG(fq::log::DEV) << "LP-Mapping Succeed to fetch new map from loop closure, loop-closure processing time: "
                         << seconds << " sec";
    pose_graph.update(solution);
    std::vector<std::uint32_t> best;
    if (N > 0) best = pose_graph.best_neighbours(N - 1, config.nb_opt_key_frames);
    if (best.size() < 2 && N > 1) best = pose_graph.best_neighbours(N - 2, config.nb_opt_key_frames);
    if (best.size() < 2) best.clear();
    local_keyframes.assign(best.begin(), best.end());
    return true;
}

void Mapping::set_cslam_solution(const Solution& received) {
    std::lock_guard lock(mutex);
    replace_map(make_shared_map(received, config));
    solution.assign_calibration(config);
    FQ_LOG(fq::log::DEV) << "Set CSLAM SOLUTION with " << solution.poses.size() << " keyframes ";
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    solution.nb_fixed_p3ds = solution.p3ds.size();
    solution.nb_fixed_poses = solution.poses.size();
    for (std::size_t k = 0; k < solution.poses.size(); ++k) solution.fixed_poses.insert(std::int32_t(k));
    reloc_attempts = 20;
}

void Mapping::process_share_map(const LocalBase& local, ResultLoc& shared) {
    std::cout << couleur.bold() << " PROCESSING SHARE MAP " << shared.nb_inliers << " ranges : "
              << ranges_text(shared.ranges) << couleur.reset() << std::endl;
    std::cout << " FROM HMD " << ranges_text(shared.inlier_ranges) << std::endl;
    // Match positions are checked against the point list: the shared result comes from elsewhere.
    auto table = [&](bool by_feature) {
        std::map<std::uint64_t, Eigen::Vector3f> t;
        for (const w::Range& r : shared.inlier_ranges)
            for (std::uint64_t j = r.first; j < r.end && j < shared.matched_p3ds.size(); ++j) {
                if (!by_feature)
                    t[j] = shared.matched_p3ds[j];
                else if (j < shared.i2ds.size())
                    t[shared.i2ds[j]] = shared.matched_p3ds[j];
            }
        return t;
    };
    const std::map<std::uint64_t, Eigen::Vector3f> A = table(false);
    if (services.fast_result_localization)
        services.fast_result_localization(shared, local, config, true);
    else
        shared.nb_inliers = 0;
    std::map<std::uint64_t, Eigen::Vector3f> B;
    if (shared.is_relocalized(config)) {
        std::cout << couleur.red() << " LOCALIZATION OF SHARED MAP : " << " " << shared.nb_inliers << couleur.reset()
                  << std::endl;
        std::cout << " FROM CONTROLLER " << ranges_text(shared.inlier_ranges) << std::endl;
        B = table(true);
    } else {
        std::cout << couleur.red() << " LOCALIZATION OF SHARED MAP FAILED " << std::endl;
    }
    for (const auto& [k, b] : B) {
        const auto a = A.find(k);
        if (a == A.end()) continue;
        std::cout << k << " " << k << " -> " << b.transpose() << " " << a->second.transpose() << "; diff "
                  << (b - a->second).norm() << std::endl;
    }
}

double check_similarity(const std::set<std::uint64_t>& a, const std::set<std::uint64_t>& b) {
    std::size_t shared = 0;
    for (std::uint64_t v : b) shared += a.count(v);
    return double(shared) / double(b.size());
}
