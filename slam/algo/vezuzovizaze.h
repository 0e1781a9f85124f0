// Vezuzovizaze: the host-mode mapping coordinator. It owns the live map and what is kept in step
// with it, adds keyframes from localisation results and answers each result with the next LocalBase.
#pragma once

#include "slam/algo/front_end_coordinator.h"
#include "slam/algo/local_base.h"
#include "slam/algo/mapping_interface.h"
#include "slam/algo/mapping_services.h"
#include "slam/config/config.h"
#include "slam/features/overlap.h"
#include "slam/impl/misc/stopwatch.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class PatchesIndex;

// Threads: the coordinator starts none. Its jobs come on the front end's mapping workers and the
// session calls from the caller's thread; one recursive mutex serialises every operation that
// touches its members or the map (a function run by apply_on_mapping may call back). The
// accessors and enable_optimization take no lock. Lock order: this mutex, then the session's map
// lock (the result's hooks), then the map's map_mutex.
class Vezuzovizaze : public FrontEndCoordinator {
public:
    explicit Vezuzovizaze(Config config, MappingServices services = default_mapping_services());
    ~Vezuzovizaze() override;
    Vezuzovizaze(const Vezuzovizaze&) = delete;
    Vezuzovizaze& operator=(const Vezuzovizaze&) = delete;

    const Solution& get_solution() const override { return solution; }
    Solution& get_solution() override { return solution; }
    std::vector<w::Overlap>& get_overlaps() override { return overlaps; }
    PoseGraph& get_pose_graph() override { return pose_graph; }
    fq::LoopClosureManagerInterface* get_loop_closure_manager() override { return loop_closure_manager.get(); }
    void update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) override;
    void map(ResultLoc& loc) override;
    void call_loop() override;
    void reset() override;
    bool call_reloc(ResultLoc& loc, LocalBase& base) override;
    LocalBase update_kfs(ResultLoc& loc) override;
    void update_objects(ResultLoc& loc) override;
    LocalBase update_with_last_kf(ResultLoc& loc) override;
    LocalBase update_more(ResultLoc& loc) override;
    void reset_more() override;
    void set_cslam_solution(const Solution& received) override;
    void update_map() override;
    void enable_optimization(bool enabled) override;
    void apply_on_solution(std::function<void(Solution&)> f) override;
    void apply_on_mapping(std::function<void(MappingInterface*)> f) override;
    void pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) override;
    void pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) override;
    // Not supported: logs an error.
    void share_map(const std::vector<std::uint8_t>& data) override;
    int add_3d_anchor(const AnchorType& type, Eigen::Vector3d position, double radius, double param) override;
    bool control_anchor(int id, const ControlAnchor& command) override;

    // True when (motion initialisation is off and the map holds a 3-D point) or the inertial
    // initialisation has succeeded.
    bool map_is_initialized() const override;
    // One step of the inertial map initialisation on a copy of the frame's result: true only when
    // the initialisation succeeded (the map may have grown by a keyframe on false).
    bool motion_init(ResultLoc& loc) override;
    // Merges other (the second coordinator's map) into this map; transform receives the
    // transform between the two maps. False, with nothing changed, when no merged map comes.
    bool merge_map(const Solution& other, ResultLoc& other_result, ResultLoc& result,
                   fq::Transform_<double>& transform) override;
    // Replaces the map by the keyframes near the result's pose (keyframe 0 fixed, a new
    // identifier, cslam off) and returns the new local map (also kept as local_base).
    LocalBase set_new_map_from_current_pose(const ResultLoc& loc) override;

    // Relocalisation: on the local keyframes (reloc_mode 1), then on the vocabulary candidates of
    // the reference map (3) or of the current map (4). Attempts work on copies of the result.
    bool relocalization(ResultLoc& loc, LocalBase& local);
    bool relocalization3(ResultLoc& loc, LocalBase& local, bool reference);
    bool relocalization_without_new_kf(ResultLoc& loc);
    bool relocalization4(ResultLoc& loc);
    // Relocalises the result on a map just adopted from loop closure (reloc_mode 6, jump count
    // + 1); on failure restores the map, the graph and the identifier held before the fetch.
    bool relocate_after_lc(ResultLoc& loc, std::string caller);

    // Turns a one-keyframe map into two keyframes: matches the first keyframe-camera range's
    // unlinked points with the frame's camera-0 points, keeps the frame's rotation, estimates the
    // translation direction, scales it to 0.02 m and triangulates. Throws std::out_of_range on a
    // map without ranges.
    static void stereo_matching_init(Solution& map, ResultLoc& frame, Config config);

    // Stores the named board (empty history, the current time) and runs the chessboard
    // optimisation with enable_chessboard on; without that optimisation in the build the board is
    // only stored, an ERROR is logged and enable_chessboard stays off. d has no effect.
    void add_grid(const std::string& name, const fq::Transform_<double>& pose, int a, int b, double size, double d);
    const ConstraintObjects& get_objects() const { return objects; }

    // Keyframe insertion on a configuration copy (enable_opt_inc, enable_map_opt, quick_map_opt
    // set from the flags; low-speed settings for a still device), then update_other_stuff.
    void try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt, bool quick_opt, bool other_stuff);
    // Trial insertion kept only when it creates at least 30 points; source gets the result.
    bool try_to_add_keyframe_while_lost(ResultLoc& loc, ResultLoc& source);

    // The coordinator's configuration copy (read by tests and the front end).
    const Config& get_config() const { return config; }
    const std::vector<unsigned>& get_local_keyframes() const { return local_keyframes; }
    std::int32_t get_jump_count() const { return jump_count; }

