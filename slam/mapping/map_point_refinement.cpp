#include "slam/mapping/map_point_refinement.h"

#include "slam/config/config.h"
#include "slam/frame/result.h"
#include "slam/impl/misc/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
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
    if (keyframes.size() > config.nb_opt_key_frames) keyframes.resize(config.nb_opt_key_frames);

    std::set<unsigned> window;
    for (std::uint32_t kf : keyframes)
        for (std::uint32_t neighbour : graph.best_neighbours(kf, 5)) window.insert(neighbour);

    PointProblems problems;
    map.for_each_inlier_in_id_keyframes(
        std::vector<unsigned>(window.begin(), window.end()), config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            auto it = problems.try_emplace(o.i3d, 0.001, 1, 0.9999, 1e-16).first;
            it->second.add(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d), &map.p3ds[o.i3d]);
        },
        2);

    for (const w::Range& range : frame.inlier_ranges) {
        if (range.camera >= map.cameras.size()) continue;
        const Camera& camera = map.cameras.cameras[range.camera];
        const std::size_t end = std::min<std::size_t>({range.end, frame.i3ds.size(), frame.i2ds.size()});
        for (std::size_t k = range.first; k < end; ++k) {
            const std::uint32_t i3d = frame.i3ds[k], i2d = frame.i2ds[k];
            if (i3d >= map.p3ds.size() || i2d >= frame.p2ds.size()) continue;
            auto it = problems.try_emplace(int(i3d)).first;
            it->second.add(ReprojectionP3D_<0>(camera.ucm, frame.pose, camera.extrinsic(), frame.p2ds[i2d]),
                           &map.p3ds[i3d]);
        }
    }

    for (auto& [i3d, solver] : problems) {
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
    try {
        solver.solve(ba::SchurLdlt(), lma::enable_verbose_output(std::cerr, false));
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::WARNING) << "Local map refinement failed: " << e.what();
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << "Local map refinement failed: singular point block";
    }
}
