/*
 * Shared base of the mapping coordinators: it holds the map (solution, pose graph, anchors) and
 * turns tracking results into a LocalBase. update_kfs is the main path: it answers early when loop
 * closure, loop detection or a derived class settles the result, otherwise it picks local
 * keyframes and builds the base around them. insert_keyframe grows the map, and update_other_stuff
 * passes the new keyframe on to tags, index and loop closure. The entry points lock one mutex, and
 * update_with_last_kf calls update_more while holding it, so the mutex has to be recursive.
 * replace_map, rebuild_indexes and optimize_map take no lock themselves.
 */
#include "slam/coordinator/coordinator_base.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/coordinator/front_end_coordinator.h"
#include "slam/features/detectors/apriltag/map_tags.h"
#include "slam/frame/result.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/map/patches_index.h"
#include "slam/mapping/incremental_optimization.h"
#include "slam/mapping/map_point_refinement.h"
#include "slam/mapping/r3d.h"

#include <algorithm>
#include <iostream>

using fq::descriptors::frame_descriptors;

// The initialisers read the member config, not config_, which has been moved from by then; config
// therefore has to be declared ahead of solution and patches_index in the class. random_engine
// starts from a fixed seed, and reset() does not reseed it.
template <class Interface>
CoordinatorBase<Interface>::CoordinatorBase(Config config_, MappingServices services_,
                                            const CoordinatorPolicy& policy_)
    : policy(policy_),
      services(std::move(services_)),
      config(std::move(config_)),
      solution(config),
      pose_graph(solution),
      random_engine(5489u),
      patches_index(std::make_unique<PatchesIndex>(config.seeds->next(w::SeedStream::patch_trees))),
      optimize_timer("OptimizeMap") {
    const std::string name = policy.name;
    CoordinatorManagers m = make_coordinator_managers(services, config, solution, pose_graph, name);
    keyframe_index = std::move(m.keyframe_index);
    reference_keyframe_index = std::move(m.reference_keyframe_index);
    loop_closure_manager = std::move(m.loop_closure_manager);
    loop_detector = std::move(m.loop_detector);
    surface = std::move(m.surface_reconstruction);
    overlaps = std::move(m.overlaps);
    FQ_LOG(fq::log::DEV) << "Create " << name;
    // The two modes exclude each other and cslam wins. The change is made in this object's config,
    // whose flag the later loop closure paths test.
    if (config.cslam && config.enable_online_loop_closure) {
        FQ_LOG(fq::log::WARNING) << name
                                 << ":: Cannot enable cslam and loop closure at the same time; disabling online "
                                    "loop closure";
        config.enable_online_loop_closure = false;
    }
    objects.reset(config);
}

template <class Interface>
CoordinatorBase<Interface>::~CoordinatorBase() = default;

template <class Interface>
void CoordinatorBase<Interface>::call_loop() {
    std::lock_guard lock(mutex);
    // A true result from run_loop drops the local keyframes, so the next base is not built around
    // the earlier selection.
    if (run_loop(services, solution, config)) local_keyframes.clear();
}

template <class Interface>
void CoordinatorBase<Interface>::update_objects(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    // The first call updates, then every tenth after it: counts 0, 10, 20. reset() starts the
    // count over.
    if (objects_update_count++ % 10 == 0) objects.update_anchors(solution, local_base, loc);
}

// Replaces local_base as a whole, so the extra points and the anchors are put in afterwards; set
// earlier, they would be lost.
template <class Interface>
LocalBase CoordinatorBase<Interface>::update_more(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << " Update more " << loc.pose.time;
    local_base = update_more_base(solution, local_keyframes, config);
    if (config.more_3d_points_size != 0) update_more_points(loc, log_tag(678));
    local_base.objects = objects;
    return local_base;
}

// Selects the neighbours of the newest keyframe, index size − 1, then lets update_more rebuild the
// base from that selection. On an empty map the current base is returned untouched, which also
// keeps size − 1 from wrapping.
template <class Interface>
LocalBase CoordinatorBase<Interface>::update_with_last_kf(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    if (!solution.poses.empty()) {
        const std::vector<std::uint32_t> best =
            pose_graph.best_neighbours(solution.poses.size() - 1, config.nb_opt_key_frames);
        local_keyframes.assign(best.begin(), best.end());
        local_base = solution.local(local_keyframes, config);
        local_base = this->update_more(loc);
    }
    return local_base;
}

template <class Interface>
void CoordinatorBase<Interface>::reset_more() {
    std::lock_guard lock(mutex);
    if (config.more_3d_points_size == 0) return;
    FQ_LOG(fq::log::DEV) << " Reset more ";
    reset_more_points(overlaps);
}