private:
    friend struct VezuzovizazeTestAccess;

    void reduce_keyframes();
    bool fetch_loop_closure(ResultLoc& loc);
    bool adopt_loop_detection(ResultLoc& loc);
    void draw_random_keyframe(const ResultLoc& loc);
    void push_fisheyes(ResultLoc& loc);
    void update_more_points(ResultLoc& loc);
    void rebuild_indexes();
    // fast_result_localization without a prior; without that service the result gets no inlier.
    void localize_without_prior(ResultLoc& loc, const LocalBase& base);
    // A single local keyframe becomes its best 3 covisible neighbours.
    void widen_single_local_keyframe();
    // Replaces the map's content; its surface-reconstruction hooks belong to the live map and stay.
    void replace_map(Solution replacement);

    mutable std::recursive_mutex mutex;
    MappingServices services;

    Config config;
    std::vector<w::Overlap> overlaps;
    Solution solution;
    PoseGraph pose_graph;
    std::unique_ptr<fq::descriptors::DescriptorsIndexManagerInterface> keyframe_index;
    std::unique_ptr<fq::descriptors::DescriptorsIndexManagerInterface> reference_keyframe_index;
    std::unique_ptr<fq::LoopClosureManagerInterface> loop_closure_manager;
    std::unique_ptr<fq::descriptors::LoopDetectorManagerInterface> loop_detector;
    std::unique_ptr<sr::SurfaceReconstructionInterface> surface_reconstruction;
    std::mt19937 random_engine;
    LocalBase local_base{std::array<std::uint64_t, 2>{0, 0}};
    std::unique_ptr<PatchesIndex> patches_index;
    ConstraintObjects objects;
    std::vector<unsigned> local_keyframes;

    Solution backup_solution;
    PoseGraph backup_pose_graph;
    std::int32_t objects_update_count = 0;
    std::int32_t jump_count = 0;
    std::set<std::int32_t> anchor_keyframes;
    std::unordered_map<std::int32_t, double> loop_submit_times;
    std::vector<unsigned> near_keyframes;
    std::uint64_t refine_count = 0;
    std::uint64_t loop_detection_count = 0;
    bool map_initialized = false;
    double last_reprojection_threshold = 0.0;
    fq::descriptors::LoopDetectionResult loop_detection_result;
    std::atomic<bool> optimization_enabled{true};
    TicToc optimize_timer{"OptimizeMap"};
};
