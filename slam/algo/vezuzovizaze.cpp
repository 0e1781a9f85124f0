/*
 * Turns localisation results into keyframes of one map and hands back the local map that the next
 * frames are localised against. map() adds keyframes through R3D, update_kfs() chooses the
 * keyframes around the current pose and builds `local_base`, and update_map() optimises. The pose
 * graph, keyframe indexes and stereo pools are derived from `solution` and have to follow each
 * replacement of it. Public methods call one another while holding `mutex`, so it must be
 * recursive; the private helpers that take no lock rely on the caller's.
 */
#include "slam/algo/vezuzovizaze.h"

#include "slam/algo/incremental_optimization.h"
#include "slam/algo/p3d_refinement.h"
#include "slam/algo/r3d.h"
#include "slam/algo/result.h"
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

// Declares a local object that lives to the end of the enclosing scope, so it can stand only once
// in a scope.
#define WQ_TRACE_SCOPE DbgFun trace_scope(__FILE__, __LINE__, __PRETTY_FUNCTION__)

namespace {

std::string list_text(const std::vector<unsigned>& values) {
    std::ostringstream os;
    for (unsigned v : values) os << v << " ";
    return os.str();
}

using fq::descriptors::frame_descriptors;

// Calls the result's unlock hook once when the scope ends, also on an exception.
struct UnlockOnExit {
    // Held by reference, so the result must outlive the guard; the hook is read when the scope
    // ends, not when the guard is made.
    const ResultLoc& loc;
    ~UnlockOnExit() {
        if (loc.unlock_map_update) loc.unlock_map_update();
    }
};

}  // namespace

// `solution` is built from the member `config` and `pose_graph` from `solution`, so the class must
// declare them in that order. The fixed seed makes the random keyframe draws repeatable for the
// same sequence of calls.
Vezuzovizaze::Vezuzovizaze(Config config_, MappingServices services_)
    : services(std::move(services_)),
      config(std::move(config_)),
      solution(config),
      pose_graph(solution),
      random_engine(5489u),
      patches_index(std::make_unique<PatchesIndex>()),
      optimize_timer("OptimizeMap") {
    WQ_TRACE_SCOPE;
    // The three factories count as one feature: if one is missing, none of the managers is made
    // and the flags that depend on them are cleared in the stored configuration.
    const bool managers =
        services.make_index_manager && services.make_loop_closure_manager && services.make_loop_detector;
    if (!managers && (config.enable_online_loop_closure || config.enable_loop_detection || config.cslam)) {
        FQ_LOG(fq::log::WARNING) << "Vezuzovizaze:: loop closure, loop detection and cslam are not available; "
                                    "disabling them";
        config.enable_online_loop_closure = false;
        config.enable_loop_detection = false;
        config.cslam = false;
    }
    if (managers) {
        keyframe_index = services.make_index_manager(config.live);
        reference_keyframe_index = services.make_index_manager(config.live);
        // With cslam, loop closure searches the reference index, which is filled only when the map
        // is replaced. Otherwise it searches the live index, to which each new keyframe is
        // submitted.
        auto& index = config.cslam ? *reference_keyframe_index : *keyframe_index;
        loop_closure_manager =
            services.make_loop_closure_manager(index, solution, config, config.asynchronous_online_loop_closure);
        loop_detector = services.make_loop_detector();
    }
    // The factory gets the addresses of `solution` and `pose_graph`, so both must remain the same
    // objects. replace_map() assigns into `solution` and so keeps its address valid.
    if (services.make_surface_reconstruction)
        surface_reconstruction = services.make_surface_reconstruction(config, &solution, &pose_graph);
    try {
        overlaps = create_overlaps(config);
    } catch (const std::exception& e) {
        // A rig without overlapping pair maps without stereo points.
        FQ_LOG(fq::log::WARNING) << "Vezuzovizaze:: no camera overlap: " << e.what();
    }
    FQ_LOG(fq::log::DEV) << "Create Vezuzovizaze";
    // When both flags are set, cslam wins.
    if (config.cslam && config.enable_online_loop_closure) {
        FQ_LOG(fq::log::WARNING)
            << "Vezuzovizaze:: Cannot enable cslam and loop closure at the same time; disabling online loop closure";
        config.enable_online_loop_closure = false;
    }
    objects.reset(config);
}

