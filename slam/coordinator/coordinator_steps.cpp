/*
 * Builds a coordinator's managers from optional service factories and runs its map steps as free
 * functions on state passed in by reference. make_coordinator_managers comes first: it may clear
 * flags in config, and it fills the overlaps that update_more_points and reset_more_points walk.
 * The map, pose graph and current result are changed in place and no lock is taken in these
 * functions, so callers must guard shared data themselves. An absent service or manager leads to a
 * skipped step or a failure result.
 */
#include "slam/coordinator/coordinator_steps.h"

#include "slam/cameras/camera_system.h"
#include "slam/core/rotation_stats.h"
#include "slam/frame/result.h"
#include "slam/geometry/frames.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/map/random_indices.h"
#include "slam/mapping/r3d.h"

#include <algorithm>
#include <atomic>
#include <set>

using fq::descriptors::frame_descriptors;

CoordinatorManagers make_coordinator_managers(const MappingServices& services, Config& config, Solution& solution,
                                              PoseGraph& pose_graph, const std::string& name) {
    CoordinatorManagers m;
    // The three factories count as one set: if just make_loop_detector is empty, both indexes and
    // the loop closure manager stay null too.
    const bool managers =
        services.make_index_manager && services.make_loop_closure_manager && services.make_loop_detector;
    // Clearing the flags keeps later code that reads config from counting on managers that stay
    // null.
    if (!managers && (config.enable_online_loop_closure || config.enable_loop_detection || config.cslam)) {
        FQ_LOG(fq::log::WARNING) << name << ":: loop closure, loop detection and cslam are not available; "
                                            "disabling them";
        config.enable_online_loop_closure = false;
        config.enable_loop_detection = false;
        config.cslam = false;
    }
    if (managers) {
        m.keyframe_index = services.make_index_manager(config.live);
        m.reference_keyframe_index = services.make_index_manager(config.live);
        // The index lives on the heap behind a unique_ptr, so the reference given to the loop
        // closure manager still holds after m is returned.
        auto& index = config.cslam ? *m.reference_keyframe_index : *m.keyframe_index;
        m.loop_closure_manager =
            services.make_loop_closure_manager(index, solution, config, config.asynchronous_online_loop_closure, services);
        m.loop_detector = services.make_loop_detector();
    }
    if (services.make_surface_reconstruction)
        m.surface_reconstruction = services.make_surface_reconstruction(config, &solution, &pose_graph);
    // On a throw m.overlaps stays empty, so later loops over the overlaps simply do nothing.
    try {
        m.overlaps = create_overlaps(config);
    } catch (const std::exception& e) {
        // A rig without overlapping pair maps without stereo points.
        FQ_LOG(fq::log::WARNING) << name << ":: no camera overlap: " << e.what();
    }
    return m;
}

bool surface_wants_fisheyes(const Config& config) {
    const bool wanted = config.surface_enable_reconstruction || config.surface_enable_planes ||
                        config.surface_enable_instant_reconstruction || config.surface_enable_instant_planes;
    // surface_use_fisheyes_texturing counts only while texturing is on; set alone, it gives false.
    const bool fisheyes =
        config.surface_use_fisheyes || (config.surface_enable_texturing && config.surface_use_fisheyes_texturing);
    return wanted && fisheyes;
}

void push_fisheyes(const Config& config, sr::SurfaceReconstructionInterface* surface, const Solution& solution,
                   ResultLoc& loc) {
    // Returning before tic keeps skipped calls out of the timer.
    if (!surface || !surface_wants_fisheyes(config)) return;
    loc.tic("PROCESS-Mesh-FSH", loc.pose.time);
    surface->pushFisheyes(solution.p3ds, loc);
    loc.toc("PROCESS-Mesh-FSH");
}

void update_more_points(std::vector<w::Overlap>& overlaps, const Solution& solution, const Config& config,
                        LocalBase& base, ResultLoc& loc, int tag) {
    if (tag < 0)
        FQ_LOG(fq::log::DEV) << " Update more from ";
    else
        FQ_LOG(fq::log::DEV) << " Update more from " << tag << " " << loc.pose.time;
    loc.tic("More3dPoints");
    for (w::Overlap& overlap : overlaps) {
        if (!overlap.more_points || !overlap.pre_matcher) continue;
        const w::CameraPair pair{overlap.first_camera, overlap.second_camera};
        // The tracker takes in this result before its points go to base; swapped, base would miss
        // what this result brings.
        overlap.more_points->update_more_3d_points(solution.cameras, loc, config, *overlap.pre_matcher, pair);
        overlap.more_points->add_more_3d_points(base, loc, pair);
    }
    loc.toc("More3dPoints");
}

