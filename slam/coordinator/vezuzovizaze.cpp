#include "slam/coordinator/vezuzovizaze.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/mapping/incremental_optimization.h"
#include "slam/mapping/map_point_refinement.h"
#include "slam/mapping/r3d.h"
#include "slam/frame/result.h"
#include "slam/cameras/camera_system.h"
#include "slam/config/rotation_stats.h"
#include "slam/geometry/frames.h"
#include "slam/impl/misc/clock.h"
#include "slam/impl/misc/console_stream.h"
#include "slam/impl/misc/couleur.h"
#include "slam/impl/misc/logger.h"
#include "slam/map/map_version.h"
#include "slam/map/patches_index.h"
#include "slam/map/random_indices.h"
#include "slam/map/shared_map.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#define WQ_TRACE_SCOPE DbgFun trace_scope(__FILE__, __LINE__, __PRETTY_FUNCTION__)

namespace {

std::string list_text(const std::vector<unsigned>& values) {
    std::ostringstream os;
    for (unsigned v : values) os << v << " ";
    return os.str();
}

using fq::descriptors::frame_descriptors;

}  // namespace

Vezuzovizaze::Vezuzovizaze(Config config_, MappingServices services_)
    : CoordinatorBase(std::move(config_), std::move(services_), "Vezuzovizaze") {
    WQ_TRACE_SCOPE;
}

Vezuzovizaze::~Vezuzovizaze() = default;

void Vezuzovizaze::map(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    if (loc.map_id != solution.map_version.uuid)
        FQ_LOG(fq::log::DEBUG) << " map::ResultLoc from a different map !";
    if (loc.lock_map_update)
        loc.lock_map_update();
    else if (config.parallel_mapping)
        FQ_LOG(fq::log::WARNING) << " Parallel mapping enabled whereas the map is not protected ";
    const UnlockOnExit unlock{loc};
    loc.map_id = solution.map_version.uuid;
    if (!loc.map_initialized && !solution.poses.empty()) {
        FQ_LOG(fq::log::DEV) << " SKIP MAPPING BECAUSE THE MAP IS ALREADY INITIALIZED ";
        return;
    }
    if (config.enable_online_loop_closure && loc.imu_last.gyro.norm() < 2.0) {
        const double start = w::now();
        if (fetch_loop_closure(loc) && relocate_after_lc(loc, "map")) {
            FQ_LOG(fq::log::INFO) << "map::LC Fetch Loop-Closure total time: " << w::now() - start;
            return;
        }
    }
    FQ_LOG(fq::log::DEV) << couleur.bold() << couleur.orange() << " [Vezuzovizaze: Add Keyframe] "
                         << couleur.reset();
    loc.tic("FullVezuzovizaze");
    last_reprojection_threshold = double(config.reprojection_threshold(loc.p3d_error_floor));
    try_to_add_key_frame(loc, true, false, true, true);
    if (solution.poses.size() > std::size_t(std::max(config.max_number_of_keyframe_before_auto_clear, 0)))
        reduce_keyframes();
    refine_count = 1;
    loc.toc("FullVezuzovizaze");
    if (loc.timings) loc.timings->set("OptimizeMap", optimize_timer);
}

void Vezuzovizaze::reduce_keyframes() {
    const std::size_t N = solution.poses.size();
    const auto M = std::size_t(std::max(config.max_number_of_keyframe_before_auto_clear, 0));
    if (anchor_keyframes.size() >= M) {
        FQ_LOG(fq::log::WARNING) << "R3D-reduce: Number of initial keyframes is greated than max KF: "
                                 << anchor_keyframes.size() << " >= " << M;
        auto cut = anchor_keyframes.begin();
        std::advance(cut, std::ptrdiff_t(M));
        anchor_keyframes.erase(cut, anchor_keyframes.end());
        FQ_LOG(fq::log::INFO) << "R3D-reduce:Resize anchor pose to " << anchor_keyframes.size() << " kfs";
    }
    local_keyframes.push_back(unsigned(N - 1));
    FQ_LOG(fq::log::INFO) << " R3D-reduce: kfs " << N << " / " << M << ", kfs " << list_text(local_keyframes);
    FQ_LOG(fq::log::INFO) << " R3D-reduce: anchor poses " << anchor_keyframes.size();
    if (anchor_keyframes.empty())
        for (std::int32_t k = 0; k < 15; ++k) anchor_keyframes.insert(k);
    std::set<std::size_t> kept;
    for (std::int32_t k : anchor_keyframes)
        if (k >= 0 && std::size_t(k) < N) kept.insert(std::size_t(k));
    for (unsigned k : local_keyframes)
        if (k < N) kept.insert(k);
    kept.insert(N - 1);
    replace_map(solution.keep_some_keyframes(kept));
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    solution.disp_info();
    solution.map_version.uuid = make_uuid();
    local_keyframes = {unsigned(solution.poses.size() - 1)};
    FQ_LOG(fq::log::INFO) << " R3D-reduce: after reduce kfs " << solution.poses.size() << " kfs "
                          << list_text(local_keyframes);
}