Vezuzovizaze::~Vezuzovizaze() = default;

// Handles one localisation result: either a finished loop closure relocates it, or it is offered
// to R3D as a new keyframe. A successful relocation ends the call, so no keyframe is added from
// that frame.
void Vezuzovizaze::map(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    if (loc.map_id != solution.map_version.uuid)
        FQ_LOG(fq::log::DEBUG) << " map::ResultLoc from a different map !";
    // The coordinator's mutex is taken before the map lock of the result. Other code that needs
    // both must keep this order, or the two threads can block each other.
    if (loc.lock_map_update)
        loc.lock_map_update();
    else if (config.parallel_mapping)
        FQ_LOG(fq::log::WARNING) << " Parallel mapping enabled whereas the map is not protected ";
    // Made after the hook has locked, so that each return below unlocks the map. Being declared
    // after the mutex guard, it also unlocks the map before the mutex is released.
    const UnlockOnExit unlock{loc};
    loc.map_id = solution.map_version.uuid;
    // A result that still reports an uninitialised map, although keyframes exist, must not start
    // the map a second time.
    if (!loc.map_initialized && !solution.poses.empty()) {
        FQ_LOG(fq::log::DEV) << " SKIP MAPPING BECAUSE THE MAP IS ALREADY INITIALIZED ";
        return;
    }
    // Loop closures are taken up only while the gyro norm is below 2.0; a finished one is left for
    // a later, slower frame.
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
    // Kept for update_map(), which uses it as a lower bound of its incremental threshold.
    last_reprojection_threshold = double(config.reprojection_threshold(loc.p3d_error_floor));
    // The flags ask for incremental and quick optimisation without the map optimisation, and for
    // the follow-up work on a new keyframe.
    try_to_add_key_frame(loc, true, false, true, true);
    // A limit of 100 starts the reduction at keyframe 101. A negative limit counts as 0, so the
    // map is then reduced whenever it holds a keyframe.
    if (solution.poses.size() > std::size_t(std::max(config.max_number_of_keyframe_before_auto_clear, 0)))
        reduce_keyframes();
    // Restarts the refinement cycle of update_kfs(). With a sample rate of 5 the counter reads 1,
    // 2, 3, 4, 5, so the fifth pass after this call refines the points.
    refine_count = 1;
    loc.toc("FullVezuzovizaze");
    if (loc.timings) loc.timings->set("OptimizeMap", optimize_timer);
}

// Shrinks the map to the anchors, the current local keyframes and the newest keyframe. The map
// must not be empty, since N - 1 would wrap; map() calls this only when the size exceeds a limit
// of at least 0.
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
    // Without anchors, the first 15 keyframes take their place; numbers beyond the map are
    // filtered out below.
    if (anchor_keyframes.empty())
        for (std::int32_t k = 0; k < 15; ++k) anchor_keyframes.insert(k);
    // The set merges duplicates. With 101 keyframes, anchors 0 to 14 and local keyframes 98, 99
    // and 100, 18 keyframes are kept.
    std::set<std::size_t> kept;
    for (std::int32_t k : anchor_keyframes)
        if (k >= 0 && std::size_t(k) < N) kept.insert(std::size_t(k));
    for (unsigned k : local_keyframes)
        if (k < N) kept.insert(k);
    kept.insert(N - 1);
    // The pose graph and the indexes refer to keyframes by number, and the reduction renumbers
    // them. Both are therefore rebuilt from the new map, after it is in place.
    replace_map(solution.keep_some_keyframes(kept));
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    solution.disp_info();
    // The new identifier marks earlier results as belonging to another map. map() stamped its
    // result before the reduction, so update_kfs() sees a mismatch for it and rebuilds the local
    // base from the pose graph.
    solution.map_version.uuid = make_uuid();
    // The old numbers no longer fit the reduced map, so the list starts again from the newest
    // keyframe.
    local_keyframes = {unsigned(solution.poses.size() - 1)};
    FQ_LOG(fq::log::INFO) << " R3D-reduce: after reduce kfs " << solution.poses.size() << " kfs "
                          << list_text(local_keyframes);
}

