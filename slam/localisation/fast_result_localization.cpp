/*
 * Localises a frame against a local map by alternating window matching with robust pose
 * refinement, and loads stored map points into a result. In fast_result_localization each matching
 * step yields a MiniBase, raw_compute_pose refines the result's pose on it, update_result picks
 * the inliers and store_inliers moves them into the result. The pose is carried in the result from
 * one step to the next, so their order matters. result_load stands apart and appends map ranges to
 * a result.
 */
#include "slam/localisation/fast_result_localization.h"

#include "slam/cameras/camera_pose.h"
#include "slam/cameras/camera_system.h"
#include "slam/features/points_matcher.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/localisation/local_map_matching.h"
#include "slam/localisation/pose_refinement_solvers.h"
#include "slam/localisation/ransac_compute_pose.h"
#include "slam/map/solution.h"

#include <stdexcept>
#include <string>
#include <utility>

// The four lists are replaced together so that they keep describing the same inliers; the
// set_aside count is not carried over.
void store_inliers(ResultLoc& result, PoseInliers&& inliers) {
    result.matched_p3ds = std::move(inliers.p3ds);
    result.i2ds = std::move(inliers.i2ds);
    result.inlier_ranges = std::move(inliers.ranges);
    result.i3ds = std::move(inliers.i3ds);
}

namespace {

// Shows the four statistics when the call ends, by return or by exception.
struct ShowRelocTimings {
    ~ShowRelocTimings() {
        for (const char* name : {kRelocMatchNoPredictionTimer, kRelocMatchTimer, kRelocPoseTimer, kRelocRansacTimer})
            fq::NamedTimings::global().get(name).disp();
    }
};

template <typename F>
auto timed(const char* name, F&& f) {
    fq::NamedLap lap(name);
    auto out = f();
    lap.stop();
    return out;
}

// As a row, the translation prints on a single log line.
Eigen::RowVector3d row(const w::PoseT& pose) { return pose.t.transpose(); }

void log_matches(int pass, int window, const LocalBase& base, const ResultLoc& result, const MiniBase& set) {
    FQ_LOG(fq::log::DEV) << "[" << pass << "] matchs : " << window << " " << window << " # "
                         << base.local_map.p3ds.size() << " and " << result.p2ds.size() << " -> " << set.p2ds.size();
}

void set_window(Config& config, int window) {
    config.loc_matcher.window_x = window;
    config.loc_matcher.window_y = window;
}

}  // namespace

PoseInliers update_result(const MiniBase& set, const fq::Transform_<double>& pose, double threshold) {
    // These checks keep the indexing below inside every list. An empty i3ds is allowed and means a
    // set without 3-D ids.
    const std::size_t n = set.p2ds.size();
    if (set.p3ds.size() != n || set.i2ds.size() != n || (!set.i3ds.empty() && set.i3ds.size() != n))
        throw std::out_of_range("update_result: unequal match lists");
    for (const w::Range& r : set.ranges)
        if (r.first > r.end || r.end > n) throw std::out_of_range("update_result: a range leaves the match lists");
    const bool ids = !set.i3ds.empty();
    const fq::Transform_<float> body = pose.cast<float>();
    const auto tau = static_cast<float>(threshold);
    PoseInliers out;
    for (const w::Range& r : set.ranges) {
        const fq::CameraPose_<float> camera = set.cameras.compose(body, r.camera);
        const auto range = w::add_range(0, r.camera, out.ranges, out.p3ds);
        for (std::size_t i = r.first; i < r.end; ++i) {
            const auto residual = camera.residual(set.p3ds[i], set.p2ds[i]);
            // The threshold applies to the squared error and is strict: with 8, a squared error of
            // 8 is rejected and 7.9 is kept.
            if (!residual.valid || !(residual.squared_error < tau)) continue;
            // Ids from kExtraPointIdBase upwards are counted, not returned. The residual test
            // comes first, so set_aside counts only points that fit the pose.
            if (ids && set.i3ds[i] >= kExtraPointIdBase) {
                ++out.set_aside;
                continue;
            }
            out.p3ds.push_back(set.p3ds[i]);
            out.i2ds.push_back(static_cast<std::uint32_t>(set.i2ds[i]));
            if (ids) out.i3ds.push_back(static_cast<std::uint32_t>(set.i3ds[i]));
        }
    }
    return out;
}

