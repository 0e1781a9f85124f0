#include "slam/coordinator/mixed_mapping.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/mapping/incremental_optimization.h"
#include "slam/mapping/map_point_refinement.h"
#include "slam/mapping/r3d.h"
#include "slam/frame/timing_table.h"
#include "slam/impl/misc/clock.h"
#include "slam/impl/misc/couleur.h"
#include "slam/impl/misc/logger.h"
#include "slam/map/patches_index.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

using fq::descriptors::frame_descriptors;

}  // namespace

std::vector<unsigned> to_vector(const std::set<int>& values) {
    return std::vector<unsigned>(values.begin(), values.end());
}

std::atomic<bool>& is_viewer_paused() {
    static std::atomic<bool> paused{false};
    return paused;
}

Mapping::Mapping(Config config_, MappingServices services_)
    : CoordinatorBase(std::move(config_), std::move(services_), "Mapping") {
    update_more_tag = 678;
}

Mapping::~Mapping() = default;

void Mapping::map(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    if (loc.is_localized_on_map(config)) reloc_attempts = 0;
    if (!loc.map_initialized && !solution.poses.empty()) {
        FQ_LOG(fq::log::DEV) << " SKIP MAPPING BECAUSE THE MAP IS ALREADY INITIALIZED ";
        return;
    }
    if (loc.lock_map_update)
        loc.lock_map_update();
    else if (config.parallel_mapping)
        FQ_LOG(fq::log::WARNING) << " Parallel mapping enabled whereas the map is not protected ";
    const UnlockOnExit unlock{loc};
    last_reloc_pose = w::PoseT();
    if (fetch_loop_closure(loc)) {
        if (!local_keyframes.empty() && relocalization_without_new_kf(loc)) {
            local_base = solution.local(local_keyframes, config);
            ++jump_count;
            local_base.jump_count = std::uint32_t(jump_count);
            local_base.reloc_pose = loc.pose;
        } else {
            FQ_LOG(fq::log::DEV) << couleur.red() << "could not relocate after loop closure update ... \n"
                                 << couleur.reset();
            loc.nb_inliers = 0;
        }
    }
    if (loc.is_localized_on_map(config) || loc.descriptors.size() < 50) reloc_attempts = 0;
    FQ_LOG(fq::log::DEV) << couleur.bold() << couleur.orange() << " [Mapping: Add Keyframe] " << couleur.reset();
    loc.tic("FullMapping");
    try_to_add_key_frame(loc, true, false);
    refine_count = 1;
    loc.toc("FullMapping");
    if (loc.timings) loc.timings->set("OptimizeMap", optimize_timer);
}

void Mapping::try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt) {
    std::lock_guard lock(mutex);
    loc.tic("R3D");
    Config copy = config;
    copy.enable_opt_inc = opt_inc;
    copy.enable_map_opt = map_opt;
    const std::size_t before = solution.poses.size();
    local_keyframes = R3D(solution, loc, copy, pose_graph, overlaps, services);
    update_other_stuff(loc, before);
    loc.toc("R3D");
}

void Mapping::update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) {
    std::lock_guard lock(mutex);
    push_fisheyes(config, surface_reconstruction.get(), solution, loc);
    if (solution.poses.size() != keyframes_before + 1) return;
    const fq::descriptors::KeyframeDescriptors descriptors = frame_descriptors(loc);
    // Tags come with the map objects; the flag and the images are already checked here.
    if (config.enable_tags) {
        if (loc.frames.frames.empty()) {
            std::cout << " enable tag " << config.enable_tags << std::endl;
            std::cout << " frames " << loc.frames.frames.size() << std::endl;
        } else if (loc.frames.frames[0].image.data == nullptr) {
            FQ_LOG(fq::log::ERROR) << "Tag detection enable but images not provided";
        }
    }
    if (keyframe_index) keyframe_index->submit_keyframe_descriptors(descriptors, loc);
    if (config.enable_online_loop_closure && loop_closure_manager) {
        const auto keyframe = static_cast<std::int32_t>(keyframes_before);
        loop_submit_times[keyframe] = w::now();
        loop_closure_manager->submit_loop_closure({{std::uint32_t(keyframe), loc}});
    }
}

void Mapping::update_map() {
    std::lock_guard lock(mutex);
    optimize_timer.tic();
    incremental_optimization(solution, pose_graph, objects, config, optimization_enabled, services);
    optimize_timer.toc();
}