void Vezuzovizaze::replace_map(Solution replacement) {
    // The callbacks belong to this coordinator's map, not to the incoming one. They are saved
    // before the assignment overwrites them and put back afterwards.
    const auto hooks = solution.get_cpy_cb();
    solution = std::move(replacement);
    solution.get_ref_cb() = hooks;
}

void Vezuzovizaze::rebuild_indexes() {
    if (reference_keyframe_index) reference_keyframe_index->reset(solution);
    if (keyframe_index) keyframe_index->reset(solution);
}

// Runs R3D on a copy of the configuration, so the flags and the low-speed setting for a still
// device apply to this call only. R3D may refuse the frame; the keyframe count taken before it
// tells update_other_stuff() whether one was added.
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
    const bool wanted = config.surface_enable_reconstruction || config.surface_enable_planes ||
                        config.surface_enable_instant_reconstruction || config.surface_enable_instant_planes;
    // The texturing choice counts only while texturing itself is enabled.
    const bool fisheyes =
        config.surface_use_fisheyes || (config.surface_enable_texturing && config.surface_use_fisheyes_texturing);
    if (!wanted || !fisheyes || !surface_reconstruction) return;
    loc.tic("PROCESS-Mesh-FSH", loc.pose.time);
    surface_reconstruction->pushFisheyes(solution.p3ds, loc);
    loc.toc("PROCESS-Mesh-FSH");
}

void Vezuzovizaze::update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    push_fisheyes(loc);
    // Fisheye images are passed on for refused frames too; the rest needs exactly one new
    // keyframe. Its number equals the count before the insertion: with 7 keyframes before, the new
    // one is 7.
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
        // The submit time is stored under the keyframe number before the job is handed over, so it
        // is already there when the result comes back.
        loop_submit_times[keyframe] = now;
        FQ_LOG(fq::log::INFO) << " Submit loop closure " << now;
        loop_closure_manager->submit_loop_closure({{std::uint32_t(keyframe), loc}});
    }
}

// Builds the local map for the next frames from the first source that applies: the recovery for a
// result of another map, the base of a recent relocation, a loop closure, a loop detection, the
// present local keyframes when the frame has no 3-D matches, and last the keyframes near the pose.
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
            // The base already belongs to the current map, so it is handed out again instead of
            // being rebuilt for each late result.
            FQ_LOG(fq::log::INFO) << " Return current localbase which have good map uuid";
        } else {
            // The numbers in the result refer to another map, so the newest keyframe and the pose
            // graph choose the neighbours instead.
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
    // A lower jump count means that the result was computed before the last relocation. After a
    // jump from 2 to 3, results that carry 2 get the relocated base unchanged; choosing keyframes
    // from their old pose would undo the relocation.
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
    // The order of the tests matters: a result is popped only when no loop closure was applied,
    // and adopt_loop_detection() reads the member that the pop has just filled.
    if (!done && config.enable_loop_detection && loop_detector &&
        loop_detector->pop_result(loop_detection_result, config.live) && adopt_loop_detection(loc)) {
        FQ_LOG(fq::log::INFO) << " CSLAM loop detection succeed to relocate ";
        done = true;
    }
    // Without matched 3-D points there is nothing to rank keyframes by, so the present local
    // keyframes are kept.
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
        // Keeps the near list at least as long as the local one.
        if (local_keyframes.size() > near_keyframes.size()) near_keyframes = local_keyframes;
        if (!config.enable_online_loop_closure && solution.poses.size() > 1) draw_random_keyframe(loc);
        loc.toc("GetLocalKF");

        // Live runs skip refinement while the device turns fast; offline runs refine at any speed.
        if (config.use_refine_p3d && (!config.live || loc.imu_last.gyro.norm() < 3.0)) {
            const std::uint64_t r = refine_count++;
            // At least 1, since the remainder below would otherwise divide by zero.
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
                // The previous extra points are dropped before update_more_points() adds those of
                // this frame.
                local_base.more_points = LocalMore3dPoints{};
                update_more_points(loc);
            }
        } else {
            if (config.more_3d_points_size != 0) {
                FQ_LOG(fq::log::DEV) << " reset more_3d_points ";
                // Once localisation is lost, the stereo pools are emptied, so their points do not
                // return with a later pose.
                for (w::Overlap& overlap : overlaps)
                    if (overlap.more_points) overlap.more_points->reset_more_3d_points();
            }
            local_base = solution.local(local_keyframes, config);
        }
        if (config.cslam && loop_detector && reference_keyframe_index && loc.is_lost_from_reference(solution.nb_fixed_p3ds)) {
            // Only one in twenty lost frames is submitted, which limits the load on the detector.
            const std::uint64_t c = loop_detection_count++;
            if (c % 20 == 0)
                loop_detector->submit_loop_detection(*reference_keyframe_index, frame_descriptors(loc), loc, solution,
                                                     config);
        }
    }
    // Set last, because the branches above replace `local_base` as a whole and would discard the
    // objects.
    local_base.objects = objects;
    return local_base;
}