void Vezuzovizaze::try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt, bool quick_opt,
                                        bool other_stuff) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    loc.tic("R3D");
    const std::size_t before = solution.poses.size();
    Config copy = config;
    copy.enable_opt_inc = opt_inc;
    copy.enable_map_opt = map_opt;
    copy.quick_map_opt = quick_opt;
    if (loc.device_still) copy.set_low_speed();
    local_keyframes = R3D(solution, loc, copy, pose_graph, overlaps, services);
    if (other_stuff) update_other_stuff(loc, before);
    loc.toc("R3D");
}

void Vezuzovizaze::push_fisheyes(ResultLoc& loc) {
    ::push_fisheyes(config, surface_reconstruction.get(), solution, loc);
}

void Vezuzovizaze::update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    push_fisheyes(loc);
    if (solution.poses.size() != keyframes_before + 1) return;
    const auto keyframe = static_cast<std::int32_t>(keyframes_before);
    // Tags come with the map objects; the flag and the images are already checked here.
    if (config.enable_tags) {
        if (loc.frames.frames.empty()) {
            std::cout << " enable tag " << config.enable_tags << std::endl;
            std::cout << " frames " << loc.frames.frames.size() << std::endl;
        } else if (loc.frames.frames[0].image.data == nullptr) {
            FQ_LOG(fq::log::ERROR) << "Tag detection enable but images not provided";
        }
    }
    if (keyframe_index) keyframe_index->submit_keyframe_descriptors(frame_descriptors(loc), loc);
    if (config.enable_online_loop_closure && loc.imu_last.gyro.norm() < 2.0 && loc.is_localized(config) &&
        loop_closure_manager) {
        const double now = w::now();
        loop_submit_times[keyframe] = now;
        FQ_LOG(fq::log::INFO) << " Submit loop closure " << now;
        loop_closure_manager->submit_loop_closure({{std::uint32_t(keyframe), loc}});
    }
}

LocalBase Vezuzovizaze::update_kfs(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << " update_kfs " << loc.pose.time;
    if (loc.map_id != solution.map_version.uuid) {
        FQ_LOG(fq::log::INFO) << " ResultLoc from a different map !";
        if (solution.poses.empty()) {
            FQ_LOG(fq::log::ERROR) << "update kfs with empty map";
            local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
        } else if (local_base.local_map.map_id == solution.map_version.uuid) {
            FQ_LOG(fq::log::INFO) << " Return current localbase which have good map uuid";
        } else {
            const std::vector<std::uint32_t> best = pose_graph.best_neighbours(solution.poses.size() - 1, 10);
            local_keyframes.assign(best.begin(), best.end());
            near_keyframes = local_keyframes;
            FQ_LOG(fq::log::DEV) << " NEW POSE GRASH KEYFRAMES: " << list_text(local_keyframes);
            local_base = solution.local(loc.pose, local_keyframes, near_keyframes, config, false);
            local_base.objects = objects;
            FQ_LOG(fq::log::DEV) << " local_base " << local_base.local_map.p3ds.size() << " P3D ";
            FQ_LOG(fq::log::INFO) << " Return localbase from last keyframes because map id does not match";
        }
        return local_base;
    }
    if (loc.is_localized(config)) push_fisheyes(loc);
    if (loc.jump_count < jump_count) {
        FQ_LOG(fq::log::DEV) << " LP : FORCING loc to use local base from OLP ";
        return local_base;
    }
    bool done = false;
    if (config.enable_online_loop_closure && loc.imu_last.gyro.norm() < 2.0) {
        const double start = w::now();
        if (fetch_loop_closure(loc) && relocate_after_lc(loc, "update_kfs")) {
            FQ_LOG(fq::log::INFO) << "update_kfs::LC Fetch Loop-Closure total time: " << w::now() - start;
            done = true;
        }
    }
    if (!done && config.enable_loop_detection && loop_detector &&
        loop_detector->pop_result(loop_detection_result, config.live) && adopt_loop_detection(loc)) {
        FQ_LOG(fq::log::INFO) << " CSLAM loop detection succeed to relocate ";
        done = true;
    }
    if (!done && loc.i3ds.empty()) {
        local_base = solution.local(local_keyframes, config);
        if (config.more_3d_points_size != 0 && loc.map_initialized && loc.p2ds.size() != solution.p2ds.size())
            update_more_points(loc);
        done = true;
    }
    if (!done) {
        loc.tic("GetLocalKF");
        near_keyframes = get_near_keyframes(loc, solution, pose_graph, int(config.nb_opt_key_frames));
        local_keyframes = keep_kfs(local_keyframes, near_keyframes);
        if (local_keyframes.size() > near_keyframes.size()) near_keyframes = local_keyframes;
        if (!config.enable_online_loop_closure && solution.poses.size() > 1) draw_random_keyframe(loc);
        loc.toc("GetLocalKF");

        if (config.use_refine_p3d && (!config.live || loc.imu_last.gyro.norm() < 3.0)) {
            const std::uint64_t r = refine_count++;
            const auto rate = std::uint64_t(std::max(config.get_refine_p3d_sample_rate(), 1));
            if (r % rate == 0) {
                loc.tic("RefinedP3D");
                refine_current_p3d(loc, solution, config, pose_graph, local_keyframes);
                loc.toc("RefinedP3D");
            }
        }
        if (loc.is_localized(config)) {
            loc.tic("Map::Local");
            local_base = solution.local_without_outlier({}, loc.pose, local_keyframes, near_keyframes, config);
            loc.toc("Map::Local");
            if (config.more_3d_points_size != 0 && loc.map_initialized) {
                local_base.more_points = LocalMore3dPoints{};
                update_more_points(loc);
            }
        } else {
            if (config.more_3d_points_size != 0) {
                FQ_LOG(fq::log::DEV) << " reset more_3d_points ";
                reset_more_points(overlaps);
            }
            local_base = solution.local(local_keyframes, config);
        }
        if (config.cslam && loop_detector && reference_keyframe_index && loc.is_lost_from_reference(solution.nb_fixed_p3ds)) {
            const std::uint64_t c = loop_detection_count++;
            if (c % 20 == 0)
                loop_detector->submit_loop_detection(*reference_keyframe_index, frame_descriptors(loc), loc, solution,
                                                     config);
        }
    }
    local_base.objects = objects;
    return local_base;
}