LocalBase Mapping::update_kfs(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << " update_kfs " << loc.pose.time;
    if (loc.localized(config)) {
        reloc_attempts = 0;
        push_fisheyes(config, surface_reconstruction.get(), solution, loc);
    }
    if (loc.jump_count < jump_count) {
        FQ_LOG(fq::log::DEV) << " LP : FORCING loc to use local base from OLP ";
        return local_base;
    }
    bool done = false;
    if (config.enable_online_loop_closure && fetch_loop_closure(loc)) {
        if (!local_keyframes.empty() && relocalization_without_new_kf(loc)) {
            FQ_LOG(fq::log::DEV) << "LP-Mapping Succeed to relocate after loop closure using keyframes: "
                                 << joined(local_keyframes, " ");
            local_base = solution.local(local_keyframes, config);
            ++jump_count;
            local_base.jump_count = std::uint32_t(jump_count);
            local_base.reloc_pose = loc.pose;
            FQ_LOG(fq::log::DEV) << " LP : INCREMENT JUMP COUNT to " << jump_count;
        } else {
            FQ_LOG(fq::log::DEV) << "LP-Mapping Failed to relocate after loop closure";
        }
        done = true;
    }
    if (!done && config.enable_loop_detection && loop_detector &&
        loop_detector->pop_result(loop_detection_result, config.live) && adopt_loop_detection(loc)) {
        FQ_LOG(fq::log::DEV) << " CSLAM loop detection succeed to relocate ";
        done = true;
    }
    if (!done && loc.i3ds.empty()) {
        local_base = solution.local(local_keyframes, config);
        if (config.more_3d_points_size != 0 && loc.map_initialized && loc.p2ds.size() != solution.p2ds.size())
            update_more_points(overlaps, solution, config, local_base, loc, 608);
        done = true;
    }
    if (!done) {
        loc.tic("GetLocalKF");
        near_keyframes = get_near_keyframes(loc, solution, pose_graph, 1000);
        std::vector<unsigned> nearest = near_keyframes;
        if (nearest.size() > config.nb_opt_key_frames) nearest.resize(config.nb_opt_key_frames);
        local_keyframes = keep_kfs(local_keyframes, nearest);
        if (near_keyframes.size() < local_keyframes.size()) near_keyframes = local_keyframes;
        if (solution.poses.size() > 1) draw_nearby_keyframe(random_engine, solution, loc, local_keyframes);
        loc.toc("GetLocalKF");

        if ((!config.live || loc.imu_last.gyro.norm() < 3.0) && config.use_refine_p3d) {
            const std::uint64_t c = refine_count++;
            const auto rate = std::uint64_t(std::max(config.get_refine_p3d_sample_rate(), 1));
            if (c % rate == 0) {
                loc.tic("RefinedP3D");
                refine_current_p3d(loc, solution, config, pose_graph, local_keyframes);
                loc.toc("RefinedP3D");
            }
        }
        if (loc.localized(config)) {
            loc.tic("Map::Local");
            local_base = solution.local(loc.pose, local_keyframes, near_keyframes, config, false);
            loc.toc("Map::Local");
            if (config.more_3d_points_size != 0 && loc.map_initialized) {
                local_base.more_points = LocalMore3dPoints{};
                update_more_points(overlaps, solution, config, local_base, loc, 562);
            }
        } else {
            if (config.more_3d_points_size != 0) {
                FQ_LOG(fq::log::DEV) << " reset more_3d_points " << 581 << " " << loc.pose.time;
                reset_more_points(overlaps);
            }
            local_base = solution.local(local_keyframes, config);
        }
        if (config.cslam && loop_detector && reference_keyframe_index &&
            loc.is_lost_from_reference(solution.nb_fixed_p3ds)) {
            const std::uint64_t c = loop_detection_count++;
            if (c % 10 == 0)
                loop_detector->submit_loop_detection(*reference_keyframe_index, frame_descriptors(loc), loc, solution,
                                                     config);
        }
    }
    local_base.objects = objects;
    std::deque<ResultLoc> queued;
    {
        std::lock_guard queue_lock(shared_results_mutex);
        queued.swap(shared_results);
    }
    if (!queued.empty()) process_share_map(local_base, queued.back());
    return local_base;
}

bool Mapping::adopt_loop_detection(ResultLoc& loc) {
    const fq::descriptors::LoopDetectionResult& r = loop_detection_result;
    FQ_LOG(fq::log::VERBOSE) << "CSLAM check for loop detection: " << r.detected_keyframe << " / "
                             << solution.poses.size() << " and " << r.inliers << " inliers ";
    if (r.inliers <= config.min_inlier_to_be_localized) return false;
    if (r.detected_keyframe < 0 || std::size_t(r.detected_keyframe) >= solution.poses.size()) {
        FQ_LOG(fq::log::ERROR) << "CSLAM loop detection on keyframe " << r.detected_keyframe << " outside the map";
        return false;
    }
    const std::vector<std::uint32_t> best =
        pose_graph.best_neighbours(std::size_t(r.detected_keyframe), config.nb_opt_key_frames);
    local_keyframes.assign(best.begin(), best.end());
    local_base = solution.local(local_keyframes, config);
    ++jump_count;
    local_base.jump_count = std::uint32_t(jump_count);
    local_base.reloc_pose = loc.pose;
    FQ_LOG(fq::log::DEV) << " LP : INCREMENT JUMP COUNT to " << jump_count;
    return true;
}

void Mapping::push_shared_result(ResultLoc shared) {
    std::lock_guard lock(shared_results_mutex);
    shared_results.push_back(std::move(shared));
}

void Mapping::reset() {
    std::lock_guard lock(mutex);
    reset_common();
}

void Mapping::enable_optimization(bool enabled) { optimization_enabled.exchange(enabled); }

void Mapping::share_map(const std::vector<std::uint8_t>&) {}

