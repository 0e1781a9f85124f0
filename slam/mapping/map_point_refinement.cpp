/*
 * Refines map points and poses by minimising reprojection errors, at three scopes: single points
 * with every pose held, a covisibility window solved jointly, and the latest few keyframes after
 * their weak links were cut. Each function first collects its terms and then solves. The terms are
 * added with the addresses of the points and poses to refine, so results land directly in the
 * caller's containers, and these must not be resized between collecting and solving.
 */
#include "slam/mapping/map_point_refinement.h"

#include "slam/config/config.h"
#include "slam/frame/result.h"
#include "slam/geometry/projection.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/mapping/keyframe.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/vision_factors.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <set>
#include <utility>

namespace {

// Map point identifier → its own one-point problem; every term shares the point in the map.
using PointProblems = std::map<int, ba::PointSolver>;

}  // namespace

void refine_current_p3d(const ResultLoc& frame, Solution& map, const Config& config, const PoseGraph& graph,
                        std::vector<std::uint32_t> keyframes) {
    if (map.poses.empty()) return;
    // The size test keeps resize from lengthening a short list, which would append zeros and so
    // bring in keyframe 0. With a limit of 5, a list of 8 keeps its first five entries, so the
    // caller's order decides which keyframes count.
    if (keyframes.size() > config.nb_opt_key_frames) keyframes.resize(config.nb_opt_key_frames);

    // A set, because keyframes close to each other share neighbours; each neighbour must supply
    // its observations once, or its terms would weigh double.
    std::set<unsigned> window;
    for (std::uint32_t kf : keyframes)
        for (std::uint32_t neighbour : graph.best_neighbours(kf, 5)) window.insert(neighbour);

    PointProblems problems;
    map.for_each_inlier_in_id_keyframes(
        std::vector<unsigned>(window.begin(), window.end()), config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            // The solver settings apply only when this observation is the first of its point;
            // later ones find the existing problem and add a term to it.
            auto it = problems.try_emplace(o.i3d, 0.001, 1, 0.9999, 1e-16).first;
            it->second.add(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d), &map.p3ds[o.i3d]);
        },
        2);

    for (const w::Range& range : frame.inlier_ranges) {
        if (range.camera >= map.cameras.size()) continue;
        const Camera& camera = map.cameras.cameras[range.camera];
        // The range end is cut to the shorter of the two index lists, since both are read at k: a
        // range 10 to 40 with 35 point indices and 50 feature indices stops at 35.
        const std::size_t end = std::min<std::size_t>({range.end, frame.i3ds.size(), frame.i2ds.size()});
        for (std::size_t k = range.first; k < end; ++k) {
            const std::uint32_t i3d = frame.i3ds[k], i2d = frame.i2ds[k];
            if (i3d >= map.p3ds.size() || i2d >= frame.p2ds.size()) continue;
            // A point already met in the keyframe pass keeps the problem and settings created
            // there; only a point new to this pass gets the default ones. Swapping the two passes
            // would therefore change how points seen by both are solved.
            auto it = problems.try_emplace(int(i3d)).first;
            it->second.add(ReprojectionP3D_<0>(camera.ucm, frame.pose, camera.extrinsic(), frame.p2ds[i2d]),
                           &map.p3ds[i3d]);
        }
    }

    for (auto& [i3d, solver] : problems) {
        // A point seen by two keyframes and by the frame has three terms and is solved. One seen
        // by the frame alone has a single ray, which leaves its depth open, and keeps its
        // position.
        if (solver.nb_residuals() <= 2) continue;
        try {
            solver.solve(ba::Ldlt(), lma::default_callbacks_for_solver());
        } catch (...) {
            // Only this point's refinement is lost.
        }
    }
}

void refine_local_map(const ResultLoc&, Solution& map, const Config& config, const PoseGraph& graph,
                      std::vector<std::uint32_t> keyframes) {
    if (map.poses.empty()) return;
    VisionFactors factors;
    update_fc_vision_kfs(factors, map, graph, std::move(keyframes), config);
    ba::WholeMapSolver solver(0.001, config.nb_lm_iteration_incremental, 0.9999, 1e-16);
    factors.fill(solver);
    // Neither handler rethrows, so a caller learns of a failed solve from the log only. The second
    // one takes whatever is not derived from std::exception.
    try {
        solver.solve(ba::SchurLdlt(), lma::enable_verbose_output(std::cerr, false));
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::WARNING) << "Local map refinement failed: " << e.what();
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << "Local map refinement failed: singular point block";
    }
}