// f runs with the mutex held, so locked calls from other threads wait until it returns. An empty
// function is ignored.
template <class Interface>
void CoordinatorBase<Interface>::apply_on_solution(std::function<void(Solution&)> f) {
    std::lock_guard lock(mutex);
    if (f) f(solution);
}

template <class Interface>
void CoordinatorBase<Interface>::apply_on_mapping(std::function<void(MappingInterface*)> f) {
    std::lock_guard lock(mutex);
    if (f) f(this);
}

template <class Interface>
int CoordinatorBase<Interface>::add_3d_anchor(const AnchorType& type, Eigen::Vector3d position, double radius,
                                              double param) {
    std::lock_guard lock(mutex);
    return add_anchor(objects, type, position, radius, param);
}

template <class Interface>
bool CoordinatorBase<Interface>::control_anchor(int id, const ControlAnchor& command) {
    std::lock_guard lock(mutex);
    return objects.control_anchor(solution, id, command);
}

template <class Interface>
void CoordinatorBase<Interface>::pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) {
    std::lock_guard lock(mutex);
    if (surface) surface->pushRgb(rgb, pose);
}

template <class Interface>
void CoordinatorBase<Interface>::pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) {
    std::lock_guard lock(mutex);
    if (surface) surface->pushTof(frame, pose);
}

template <class Interface>
bool CoordinatorBase<Interface>::try_to_add_keyframe_while_lost(ResultLoc& loc, ResultLoc& source) {
    std::lock_guard lock(mutex);
    return add_keyframe_while_lost(solution, pose_graph, config, overlaps, services, keyframe_index.get(),
                                   local_keyframes, loc, source);
}

template <class Interface>
void CoordinatorBase<Interface>::add_grid(const std::string& name, const fq::Transform_<double>& pose, int a, int b,
                                          double size, double) {
    std::lock_guard lock(mutex);
    add_chessboard(objects, solution, config, pose_graph, services, name, pose, a, b, size);
}

// Clears map, graph, anchors, selection and counters under one lock, so no locked call sees a
// half-cleared state. patches_index takes the next seed of its stream, not the first one again.
// With jump_count at 0, a result that starts over at 0 is not turned away by update_kfs.
template <class Interface>
void CoordinatorBase<Interface>::reset() {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << "Reset mapping";
    solution.reset(config);
    pose_graph.reset();
    reset_more_points(overlaps);
    objects.reset(config);
    patches_index = std::make_unique<PatchesIndex>(config.seeds->next(w::SeedStream::patch_trees));
    local_keyframes.clear();
    local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
    reset_managers(keyframe_index.get(), loop_closure_manager.get(), loop_detector.get());
    loop_submit_times.clear();
    objects_update_count = 0;
    jump_count = 0;
}

// The leading :: picks the free function; without it the name would find this member.
// push_fisheyes and update_more_points below do the same.
template <class Interface>
void CoordinatorBase<Interface>::localize_without_prior(ResultLoc& loc, const LocalBase& base) {
    ::localize_without_prior(services, config, loc, base);
}

// Acts on exactly one local keyframe. The list is replaced, not extended, so that keyframe stays
// only if best_neighbours returns it.
template <class Interface>
void CoordinatorBase<Interface>::widen_single_local_keyframe() {
    if (local_keyframes.size() != 1) return;
    const std::vector<std::uint32_t> best = pose_graph.best_neighbours(local_keyframes[0], 3);
    local_keyframes.assign(best.begin(), best.end());
}

template <class Interface>
void CoordinatorBase<Interface>::rebuild_indexes() {
    if (reference_keyframe_index) reference_keyframe_index->reset(solution);
    if (keyframe_index) keyframe_index->reset(solution);
}

// Saves the callbacks of the current solution and puts them back, so they survive the move
// assignment. The keyframe indexes are not touched here; rebuild_indexes does that.
template <class Interface>
void CoordinatorBase<Interface>::replace_map(Solution replacement) {
    const auto hooks = solution.get_cpy_cb();
    solution = std::move(replacement);
    solution.get_ref_cb() = hooks;
}

