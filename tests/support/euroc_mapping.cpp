/*
 * Drives the mapping code with posed stereo frames and records what comes back, either straight
 * into the coordinator or through the module with a simulated device. Both loops are closed: each
 * frame is matched against the local map left by the frame before, so the frames must go in one by
 * one and in time order. The direct loop returns to the ground-truth pose after matching; the
 * device loop carries its own estimate along.
 */
#include "tests/support/euroc_mapping.h"

#include "slam/cameras/camera_system.h"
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
    // A keep of 0 counts as 1, so the index still advances; keep = 3 takes frames 0, 3, 6 and so
    // on.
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
        // The matcher works on r in place, so the ground truth is saved first and put back
        // afterwards; the matches left in i3ds stay and give the inlier count.
        const w::PoseT truth = r.pose;
        r.map_id = base.local_map.map_id;
        if (!base.local_map.p3ds.empty()) {
            match_and_compute_pose(base.local_map, r, config);
            r.pose = truth;
            r.nb_inliers = r.i3ds.size();
            r.map_initialized = 1;
        }
        // Frame 0 is offered too. keyframe_every is a divisor and must be at least 1. map gets a
        // copy, from which only the map id is taken back.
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

MixedModeRun run_mixed_mode(MapModule& module, const std::vector<ResultLoc>& frames, const Config& config) {
    MixedModeRun run;
    // The device sends its rig with every result.
    const fq::MultiCameras_<float> rig = create_camera_system<float>(config.fisheyes_calibration);
    w::PoseT device;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ResultLoc r = frames[i];
        r.config = config;
        r.cameras = rig;
        const w::PoseT truth = r.pose;
        if (i == 0) {
            const Eigen::Matrix3d turn =
                Eigen::AngleAxisd(0.5 * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
            // Without a correction from matching or the module, this start gives a first position
            // error of 0.02.
            device = w::PoseT(fq::Transform_<double>(truth.R * turn, truth.t + Eigen::Vector3d(0.02, 0, 0)),
                              truth.time);
        }
        r.pose = w::PoseT(device, truth.time);
        r.i3ds.clear();
        r.i2ds.clear();
        r.inlier_ranges.clear();
        r.matched_p3ds.clear();
        r.nb_inliers = 0;
        r.map_initialized = 0;
        // Copied before update_map, which may replace the module's local map: the matches and the
        // link fields echoed below then belong to the same map.
        LocalBase base = module.local_base;
        bool localised = false;
        if (!base.local_map.p3ds.empty()) {
            match_and_compute_pose(base.local_map, r, config);
            r.nb_inliers = r.i3ds.size();
            r.map_initialized = 1;
            localised = r.localized(config);
            r.link_id = localised ? 3 : 4;
            // On failure the device keeps its last pose, from which the next frame starts.
            if (localised) device = w::PoseT(r.pose, truth.time);
        } else {
            r.link_id = 0;
        }
        r.link_seq = base.local_map.link_seq;
        r.link_handle = base.local_map.link_handle;
        run.sent.push_back(r);
        module.update_map(r);
        run.published.push_back(module.local_base.link_id);
        run.local_points.push_back(module.local_base.local_map.p3ds.size());
        // Done before the error is taken, so a relocated pose counts for this very frame.
        if (module.local_base.link_id == 5) device = w::PoseT(module.local_base.reloc_pose, truth.time);
        run.position_errors.push_back((device.t - truth.t).norm());
        run.localised.push_back(localised);
    }
    return run;
}

std::vector<double> linked_errors(const Solution& map) {
    std::vector<double> errors;
    map.for_each_observation([&](const w::Observation& ob) {
        const Residual r = residual(map.camera_pose(*ob.pose, std::size_t(ob.camera_index)), *ob.p3d, *ob.p2d);
        // An invalid residual enters as 1e30 instead of being dropped, so there is one entry per
        // observation and a bad one stands out in a maximum.
        errors.push_back(r.valid ? r.squared_error : 1e30);
    });
    return errors;
}

}  // namespace wq::test