namespace {

// Squared reprojection error of a feature of keyframe k (2 px bound: 4 px²).
constexpr double kLinkBound = 4.0;

// Points into the keyframe list, its feature lists and the rig, so it is valid only while none of
// them is resized. Unlinking through `feature` changes the caller's keyframe itself.
struct WindowFeature {
    Keyframe* keyframe;
    const Camera* camera;
    KeyframeFeature* feature;
};

// Every inlier feature with a point of the window's keyframes, in keyframe and range order. A range
// that does not fit the rig or the list is skipped; a point index outside `points` is unlinked.
std::vector<WindowFeature> window_features(std::vector<Keyframe>& keyframes, std::size_t first,
                                           const MultiCameras& rig, std::size_t n_points) {
    std::vector<WindowFeature> out;
    for (std::size_t k = first; k < keyframes.size(); ++k) {
        Keyframe& kf = keyframes[k];
        for (const w::Range& range : kf.ranges) {
            if (range.camera >= rig.size() || range.first > range.end || range.end > kf.features.size()) continue;
            for (std::uint64_t i = range.first; i < range.end; ++i) {
                KeyframeFeature& f = kf.features[i];
                // Features without the inlier flag are passed over with their link intact: they
                // give no term and do not count as support for their point.
                if (f.i3d < 0 || !f.inlier) continue;
                if (static_cast<std::size_t>(f.i3d) >= n_points) {
                    f.i3d = -1;
                    continue;
                }
                out.push_back({&kf, &rig.cameras[range.camera], &f});
            }
        }
    }
    return out;
}

bool close_enough(const WindowFeature& w, const std::vector<Eigen::Vector3d>& points) {
    Eigen::Vector2d r;
    return residual(w.camera->compose(w.keyframe->pose), points[static_cast<std::size_t>(w.feature->i3d)],
                    w.feature->pixel, r) &&
           r.squaredNorm() < kLinkBound;
}

}  // namespace

void opt_lk_map(std::vector<Eigen::Vector3d>& points, std::vector<Keyframe>& keyframes, const MultiCameras& rig) {
    const std::size_t n = keyframes.size();
    if (n == 0) return;
    TicToc timer("PRE-OPT-KF");
    timer.tic();

    // With n = 8 the window starts at 3, keyframes 3 and 4 are held and 5 to 7 are refined.
    // Reprojection errors do not change when the whole scene is moved, turned or scaled together
    // with its cameras; holding two poses at distinct positions removes that freedom.
    const std::size_t first = n - std::min<std::size_t>(n, 5);
    // The first two keyframes of the window are held (the only one when n = 1).
    const std::size_t first_free = std::min(n, first + 2);

    std::vector<WindowFeature> features = window_features(keyframes, first, rig, points.size());
    std::vector<int> counts(points.size(), 0);
    // This pass must finish before the next one, because a point's support is known only once
    // every feature of the window was tested. Support counts features, so two features of one
    // keyframe on the same point count as two.
    for (WindowFeature& w : features) {
        if (close_enough(w, points))
            ++counts[static_cast<std::size_t>(w.feature->i3d)];
        else
            w.feature->i3d = -1;
    }
    for (WindowFeature& w : features)
        if (w.feature->i3d >= 0 && counts[static_cast<std::size_t>(w.feature->i3d)] <= 1) w.feature->i3d = -1;

    // The terms hold pointers to their pixels, kept here in single precision.
    std::vector<Eigen::Vector2f> pixels;
    // Reserving for every feature keeps emplace_back from reallocating; a reallocation would leave
    // the terms added so far with dangling pixel pointers.
    pixels.reserve(features.size());
    VisionFactors factors;
    for (WindowFeature& w : features) {
        if (w.feature->i3d < 0) continue;
        if (!close_enough(w, points)) {
            w.feature->i3d = -1;
            continue;
        }
        const Eigen::Vector2f& pixel = pixels.emplace_back(w.feature->pixel.cast<float>());
        Eigen::Vector3d* point = &points[static_cast<std::size_t>(w.feature->i3d)];
        // The position in the list follows from pointer subtraction, since `keyframe` points into
        // this very vector.
        const std::size_t k = static_cast<std::size_t>(w.keyframe - keyframes.data());
        if (k < first_free)
            factors.add(ReprojectionP3D_<0>(w.camera->ucm, w.keyframe->pose, *w.camera, pixel), point);
        else
            factors.add(ReprojectionPoseP3D<0>(w.camera->ucm, *w.camera, pixel), &w.keyframe->pose, point);
    }
    // The timer covers selection and term building, not the solve.
    timer.toc_and_disp();

    ba::WholeMapSolver solver(0.001, 5, 0.9999, 1e-16);
    factors.fill(solver);
    try {
        solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
    } catch (...) {
        // The blocks keep the last accepted values.
    }
}