template <class Interface>
LocalBase CoordinatorBase<Interface>::update_kfs(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << " update_kfs " << loc.pose.time;
    // A derived coordinator may settle the result here and must then leave its answer in
    // local_base; the default returns false.
    if (answer_other_map(loc)) return local_base;
    if (loc.localized(config)) {
        if (policy.count_reloc_attempts) reloc_attempts = 0;
        push_fisheyes(loc);
    }
    // A result with an older count, say 1 against 2 here, does not alter the keyframe selection or
    // the base; it gets the current one.
    if (loc.jump_count < jump_count) {
        FQ_LOG(fq::log::DEV) << " LP : FORCING loc to use local base from OLP ";
        return local_base;
    }
    // The flag and the gyro limit are tested first, so answer_after_loop_closure does not run
    // during a turn above the limit.
    bool done =
        config.enable_online_loop_closure && slow_enough_for_loop_closure(loc) && answer_after_loop_closure(loc);
    if (!done && config.enable_loop_detection && loop_detector &&
        loop_detector->pop_result(loop_detection_result, config.live) && adopt_loop_detection(loc)) {
        FQ_LOG(policy.detailed_logs ? fq::log::INFO : fq::log::DEV) << " CSLAM loop detection succeed to relocate ";
        done = true;
    }
    // With i3ds empty, the keyframe selection is left as it was and the base is built on it.
    if (!done && loc.i3ds.empty()) {
        local_base = solution.local(local_keyframes, config);
        if (config.more_3d_points_size != 0 && loc.map_initialized && loc.p2ds.size() != solution.p2ds.size())
            update_more_points(loc, log_tag(608));
        done = true;
    }
    if (done) {
        local_base.objects = objects;
        take_shared_results(local_base);
        return local_base;
    }

    loc.tic("GetLocalKF");
    const int asked = policy.near_keyframes.value_or(int(config.nb_opt_key_frames));
    near_keyframes = get_near_keyframes(loc, solution, pose_graph, asked);
    std::vector<unsigned> nearest = near_keyframes;
    // near_keyframes keeps the longer list while the local one is cut: a policy of 20 with
    // nb_opt_key_frames 10 leaves up to 20 near and 10 nearest.
    if (policy.near_keyframes && nearest.size() > config.nb_opt_key_frames) nearest.resize(config.nb_opt_key_frames);
    local_keyframes = keep_kfs(local_keyframes, std::move(nearest));
    // keep_kfs may return more keyframes than were found near; the near list then takes over the
    // local one so that it is not the shorter.
    if (near_keyframes.size() < local_keyframes.size()) near_keyframes = local_keyframes;
    if (solution.poses.size() > 1 && !(policy.draw_only_without_loop_closure && config.enable_online_loop_closure))
        draw_random_keyframe(loc);
    loc.toc("GetLocalKF");

    // In live mode refinement is skipped at a gyro norm of 3.0 or more, and skipped calls do not
    // advance refine_count. The rate is raised to at least 1 to keep the modulo valid; rate 5
    // refines on eligible calls 0, 5, 10. This precedes Map::Local, so the base is taken from the
    // solution after refinement.
    if (config.use_refine_p3d && (!config.live || loc.imu_last.gyro.norm() < 3.0)) {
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
        local_base = policy.local_without_outlier
                         ? solution.local_without_outlier({}, loc.pose, local_keyframes, near_keyframes, config)
                         : solution.local(loc.pose, local_keyframes, near_keyframes, config, false);
        loc.toc("Map::Local");
        if (config.more_3d_points_size != 0 && loc.map_initialized) {
            local_base.more_points = LocalMore3dPoints{};
            update_more_points(loc, log_tag(562));
        }
    } else {
        if (config.more_3d_points_size != 0) {
            const int tag = log_tag(581);
            if (tag < 0)
                FQ_LOG(fq::log::DEV) << " reset more_3d_points ";
            else
                FQ_LOG(fq::log::DEV) << " reset more_3d_points " << tag << " " << loc.pose.time;
            reset_more_points(overlaps);
        }
        // Without a localized pose the base is built from the keyframes alone, by the overload
        // that takes no pose.
        local_base = solution.local(local_keyframes, config);
    }
    if (config.cslam && loop_detector && reference_keyframe_index &&
        loc.is_lost_from_reference(solution.nb_fixed_p3ds)) {
        // Counts only results lost from the reference, so period 10 submits the 1st, 11th and 21st
        // of those. detection_period must not be 0.
        const std::uint64_t c = loop_detection_count++;
        if (c % policy.detection_period == 0)
            loop_detector->submit_loop_detection(*reference_keyframe_index, frame_descriptors(loc), loc, solution,
                                                 config);
    }
    // The base was newly built above, so the anchors are copied in before take_shared_results sees
    // it, as on the early exit.
    local_base.objects = objects;
    take_shared_results(local_base);
    return local_base;
}