// Each pool is first updated from the frame, then its points are added to `local_base`. The caller
// must have built that base already, or the points go into one that is about to be replaced.
// Camera pairs without a pool or matcher are passed over.
void Vezuzovizaze::update_more_points(ResultLoc& loc) {
    FQ_LOG(fq::log::DEV) << " Update more from ";
    loc.tic("More3dPoints");
    for (w::Overlap& overlap : overlaps) {
        if (!overlap.more_points || !overlap.pre_matcher) continue;
        const w::CameraPair pair{overlap.first_camera, overlap.second_camera};
        overlap.more_points->update_more_3d_points(solution.cameras, loc, config, *overlap.pre_matcher, pair);
        overlap.more_points->add_more_3d_points(local_base, loc, pair);
    }
    loc.toc("More3dPoints");
}

// Puts one randomly found keyframe near the pose into the local list, which lets the tracker meet
// older parts of the map that the pose graph does not connect. Up to 20 draws are made with
// repetition, so fewer distinct candidates may remain; an empty map gives none.
void Vezuzovizaze::draw_random_keyframe(const ResultLoc& loc) {
    const std::size_t N = solution.poses.size();
    std::set<std::size_t> drawn;
    for (std::size_t i = 0; i < std::min<std::size_t>(N, 20); ++i)
        drawn.insert(std::size_t(portable_uniform_index(random_engine, N)));
    bool found = false;
    std::size_t chosen = 0;
    // The start value is also the distance limit: a candidate must be closer than 1.0 and have a
    // geodesic distance below 0.25.
    double best = 1.0;
    for (std::size_t k : drawn) {
        const double d = distance3D(solution.poses[k], loc.pose);
        if (d < best && w::geodesic_distance(solution.poses[k], loc.pose) < 0.25) {
            best = d;
            chosen = k;
            found = true;
        }
    }
    if (!found || std::find(local_keyframes.begin(), local_keyframes.end(), unsigned(chosen)) != local_keyframes.end())
        return;
    // The drawn keyframe goes first and the others keep their order; numbers beyond the map are
    // dropped.
    std::vector<unsigned> next{unsigned(chosen)};
    for (unsigned k : local_keyframes) {
        if (k < N)
            next.push_back(k);
        else
            FQ_LOG(fq::log::DEV) << " adding wrong keyframes " << k << " / " << N;
    }
    local_keyframes = std::move(next);
}

bool Vezuzovizaze::adopt_loop_detection(ResultLoc& loc) {
    const fq::descriptors::LoopDetectionResult& r = loop_detection_result;
    FQ_LOG(fq::log::VERBOSE) << "CSLAM check for loop detection: " << r.detections << " / " << solution.poses.size()
                             << " and " << r.inliers << " inliers ";
    // The count must exceed the minimum: with 30, a detection of 30 inliers is refused and one of
    // 31 is adopted.
    if (r.inliers <= config.min_inlier_to_be_localized) return false;
    local_base = r.local_base;
    local_keyframes = local_base.keyframes;
    // Raising the count makes update_kfs() answer results from before this jump with the adopted
    // base. The same number goes into the base, so that frames localised on it can be told apart
    // from older ones.
    ++jump_count;
    local_base.jump_count = std::uint32_t(jump_count);
    local_base.reloc_pose = loc.pose;
    local_base.reloc_inliers = std::uint32_t(r.inliers);
    local_base.reloc_mode = 5;
    loc.reloc_mode = 5;
    FQ_LOG(fq::log::DEV) << " LP : INCREMENT JUMP COUNT to " << jump_count;
    return true;
}