void reset_more_points(std::vector<w::Overlap>& overlaps) {
    for (w::Overlap& overlap : overlaps)
        if (overlap.more_points) overlap.more_points->reset_more_3d_points();
}

void draw_nearby_keyframe(std::mt19937& engine, const Solution& solution, const ResultLoc& loc,
                          std::vector<unsigned>& local_keyframes) {
    const std::size_t N = solution.poses.size();
    // Draws may repeat and the set merges them: with N = 5, draws 2, 2, 4, 0, 4 leave 0, 2, 4. An
    // empty map makes no draw, so the index function is never asked for a range of zero.
    std::set<std::size_t> drawn;
    for (std::size_t i = 0; i < std::min<std::size_t>(N, 20); ++i)
        drawn.insert(std::size_t(portable_uniform_index(engine, N)));
    bool found = false;
    std::size_t chosen = 0;
    // Starting at 1.0 makes best the distance limit as well as the running minimum. Distances 0.8,
    // 0.5, 0.6 with small rotations choose 0.5; a keyframe that fails the rotation test leaves
    // best unchanged.
    double best = 1.0;
    for (std::size_t k : drawn) {
        const double d = distance3D(solution.poses[k], loc.pose);
        if (d < best && w::geodesic_distance(solution.poses[k], loc.pose) < 0.25) {
            best = d;
            chosen = k;
            found = true;
        }
    }
    // If the nearest keyframe is already local, the list keeps its order and no second-nearest is
    // tried.
    if (!found || std::find(local_keyframes.begin(), local_keyframes.end(), unsigned(chosen)) != local_keyframes.end())
        return;
    // With N = 100, chosen 42 and local keyframes 7, 120, 9, the result is 42, 7, 9.
    std::vector<unsigned> next{unsigned(chosen)};
    for (unsigned k : local_keyframes) {
        if (k < N)
            next.push_back(k);
        else
            FQ_LOG(fq::log::DEV) << " adding wrong keyframes " << k << " / " << N;
    }
    local_keyframes = std::move(next);
}

bool add_keyframe_while_lost(Solution& solution, PoseGraph& pose_graph, const Config& config,
                             const std::vector<w::Overlap>& overlaps, const MappingServices& services,
                             fq::descriptors::DescriptorsIndexManagerInterface* keyframe_index,
                             std::vector<unsigned>& local_keyframes, ResultLoc& loc, ResultLoc& source) {
    loc = source;
    const std::size_t K0 = solution.poses.size();
    const std::size_t P0 = solution.p3ds.size();
    // R3D works on the live map, so what a rollback needs must be copied before it runs.
    Solution saved;
    solution.partial_copy(saved);
    local_keyframes = R3D(solution, loc, config, pose_graph, overlaps, services);
    // An unchanged pose count means R3D inserted no keyframe, so there is none to remove.
    if (solution.poses.size() == K0) {
        local_keyframes.clear();
        loc = source;
        return false;
    }
    // With P0 = 1000, a map of 1029 points is rolled back and one of 1030 is kept.
    if (solution.p3ds.size() < P0 + 30) {
        // The graph is handled while the solution still holds the keyframe, because its removal
        // takes the solution as input. The swap comes last and puts the saved parts back.
        pose_graph.remove_last_keyframe(solution, P0);
        solution.remove_last_keyframe(int(P0));
        saved.partial_swap(solution);
        local_keyframes.clear();
        loc = source;
        return false;
    }
    // The new keyframe is the last pose: with 12 poses, index 11 is fixed.
    solution.fixed_poses.insert(std::int32_t(solution.poses.size() - 1));
    if (keyframe_index) keyframe_index->submit_keyframe_descriptors(frame_descriptors(loc), loc);
    source = loc;
    // The keyframe stays in the map even when R3D returned no local keyframes and the answer is
    // false.
    return !local_keyframes.empty();
}