template <class Interface>
void CoordinatorBase<Interface>::update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) {
    std::lock_guard lock(mutex);
    push_fisheyes(loc);
    // Goes on only when exactly one keyframe was added: 12 before needs 13 now, and index 12 is
    // then the new one.
    if (solution.poses.size() != keyframes_before + 1) return;
    // Tags come with the map objects; the flag and the images are already checked here.
    if (config.enable_tags) {
        if (loc.frames.frames.empty()) {
            std::cout << " enable tag " << config.enable_tags << std::endl;
            std::cout << " frames " << loc.frames.frames.size() << std::endl;
        } else if (loc.frames.frames[0].image.data == nullptr) {
            FQ_LOG(fq::log::ERROR) << "Tag detection enable but images not provided";
        } else {
            update_tags(objects.tags, loc.frames, solution.cameras, static_cast<int>(solution.poses.size() - 1),
                        loc.pose);
        }
    }
    if (keyframe_index) keyframe_index->submit_keyframe_descriptors(frame_descriptors(loc), loc);
    if (config.enable_online_loop_closure && slow_enough_for_loop_closure(loc) &&
        (!policy.submit_localized_only || loc.localized(config)) && loop_closure_manager) {
        const auto keyframe = static_cast<std::int32_t>(keyframes_before);
        const double now = w::now();
        // Recorded before the submission, so the time is already there when an answer for this
        // keyframe arrives.
        loop_submit_times[keyframe] = now;
        if (policy.detailed_logs) FQ_LOG(fq::log::INFO) << " Submit loop closure " << now;
        loop_closure_manager->submit_loop_closure({{std::uint32_t(keyframe), loc}});
    }
}

template <class Interface>
void CoordinatorBase<Interface>::update_map() {
    std::lock_guard lock(mutex);
    optimize_map(config);
}

template <class Interface>
bool CoordinatorBase<Interface>::answer_other_map(ResultLoc&) {
    return false;
}

template <class Interface>
void CoordinatorBase<Interface>::take_shared_results(const LocalBase&) {}

// Locks through the hook that loc carries. Without a hook nothing is locked, which draws a warning
// only under parallel mapping; the guard is returned in either case.
template <class Interface>
UnlockOnExit CoordinatorBase<Interface>::hold_map(ResultLoc& loc) {
    if (loc.lock_map_update)
        loc.lock_map_update();
    else if (config.parallel_mapping)
        FQ_LOG(fq::log::WARNING) << " Parallel mapping enabled whereas the map is not protected ";
    return UnlockOnExit{loc};
}

// A row is returned even with too few descriptors (49 fail, 50 pass), so the caller has to test
// the second field before relocalizing.
template <class Interface>
RelocalizationOpening CoordinatorBase<Interface>::open_relocalization(ResultLoc& loc, const char* coordinator) {
    FQ_LOG(fq::log::VERBOSE) << " [ " << coordinator << ": Relocalization ] ";
    const double start = w::now();
    loc.tic("Re-Localization");
    const bool enough = loc.descriptors.size() >= 50;
    if (!enough) FQ_LOG(fq::log::VERBOSE) << "Not enought descriptors to try a relocalization";
    return {RelocalizationRow{loc, start}, enough};
}

template <class Interface>
void CoordinatorBase<Interface>::insert_keyframe(ResultLoc& loc, const Config& settings, bool other_stuff) {
    loc.tic("R3D");
    // Taken before R3D, as update_other_stuff tells from this count whether a keyframe was added.
    // settings steers R3D alone; the follow-up reads the member config.
    const std::size_t before = solution.poses.size();
    local_keyframes = R3D(solution, loc, settings, pose_graph, overlaps, services);
    if (other_stuff) update_other_stuff(loc, before);
    loc.toc("R3D");
}

// Takes no lock; update_map is the locked way in and passes the member config, while other callers
// may pass different settings.
template <class Interface>
void CoordinatorBase<Interface>::optimize_map(const Config& settings) {
    optimize_timer.tic();
    incremental_optimization(solution, pose_graph, objects, settings, optimization_enabled, services);
    optimize_timer.toc();
}

template <class Interface>
void CoordinatorBase<Interface>::keep_keyframes_of_inliers(const ResultLoc& loc) {
    std::vector<unsigned> points(loc.i3ds.begin(), loc.i3ds.end());
    local_keyframes =
        keep_kfs(local_keyframes, get_kfs_from_i3ds(std::move(points), pose_graph, int(config.nb_opt_key_frames)));
}

// With no limit set, any speed passes. With a limit of 1.5 rad/s, 1.2 passes and 1.5 does not.
template <class Interface>
bool CoordinatorBase<Interface>::slow_enough_for_loop_closure(const ResultLoc& loc) const {
    return !policy.loop_closure_gyro_limit_radps || loc.imu_last.gyro.norm() < *policy.loop_closure_gyro_limit_radps;
}

template <class Interface>
void CoordinatorBase<Interface>::push_fisheyes(ResultLoc& loc) {
    ::push_fisheyes(config, surface.get(), solution, loc);
}

template <class Interface>
void CoordinatorBase<Interface>::update_more_points(ResultLoc& loc, int tag) {
    ::update_more_points(overlaps, solution, config, local_base, loc, tag);
}

template <class Interface>
void CoordinatorBase<Interface>::draw_random_keyframe(const ResultLoc& loc) {
    draw_nearby_keyframe(random_engine, solution, loc, local_keyframes);
}

// The member definitions live in this source, so another Interface needs its own line here or its
// users fail to link.
template class CoordinatorBase<MappingInterface>;
template class CoordinatorBase<FrontEndCoordinator>;