// The anchors are updated against the `local_base` last built, so this belongs after the update of
// the local map. reset() clears the counter, and the next call then updates at once.
void Vezuzovizaze::update_objects(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    // Calls 1, 11, 21, … update the anchors.
    if (objects_update_count++ % 10 == 0) objects.update_anchors(solution, local_base, loc);
}

LocalBase Vezuzovizaze::update_more(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << " Update more " << loc.pose.time;
    if (solution.poses.size() == 1) {
        local_base = solution.local(local_keyframes, config);
    } else {
        // With more than one keyframe the base carries the cameras and the map's sizes but no map
        // points; only the stereo points are added below. Its zero identifier keeps update_kfs()
        // from taking it for a base of the current map.
        local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
        local_base.local_map.cameras = create_camera_system<float>(solution.cameras);
        local_base.nb_poses = std::uint32_t(solution.poses.size());
        local_base.nb_p2ds = std::uint32_t(solution.p2ds.size());
        local_base.nb_p3ds = std::uint32_t(solution.p3ds.size());
        // One empty range per camera, so that a lookup by camera index still finds an entry.
        for (std::size_t c = 0; c < solution.ncam(); ++c) local_base.local_map.ranges.emplace_back(0, c, 0, 0);
    }
    if (config.more_3d_points_size != 0) update_more_points(loc);
    local_base.objects = objects;
    return local_base;
}

LocalBase Vezuzovizaze::update_with_last_kf(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    // An empty map has no last keyframe and size - 1 would wrap, so the previous base is returned.
    if (!solution.poses.empty()) {
        const std::vector<std::uint32_t> best =
            pose_graph.best_neighbours(solution.poses.size() - 1, config.nb_opt_key_frames);
        local_keyframes.assign(best.begin(), best.end());
        local_base = solution.local(local_keyframes, config);
        local_base = update_more(loc);
    }
    return local_base;
}

// Optimises the map while holding the mutex, so other locked calls wait until it ends. The time
// measured here is published by map() with its own timings.
void Vezuzovizaze::update_map() {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    optimize_timer.tic();
    if (!optimization_enabled) FQ_LOG(fq::log::DEBUG) << "Mapping must be stopped, just do one iteration";
    Config copy = config;
    // Points accepted under a looser threshold in map() must not be judged by a stricter one here:
    // a configured 2.0 and a last value of 3.5 give 3.5.
    copy.INCREMENTAL_THRESHOLD = std::max(copy.INCREMENTAL_THRESHOLD, last_reprojection_threshold);
    // The flag itself is passed, not its value, so enable_optimization() can change it during the
    // run.
    incremental_optimization(solution, pose_graph, objects, copy, optimization_enabled, services);
    optimize_timer.toc();
}

// Takes no lock on purpose: update_map() holds the mutex while it optimises, and a locked call
// could change the flag only after the run.
void Vezuzovizaze::enable_optimization(bool enabled) {
    FQ_LOG(fq::log::DEV) << (enabled ? " Enable OPTIMIZATION !!! " : " Disable OPTIMIZATION !!! ");
    optimization_enabled.store(enabled);
}

// `f` runs under the mutex, so it may call back into this object on the same thread but must not
// wait for another thread that needs the mutex. An empty function is ignored.
void Vezuzovizaze::apply_on_solution(std::function<void(Solution&)> f) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    if (f) f(solution);
}

void Vezuzovizaze::apply_on_mapping(std::function<void(MappingInterface*)> f) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    if (f) f(this);
}

void Vezuzovizaze::pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) {
    std::lock_guard lock(mutex);
    if (surface_reconstruction) surface_reconstruction->pushRgb(rgb, pose);
}

void Vezuzovizaze::pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) {
    std::lock_guard lock(mutex);
    if (surface_reconstruction) surface_reconstruction->pushTof(frame, pose);
}

void Vezuzovizaze::share_map(const std::vector<std::uint8_t>& data) {
    MappingInterface::share_map(data);
}