PoseInliers raw_compute_pose(const MiniBase& set, w::PoseT& pose, std::uint64_t max_iterations, double threshold,
                             double k) {
    check_mini_base(set, MiniBaseUse::Refinement);
    pose_refinement::LmaSolver solver(0.001, max_iterations, 0.9999, 1e-16);
    // The solver works on this block through &T, so T must stay alive and in place until solve
    // returns.
    pose_refinement::PoseBlock T = pose_to_transform<float>(pose);
    const auto tau = static_cast<float>(threshold);
    std::size_t kept = 0;
    for (const w::Range& r : set.ranges) {
        const fq::Camera_<float>& rig_camera = set.cameras.camera(r.camera);
        const fq::CameraPose_<float> camera = rig_camera.compose(T);
        for (std::size_t i = r.first; i < r.end; ++i) {
            // Observations are chosen once, at the starting pose; those rejected here take no part
            // in the solve.
            const auto residual = camera.residual(set.p3ds[i], set.p2ds[i]);
            if (!residual.valid || !(residual.squared_error < tau)) continue;
            // The residual gets the rig camera and not the composed one, because T changes during
            // the solve.
            solver.add(pose_refinement::ReprojectionRobust(static_cast<float>(k), rig_camera, set.p3ds[i], set.p2ds[i]),
                       &T);
            ++kept;
        }
    }
    // With nothing kept there is nothing to solve, but the pose is still written back below after
    // passing through single precision.
    if (kept > 0) solver.solve(pose_refinement::Ldlt{}, lma::default_callbacks_for_solver());
    pose.R = T.R.cast<double>();
    pose.t = T.t.cast<double>();
    // The whole set is judged again at the refined pose, so an observation left out of the solve
    // can become an inlier and one used in it can drop out.
    return update_result(set, pose, threshold);
}

