#include "tests/support/euroc_mapping.h"

#include "slam/algo/simple_map.h"
#include "slam/geometry/projection.h"
#include "slam/localisation/localization.h"
#include "tests/support/euroc_extra_points.h"
#include "tests/support/euroc_rig.h"

#include <ctime>

namespace wq::test {

namespace {
// CPU seconds of the calling thread: the coordinator runs on it alone, so other load does not count.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}
}  // namespace

Config make_mapping_config(const std::shared_ptr<CalibrationXModel>& calibration) {
    return SimpleMap::make_config(calibration);
}

MappingFeed load_mapping_feed(const std::filesystem::path& mav0, std::size_t keep, bool clamp_to_truth) {
    MappingFeed feed;
    feed.truth = EurocGroundTruth::read(mav0);
    feed.config = make_mapping_config(read_euroc_rig(mav0).calibration());
    feed.config.enable_imu_fusion = false;
    feed.config.more_3d_points_size = 0;
    std::vector<ResultLoc> all = euroc_posed_frames(mav0, feed.truth, clamp_to_truth);
    for (std::size_t i = 0; i < all.size(); i += std::max<std::size_t>(keep, 1)) feed.frames.push_back(all[i]);
    return feed;
}

FeedReport feed(Vezuzovizaze& mapping, std::vector<ResultLoc> frames, const Config& config,
                std::size_t keyframe_every) {
    FeedReport report;
    LocalBase base;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ResultLoc& r = frames[i];
        r.config = config;
        const w::PoseT truth = r.pose;
        r.map_id = base.local_map.map_id;
        if (!base.local_map.p3ds.empty()) {
            match_and_compute_pose(base.local_map, r, config);
            r.pose = truth;
            r.nb_inliers = r.i3ds.size();
            r.map_initialized = 1;
        }
        if (i % keyframe_every == 0) {
            ResultLoc copy = r;
            const std::size_t before = mapping.get_solution().poses.size();
            const double start = thread_seconds();
            mapping.map(copy);
            const double seconds = thread_seconds() - start;
            report.map_seconds.push_back(seconds);
            report.mapping_seconds += seconds;
            ++report.offered;
            if (mapping.get_solution().poses.size() > before) ++report.accepted;
            r.map_id = copy.map_id;
        }
        const double start = thread_seconds();
        base = mapping.update_kfs(r);
        report.mapping_seconds += thread_seconds() - start;
    }
    return report;
}

std::vector<double> linked_errors(const Solution& map) {
    std::vector<double> errors;
    map.for_each_observation([&](const w::Observation& ob) {
        const Residual r = residual(map.camera_pose(*ob.pose, std::size_t(ob.camera_index)), *ob.p3d, *ob.p2d);
        errors.push_back(r.valid ? r.squared_error : 1e30);
    });
    return errors;
}

}  // namespace wq::test