LocalBase update_more_base(const Solution& solution, const std::vector<unsigned>& local_keyframes,
                           const Config& config) {
    if (solution.poses.size() == 1) return solution.local(local_keyframes, config);
    LocalBase base(std::array<std::uint64_t, 2>{0, 0});
    base.local_map.cameras = create_camera_system<float>(solution.cameras);
    base.nb_poses = std::uint32_t(solution.poses.size());
    solution.inertial_estimates_to(base);
    base.nb_p2ds = std::uint32_t(solution.p2ds.size());
    base.nb_p3ds = std::uint32_t(solution.p3ds.size());
    // One range per camera keeps the list as long as the rig even though the local map has no
    // points.
    for (std::size_t c = 0; c < solution.ncam(); ++c) base.local_map.ranges.emplace_back(0, c, 0, 0);
    return base;
}

void localize_without_prior(const MappingServices& services, const Config& config, ResultLoc& loc,
                            const LocalBase& base) {
    if (!services.fast_result_localization) {
        FQ_LOG(fq::log::ERROR) << "relocalization not available";
        // Zero inliers keeps a count from an earlier localisation from passing as success.
        loc.nb_inliers = 0;
        return;
    }
    services.fast_result_localization(loc, base, config, false);
}

int add_anchor(ConstraintObjects& objects, const AnchorType& type, const Eigen::Vector3d& position, double radius,
               double param) {
    // The same id is the map key and is stored in the anchor, so the two must stay equal.
    const std::int32_t id = Anchor3D::gen_id();
    objects.anchors.insert_or_assign(id, Anchor3D(type, position, radius, param, id));
    return id;
}

void add_chessboard(ConstraintObjects& objects, Solution& solution, Config& config, const PoseGraph& pose_graph,
                    const MappingServices& services, const std::string& name, const fq::Transform_<double>& pose,
                    int a, int b, double size) {
    FQ_LOG(fq::log::DEV) << " CREATE CHESSBOARD " << a << " " << b << " " << size;
    // A board stored under an existing name replaces the old one, along with its collected data.
    objects.chessboards.insert_or_assign(name, ConstraintChessboard{w::ChessBoard(a, b, size, pose), {}, w::now()});
    if (!services.optimise_incremental_chessboard) {
        // Turning enable_chessboard on would route every later optimisation to the missing entry.
        FQ_LOG(fq::log::ERROR) << "chessboard optimisation not available";
        return;
    }
    config.enable_chessboard = true;
    // The flag is local and starts true, so the caller has no handle to stop this optimisation.
    std::atomic<bool> run{true};
    services.optimise_incremental_chessboard(solution, config, pose_graph, objects, run);
}

bool run_loop(const MappingServices& services, Solution& solution, const Config& config) {
    if (!services.loop) {
        FQ_LOG(fq::log::ERROR) << "loop not available";
        return false;
    }
    // The progress function is empty, and calling it untested would throw std::bad_function_call.
    // The true returned below means that the loop function ran, not that it closed a loop.
    services.loop(solution, config, std::function<void(int, int)>());
    return true;
}

void reset_managers(fq::descriptors::DescriptorsIndexManagerInterface* keyframe_index,
                    fq::LoopClosureManagerInterface* loop_closure_manager,
                    fq::descriptors::LoopDetectorManagerInterface* loop_detector) {
    // Null managers are skipped, so this also works when make_coordinator_managers built none.
    // Each destroy comes before its init.
    if (loop_closure_manager) {
        loop_closure_manager->destroy();
        loop_closure_manager->init();
    }
    if (keyframe_index) {
        keyframe_index->destroy();
        keyframe_index->init({});
    }
    if (loop_detector) loop_detector->reset();
}

UnlockOnExit::~UnlockOnExit() {
    // The hook may be unset. It must not throw, since an exception leaving a destructor ends the
    // program.
    if (loc.unlock_map_update) loc.unlock_map_update();
}

RelocalizationRow::~RelocalizationRow() {
    // loc is a reference and must outlive this row; start must come from w::now() for the
    // difference to be a duration.
    loc.toc("Re-Localization");
    fq::log::profiling(loc.pose.time, "RL", w::now() - start);
}

TicToc& relocalization_timer() {
    // Built on a thread's first call and destroyed when that thread ends, so the returned
    // reference must not outlive the thread.
    thread_local TicToc timer("relocalization");
    return timer;
}

TicToc& relocalization_without_new_kf_timer() {
    thread_local TicToc timer("relocalization without new kf");
    return timer;
}