void fast_result_localization(ResultLoc& result, const LocalBase& base, Config config, bool prior) {
    const ShowRelocTimings show;
    const std::uint64_t min_matches = config.min_inlier_to_be_re_localized;
    config.nb_ransac_iteration = 40;
    // Zero stands until the last statement, so each early return reports failure. The pose and the
    // inlier lists may have changed by then, so nb_inliers is what tells success.
    result.nb_inliers = 0;
    result.matched_p3ds.clear();
    result.i3ds.clear();
    result.i2ds.clear();
    result.inlier_ranges.clear();
    // The caller's threshold is kept for the final refinement; the passes before it use their own.
    const double saved_threshold = config.COMPUTE_POSE_THRESHOLD;
    config.COMPUTE_POSE_THRESHOLD = 8.0;
    const double k = prior ? 3.0 : 6.0;

    MiniBase set;
    // With a prior, passes 2 and 3 run. Without one, pass 1 runs alone and leaves the loop by its
    // break.
    int pass = prior ? 2 : 1;
    // set is captured by reference, so each call refines on the matches assigned last.
    auto refine = [&](double threshold, double factor) {
        store_inliers(result, timed(kRelocPoseTimer, [&] {
                  return raw_compute_pose(set, result.pose, config.nb_lm_iteration_compute_pose, threshold, factor);
              }));
    };
    for (;;) {
        // Integer division: a prior gives 50 / 2 = 25, then 50 / 3 = 16. Without one, a width of
        // 640 gives 320.
        const int window = prior ? 50 / pass : (config.width / 2) / pass;
        set_window(config, window);
        if (pass == 1)
            set = timed(kRelocMatchNoPredictionTimer, [&] { return match_loc_without_prediction(base, result, config); });
        else
            set = timed(kRelocMatchTimer, [&] { return match_loc(base, result, config); });
        log_matches(pass, window, base, result, set);
        if (set.p2ds.size() < min_matches) {
            FQ_LOG(fq::log::DEV) << " Not enought match to meet inlier requirement, exiting ! ";
            return;
        }
        if (pass == 1) {
            const unsigned n = timed(kRelocRansacTimer, [&] {
                return ransac_compute_pose(set, result.pose, config.nb_ransac_iteration, config.COMPUTE_POSE_THRESHOLD,
                                           50);
            });
            if (n < 10) {
                FQ_LOG(fq::log::DEV) << " RANSAC INLIERS " << n << ", EXITING ";
                return;
            }
            FQ_LOG(fq::log::DEV) << " RANSAC INLIERS " << n << ", CONTINUE... " << row(result.pose);
            // RANSAC has now supplied a pose, so matching is repeated with a window of 30 in place
            // of the wide one.
            set_window(config, 30);
            set = timed(kRelocMatchTimer, [&] { return match_loc(base, result, config); });
            refine(8.0, 6.0);
            FQ_LOG(fq::log::DEV) << " COMPUTE POSE 1: " << result.matched_p3ds.size() << " " << row(result.pose);
            break;
        }
        // Pass 2 refines with 8 and pass 3 with the tighter 4.
        config.COMPUTE_POSE_THRESHOLD = pass == 2 ? 8.0 : 4.0;
        refine(config.COMPUTE_POSE_THRESHOLD, k);
        FQ_LOG(fq::log::DEV) << " COMPUTE POSE  " << pass << " INLIERS: " << result.matched_p3ds.size() << " "
                             << row(result.pose);
        if (prior && result.matched_p3ds.size() < min_matches) {
            FQ_LOG(fq::log::DEV) << " --> " << prior << " " << "true";
            FQ_LOG(fq::log::DEV) << " With pose init failed, EXITING ";
            return;
        }
        if (++pass > 3) break;
    }

    FQ_LOG(fq::log::DEV) << " COMPUTE POSE 4 " << " INLIERS: " << result.matched_p3ds.size() << " " << row(result.pose);
    // The last round uses the caller's threshold again, with a window of 4 around the refined
    // pose.
    config.COMPUTE_POSE_THRESHOLD = saved_threshold;
    set_window(config, 4);
    set = timed(kRelocMatchTimer, [&] { return match_loc(base, result, config); });
    log_matches(prior ? 4 : 1, 4, base, result, set);
    refine(saved_threshold, k);
    FQ_LOG(fq::log::DEV) << " COMPUTE POSE 5 " << " INLIERS: " << result.matched_p3ds.size() << " " << row(result.pose);
    const std::uint64_t n = result.matched_p3ds.size();
    // The count must exceed min_matches: with a minimum of 30, 30 inliers give 0 and 31 give 31.
    result.nb_inliers = n > min_matches ? n : 0;
}

void result_load(ResultLoc& result, const Solution& map, std::uint64_t first, std::uint64_t end,
                 std::vector<std::uint64_t>* origins) {
    // An end past the last range is cut back to it, and a first at or beyond that loads nothing.
    const std::uint64_t last = std::min<std::uint64_t>(end, map.ranges.size());
    // All ranges are checked before the first is loaded, so a bad one throws with result and
    // origins untouched.
    for (std::uint64_t idx = first; idx < last; ++idx) {
        const w::Range& r = map.ranges[idx];
        if (r.first > r.end || r.end > map.p2ds.size() || r.end > map.descriptors.size() ||
            r.end > map.i2d_to_i3d.size())
            throw std::out_of_range("result_load: map range " + std::to_string(idx) + " [" + std::to_string(r.first) +
                                    ", " + std::to_string(r.end) + ") beyond the map's 2-D points");
    }
    for (std::uint64_t idx = first; idx < last; ++idx) {
        const w::Range& r = map.ranges[idx];
        const auto range = w::add_range(r.pose, r.camera, result.ranges, result.p2ds);
        for (const std::uint64_t j : w::by_row(map.p2ds, r.first, r.end)) {
            // j is the point's index in the map, so origins lets the caller trace each loaded
            // point back to it.
            if (origins) origins->push_back(j);
            result.p2ds.push_back(map.p2ds[j]);
            result.descriptors.push_back(map.descriptors[j]);
            // A point without a 3-D match still gets an entry, 0xFFFFFFFF, so that ids and pixels
            // are appended in step.
            result.i3ds.push_back(map.has_p3d(j) ? static_cast<std::uint32_t>(map.i3d_from_i2d(j)) : 0xFFFFFFFFu);
        }
    }
}