// Returns to an empty map. The managers are destroyed before they are initialised again, so that
// no work on the old keyframes carries over into the new map.
void Vezuzovizaze::reset() {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << "Reset mapping";
    solution.reset(config);
    pose_graph.reset();
    for (w::Overlap& overlap : overlaps)
        if (overlap.more_points) overlap.more_points->reset_more_3d_points();
    objects.reset(config);
    patches_index = std::make_unique<PatchesIndex>();
    local_keyframes.clear();
    local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
    if (loop_closure_manager) {
        loop_closure_manager->destroy();
        loop_closure_manager->init();
    }
    if (keyframe_index) {
        keyframe_index->destroy();
        keyframe_index->init({});
    }
    if (loop_detector) loop_detector->reset();
    // Keyframe numbers start again from 0, so old submit times would be taken for those of new
    // keyframes.
    loop_submit_times.clear();
    objects_update_count = 0;
    // Were the count kept, new results starting at 0 would look older than the last jump, and
    // update_kfs() would keep returning the empty base.
    jump_count = 0;
    map_initialized = false;
}

void Vezuzovizaze::reset_more() {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    if (config.more_3d_points_size == 0) return;
    FQ_LOG(fq::log::DEV) << " Reset more ";
    for (w::Overlap& overlap : overlaps)
        if (overlap.more_points) overlap.more_points->reset_more_3d_points();
}

// Replaces the map by one built from the received map and this device's configuration. The graph
// and the indexes are rebuilt from the new map before use.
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
    // Read after fix(), so the anchors are the keyframes fixed by it; reduce_keyframes() then
    // keeps them, up to its limit.
    anchor_keyframes = solution.fixed_poses;
}

// Tries to extend the map from a frame that is lost, and undoes the attempt when it brings too
// little. On failure `loc` is again equal to `source`; on success `source` receives the updated
// result.
bool Vezuzovizaze::try_to_add_keyframe_while_lost(ResultLoc& loc, ResultLoc& source) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    loc = source;
    const std::size_t K0 = solution.poses.size();
    const std::size_t P0 = solution.p3ds.size();
    // Must be taken before R3D changes the map, since the rollback below swaps these parts back.
    Solution saved;
    solution.partial_copy(saved);
    local_keyframes = R3D(solution, loc, config, pose_graph, overlaps, services);
    if (solution.poses.size() == K0) {
        local_keyframes.clear();
        loc = source;
        return false;
    }
    // A new keyframe has to bring at least 30 points: starting from 1000, a total of 1029 is
    // rolled back and 1030 is kept.
    if (solution.p3ds.size() < P0 + 30) {
        // The graph goes first, because it is given the map while the keyframe is still in it.
        pose_graph.remove_last_keyframe(solution, P0);
        solution.remove_last_keyframe(int(P0));
        saved.partial_swap(solution);
        local_keyframes.clear();
        loc = source;
        return false;
    }
    solution.fixed_poses.insert(std::int32_t(solution.poses.size() - 1));
    if (keyframe_index) keyframe_index->submit_keyframe_descriptors(frame_descriptors(loc), loc);
    source = loc;
    // An empty list gives false although the keyframe stays in the map, so false alone does not
    // mean that the map is unchanged.
    return !local_keyframes.empty();
}

int Vezuzovizaze::add_3d_anchor(const AnchorType& type, Eigen::Vector3d position, double radius, double param) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    // The same identifier is the map key and is stored in the anchor; control_anchor() expects it
    // later.
    const std::int32_t id = Anchor3D::gen_id();
    objects.anchors.insert_or_assign(id, Anchor3D(type, position, radius, param, id));
    return id;
}

bool Vezuzovizaze::control_anchor(int id, const ControlAnchor& command) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    return objects.control_anchor(solution, id, command);
}

void Vezuzovizaze::add_grid(const std::string& name, const fq::Transform_<double>& pose, int a, int b, double size,
                            double) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << " CREATE CHESSBOARD " << a << " " << b << " " << size;
    // A grid of the same name is replaced. It is stored even when no optimiser is present.
    objects.chessboards.insert_or_assign(name, ConstraintChessboard{w::ChessBoard(a, b, size, pose), {}, w::now()});
    if (!services.optimise_incremental_chessboard) {
        // Turning enable_chessboard on would route every later optimisation to the missing entry.
        FQ_LOG(fq::log::ERROR) << "chessboard optimisation not available";
        return;
    }
    config.enable_chessboard = true;
    // This local flag stays true, so enable_optimization(false) does not stop this run, which
    // holds the mutex until it returns.
    std::atomic<bool> run{true};
    services.optimise_incremental_chessboard(solution, config, pose_graph, objects, run);
}