void Vezuzovizaze::update_more_points(ResultLoc& loc) {
    ::update_more_points(overlaps, solution, config, local_base, loc);
}

void Vezuzovizaze::draw_random_keyframe(const ResultLoc& loc) {
    draw_nearby_keyframe(random_engine, solution, loc, local_keyframes);
}

bool Vezuzovizaze::adopt_loop_detection(ResultLoc& loc) {
    const fq::descriptors::LoopDetectionResult& r = loop_detection_result;
    FQ_LOG(fq::log::VERBOSE) << "CSLAM check for loop detection: " << r.detections << " / " << solution.poses.size()
                             << " and " << r.inliers << " inliers ";
    if (r.inliers <= config.min_inlier_to_be_localized) return false;
    local_base = r.local_base;
    local_keyframes = local_base.keyframes;
    ++jump_count;
    local_base.jump_count = std::uint32_t(jump_count);
    local_base.reloc_pose = loc.pose;
    local_base.reloc_inliers = std::uint32_t(r.inliers);
    local_base.reloc_mode = 5;
    loc.reloc_mode = 5;
    FQ_LOG(fq::log::DEV) << " LP : INCREMENT JUMP COUNT to " << jump_count;
    return true;
}

void Vezuzovizaze::update_map() {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    optimize_timer.tic();
    if (!optimization_enabled) FQ_LOG(fq::log::DEBUG) << "Mapping must be stopped, just do one iteration";
    Config copy = config;
    copy.INCREMENTAL_THRESHOLD = std::max(copy.INCREMENTAL_THRESHOLD, last_reprojection_threshold);
    incremental_optimization(solution, pose_graph, objects, copy, optimization_enabled, services);
    optimize_timer.toc();
}

void Vezuzovizaze::enable_optimization(bool enabled) {
    FQ_LOG(fq::log::DEV) << (enabled ? " Enable OPTIMIZATION !!! " : " Disable OPTIMIZATION !!! ");
    optimization_enabled.store(enabled);
}

void Vezuzovizaze::share_map(const std::vector<std::uint8_t>& data) {
    MappingInterface::share_map(data);
}

void Vezuzovizaze::reset() {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    reset_common();
    map_initialized = false;
}

void Vezuzovizaze::set_cslam_solution(const Solution& received) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEBUG) << " NB camera with current device = " << solution.ncam();
    FQ_LOG(fq::log::DEBUG) << " NB camera in receive map      = " << received.cameras.size();
    replace_map(make_shared_map(received, config));
    FQ_LOG(fq::log::DEBUG) << " END OF MAKE SHARED MAP ";
    FQ_LOG(fq::log::DEV) << "Set CSLAM SOLUTION with " << solution.poses.size() << " keyframes ";
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    solution.fix();
    anchor_keyframes = solution.fixed_poses;
}

