/*
 * Runs the SLAM front end over a recording and, after each frame, gives a separate plane detector
 * the local-map points whose ids are new to it, keeping the batches and the planes the run itself
 * publishes last.
 */
#include "tests/support/planes_slam_run.h"

#include "slam/frame/local_base.h"
#include "slam/frontend/front_end.h"

#include <set>

namespace wq::test {

PlanesSlamRun run_with_planes(const std::filesystem::path& mav0) {
    PlanesSlamRun run;
    Config config = euroc_session_config(read_euroc_rig(mav0), true);
    // Mapping on the frames' pace keeps the run independent of the threads' speed.
    config.parallel_mapping = false;
    fq::Algo3 algo(config);
    std::set<std::uint64_t> fed;
    auto after_frame = [&] {
        const LocalMap& local = algo.get_local_base().local_map;
        w::PlanePoints3d batch;
        const std::size_t n = std::min(local.p3ds.size(), local.i3ds.size());
        // The insert reports true only for a new id, so a point is fed once, at the position it
        // had then; later changes to that position are not fed.
        for (std::size_t k = 0; k < n; ++k)
            if (fed.insert(local.i3ds[k]).second) batch.push_back(local.p3ds[k].cast<double>());
        if (batch.empty()) return;
        run.detector.update_horizontal_planes(batch);
        // The move empties the batch, so it has to follow the detector's update.
        run.batches.push_back(std::move(batch));
    };
    auto on_planes = [&run](const std::map<std::uint64_t, w::PlanarSurface>& planes) {
        run.published = planes;
        ++run.publications;
    };
    run.report = run_front_end(mav0, config, algo, after_frame, [&algo] { algo.wait_for_mapping(); }, on_planes);
    for (const auto& p : run.report.map.p3ds) run.map_points.push_back(p);
    return run;
}

}  // namespace wq::test
