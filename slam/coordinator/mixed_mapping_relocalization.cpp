// The mixed-mode coordinator's relocalisation entry with its keyframe added while lost, and the
// processing of a shared result.
#include "slam/coordinator/mixed_mapping.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/core/rotation_stats.h"
#include "slam/geometry/frames.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"

#include <iostream>
#include <map>
#include <sstream>

namespace {

// Camera 1 with features 0 to 119 prints as "[1: 0,120] "; the end is exclusive.
std::string ranges_text(const std::vector<w::Range>& ranges) {
    std::ostringstream os;
    for (const w::Range& r : ranges) os << "[" << r.camera << ": " << r.first << "," << r.end << "] ";
    return os.str();
}

}  // namespace

// Precondition: the caller holds the mutex. On success the new keyframe is the last pose, so with
// 8 poses local_keyframes becomes {7} and the local map is built from that keyframe alone.
bool Mapping::add_keyframe_while_lost_for_reloc(ResultLoc& loc, LocalBase& local) {
    ResultLoc source = loc;
    if (!try_to_add_keyframe_while_lost(loc, source)) {
        // An empty list also makes the loop-closure steps of map() and answer_after_loop_closure
        // skip their relocalisation.
        local_keyframes.clear();
        return false;
    }
    loc.reloc_mode = 5;
    local_keyframes = {unsigned(solution.poses.size() - 1)};
    local = solution.local(local_keyframes, config);
    last_reloc_pose = solution.poses.back();
    return true;
}

// Tries in order: a first keyframe if the map is empty, a search on the map, then a keyframe added
// while lost. Returns true if one of them gave the caller a local map; too few descriptors end the
// call before any of them.
bool Mapping::call_reloc(ResultLoc& loc, LocalBase& local) {
    std::lock_guard lock(mutex);
    const RelocalizationOpening opening = open_relocalization(loc, "Mapping");
    if (!opening.enough_descriptors) return false;
    bool may_add_keyframe = false;
    // Only app_robot may add a keyframe while lost, and only from a rich frame that has moved away
    // from the newest keyframe. With min_inlier_to_be_localized at 30 the frame needs at least 151
    // descriptors. Either enough rotation or enough distance will do.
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
    // With app_robot the search is not run, so the outcome rests on may_add_keyframe alone;
    // without it a failed search ends in false.
    const bool success = config.app_robot ? false : relocalization(loc, local);
    FQ_LOG(fq::log::VERBOSE) << " [ Mapping: relocalization ] " << reloc_attempts << " success "
                             << (success ? "true" : "false");
    if (success) {
        last_reloc_pose = loc.pose;
        // The coordinator keeps its own copy of the answer, so the pose has to be written into
        // both local_base and the caller's local.
        local_base = local;
        local_base.reloc_pose = last_reloc_pose;
        local.reloc_pose = last_reloc_pose;
        keep_keyframes_of_inliers(loc);
        return true;
    }
    if (may_add_keyframe) {
        FQ_LOG(fq::log::VERBOSE) << couleur.bold() << couleur.red() << " RELOC FAILED, ADDING KEYFRAME WHILE LOST "
                                 << couleur.reset() << solution.poses.size();
        return add_keyframe_while_lost_for_reloc(loc, local);
    }
    return false;
}

// Diagnostic output: it compares the 3-D points the result arrived with against those found by
// localising it on local. The result is changed by this, the map is not.
void Mapping::process_share_map(const LocalBase& local, ResultLoc& shared) {
    std::cout << couleur.bold() << " PROCESSING SHARE MAP " << shared.nb_inliers << " ranges : "
              << ranges_text(shared.ranges) << couleur.reset() << std::endl;
    std::cout << " FROM HMD " << ranges_text(shared.inlier_ranges) << std::endl;
    // Match positions are checked against the point list: the shared result comes from elsewhere.
    auto table = [&](bool by_feature) {
        // Match 3 of feature 17 is stored under key 3, or under key 17 when by_feature is set. If
        // several matches share a feature, the last one stays.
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
    // Must be taken before the localisation, which gets shared by reference and can replace its
    // matches.
    const std::map<std::uint64_t, Eigen::Vector3f> A = table(false);
    if (services.fast_result_localization)
        services.fast_result_localization(shared, local, config, true);
    else
        shared.nb_inliers = 0;
    // Stays empty when the localisation fails, so the comparison loop below then prints nothing.
    std::map<std::uint64_t, Eigen::Vector3f> B;
    if (shared.is_relocalized(config)) {
        std::cout << couleur.red() << " LOCALIZATION OF SHARED MAP : " << " " << shared.nb_inliers << couleur.reset()
                  << std::endl;
        std::cout << " FROM CONTROLLER " << ranges_text(shared.inlier_ranges) << std::endl;
        B = table(true);
    } else {
        std::cout << couleur.red() << " LOCALIZATION OF SHARED MAP FAILED " << std::endl;
    }
    // Keys found in one table only are passed over; diff is the straight-line distance between the
    // two points.
    for (const auto& [k, b] : B) {
        const auto a = A.find(k);
        if (a == A.end()) continue;
        std::cout << k << " " << k << " -> " << b.transpose() << " " << a->second.transpose() << "; diff "
                  << (b - a->second).norm() << std::endl;
    }
}
