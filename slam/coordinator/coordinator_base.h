// CoordinatorBase: what the two mapping coordinators (host mode and mixed mode) hold and do alike:
// the live map and its companions built from the services, the update and relocalisation roads,
// and the record of the choices each coordinator makes differently on them.
#pragma once

#include "slam/config/config.h"
#include "slam/coordinator/coordinator_steps.h"
#include "slam/coordinator/front_end_coordinator.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/frame/local_base.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/mapping/mapping_services.h"
#include "slam/stereo/overlap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

class PatchesIndex;

// The choices the mapping coordinators make differently on the roads CoordinatorBase runs for
// them; each coordinator fills one record once. People and scripts read the log lines, so the
// log fields keep each coordinator's own wording.
struct CoordinatorPolicy {
    // Names the coordinator in the construction's lines, "<name>::relocalization…" and the line
    // of a corrected map fetched from loop closure.
    const char* name;
    // The numbers that head some DEV lines: 1220/1226 (relocalised on the reference/current map),
    // 1501 (one vocabulary attempt), 678/608/562 (extra stereo points of update_more, of a result
    // without matches, of a localised result), 581 (their reset).
    bool numeric_log_tags;
    // The host-mode wording: the extra lines (method 1's keyframes, the candidates and the time of
    // a vocabulary search, the cameras of a received map, each loop-closure submission), the
    // orange attempt line, a fetched map and an adopted detection at INFO rather than DEV, and
    // the local map's point count rather than the matched points on relocalization4's lines.
    bool detailed_logs;

    // relocalization3's query to the vocabulary index (relocalization4 asks for 20).
    std::size_t vocabulary_candidates;
    // A vocabulary attempt is kept only from min_inlier_to_be_re_localized inliers on; otherwise
    // any attempt better than the ones before is kept and the final test decides.
    bool candidates_from_threshold;
    // A candidate already tried, or among the best 3 neighbours of one tried, is skipped.
    bool skip_tried_neighbours;
    // A vocabulary attempt starts from its candidate keyframe's pose with no inlier.
    bool attempt_from_candidate_pose;
    // With cslam the current map is searched only among the keyframes added after the received
    // ones, and not at all while there is none.
    bool cslam_new_keyframes_only;
    // reloc_attempts: one more per relocalisation, 0 on the failure that finds it above 30, on a
    // localised update and 20 once a received map is adopted.
    bool count_reloc_attempts;
    // The relocalised inlier count goes to the local map (LocalBase::reloc_inliers).
    bool store_reloc_inliers;
    // A corrected map fetched from loop closure gets a new identifier, and the pose graph is kept
    // in backup_pose_graph beside the map's backup so that both can be rolled back.
    bool renew_map_id_on_loop_closure;
    // A received map is fixed with Solution::fix (velocity and inertial tables sized to its
    // keyframes); otherwise only its points and keyframes are marked fixed.
    bool fix_received_map_tables;

    // The near keyframes update_kfs asks for; the local keyframes then come from the first
    // nb_opt_key_frames of them. None: nb_opt_key_frames, all of them feeding the local keyframes.
    std::optional<int> near_keyframes;
    // A localised result's local map: Solution::local_without_outlier rather than the pose-based
    // Solution::local without duplicates.
    bool local_without_outlier;
    // CSLAM loop detection on the 1st, (1 + period)th … update lost from the reference map (at
    // least 1).
    std::uint64_t detection_period;
    // The nearby keyframe drawn into the local keyframes only while online loop closure is off.
    bool draw_only_without_loop_closure;
    // Online loop closure (fetch and submission) only while the device turns slower than this.
    std::optional<double> loop_closure_gyro_limit_radps;
    // Only keyframes of a localised result are submitted to loop closure.
    bool submit_localized_only;
    // An adopted loop detection takes the detector's local map (mode 5, its inliers) rather than
    // the local map of the detected keyframe's best neighbours; its check line then gives the
    // detection count rather than the detected keyframe.
    bool detector_local_base;
};

// Interface is MappingInterface or one of its refinements. The recursive mutex serialises every
// operation that touches the members or the map; the accessors take no lock.
template <class Interface>
class CoordinatorBase : public Interface {
public:
    const Solution& get_solution() const override { return solution; }
    Solution& get_solution() override { return solution; }
    std::vector<w::Overlap>& get_overlaps() override { return overlaps; }
    PoseGraph& get_pose_graph() override { return pose_graph; }
    fq::LoopClosureManagerInterface* get_loop_closure_manager() override { return loop_closure_manager.get(); }
    void call_loop() override;
    // The map and its companions emptied, the managers restarted, the counters zeroed.
    void reset() override;
    // The answer to a result: a stale jump gets the stored local map; then a corrected map from
    // loop closure, an adopted loop detection, the local keyframes' map for a result without
    // matches, or the local map around the near keyframes.
    LocalBase update_kfs(ResultLoc& loc) override;
    // Anchors updated on the 1st, 11th, 21st… call.
    void update_objects(ResultLoc& loc) override;
    LocalBase update_with_last_kf(ResultLoc& loc) override;
    LocalBase update_more(ResultLoc& loc) override;
    void reset_more() override;
    // Adopts the received map as the fixed reference map.
    void set_cslam_solution(const Solution& received) override;
    void update_other_stuff(ResultLoc& loc, std::size_t keyframes_before) override;
    void update_map() override;
    void apply_on_solution(std::function<void(Solution&)> f) override;
    void apply_on_mapping(std::function<void(MappingInterface*)> f) override;
    int add_3d_anchor(const AnchorType& type, Eigen::Vector3d position, double radius, double param) override;
    bool control_anchor(int id, const ControlAnchor& command) override;
    void pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) override;
    void pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) override;
    sr::SurfaceReconstructionInterface* surface_reconstruction() override { return surface.get(); }

    // Relocalisation: on the local keyframes (reloc_mode 1), then on the vocabulary candidates of
    // the reference map (3, with cslam) or of the current map (4). Attempts work on copies of the
    // result; on success local is the local map of the winning attempt.
    bool relocalization(ResultLoc& loc, LocalBase& local);
    // The best of the vocabulary candidates, each with its 3 best neighbours; the search stops at
    // a relocalised attempt with more than 80 inliers. On success local_keyframes is the winner.
    bool relocalization3(ResultLoc& loc, LocalBase& local, bool reference);
    // The best of the first 10 of 20 vocabulary candidates; when it is not localised, the first
    // localised one of the next 10.
    bool relocalization4(ResultLoc& loc);
    // On the local keyframes of a map just corrected by loop closure, then on the vocabulary.
    bool relocalization_without_new_kf(ResultLoc& loc);
    // True when a corrected map from loop closure was adopted; local_keyframes become the best
    // neighbours of its newest keyframe (or of the one before), none when fewer than 2.
    bool fetch_loop_closure(ResultLoc& loc);

    // Trial insertion kept only when it creates at least 30 points; source gets the result.
    bool try_to_add_keyframe_while_lost(ResultLoc& loc, ResultLoc& source);
    // Stores the named board (empty history, the current time) and runs the chessboard
    // optimisation with enable_chessboard on; without that optimisation in the build the board is
    // only stored, an ERROR is logged and enable_chessboard stays off. d has no effect.
    void add_grid(const std::string& name, const fq::Transform_<double>& pose, int a, int b, double size, double d);

    // The coordinator's configuration copy.
    const Config& get_config() const { return config; }
    const std::vector<unsigned>& get_local_keyframes() const { return local_keyframes; }
    std::int32_t get_jump_count() const { return jump_count; }
    std::uint64_t loop_closures_adopted() const override { return adopted_loop_closures.load(); }
    const ConstraintObjects& get_objects() const { return objects; }

protected:
    // cslam switches online loop closure off.
    CoordinatorBase(Config config, MappingServices services, const CoordinatorPolicy& policy);
    ~CoordinatorBase() override;

    // Hooks of update_kfs, in the order it calls them.
    // First: true when the result comes from another map and local_base, as this leaves it,
    // answers it. None by default.
    virtual bool answer_other_map(ResultLoc& loc);
    // With online loop closure on (and the device slow enough): fetches a corrected map and
    // relocalises on it; true when that answers the result.
    virtual bool answer_after_loop_closure(ResultLoc& loc) = 0;
    // Last, on the answer of every road but a stale jump's and another map's. Nothing by default.
    virtual void take_shared_results(const LocalBase& answer);

    // The opening of every relocalisation entry: the VERBOSE line " [ <coordinator>: Relocalization ] ",
    // the result's "Re-Localization" timer with its profiling row, and the descriptor count check
    // (a VERBOSE line when it fails).
    [[nodiscard]] RelocalizationOpening open_relocalization(ResultLoc& loc, const char* coordinator);
    // Takes the result's map lock (a WARNING when parallel mapping runs without one); the guard
    // releases it when the caller's scope ends.
    [[nodiscard]] UnlockOnExit hold_map(ResultLoc& loc);
    // One keyframe insertion with these settings under the timer "R3D"; update_other_stuff
    // follows when other_stuff is set.
    void insert_keyframe(ResultLoc& loc, const Config& settings, bool other_stuff);
    // The incremental optimisation of the map with these settings under optimize_timer.
    void optimize_map(const Config& settings);
    // local_keyframes joined by the keyframes of the result's inliers (nb_opt_key_frames of them).
    void keep_keyframes_of_inliers(const ResultLoc& loc);
    bool adopt_loop_detection(ResultLoc& loc);
    // Online loop closure allowed for this result by the gyroscope limit.
    bool slow_enough_for_loop_closure(const ResultLoc& loc) const;
    // fast_result_localization without a prior; without that service the result gets no inlier.
    void localize_without_prior(ResultLoc& loc, const LocalBase& base);
    // The shared steps on the members (coordinator_steps.h).
    void push_fisheyes(ResultLoc& loc);
    void update_more_points(ResultLoc& loc, int tag);
    void draw_random_keyframe(const ResultLoc& loc);
    // The tag when the policy prints numeric log tags, else none (-1).
    int log_tag(int tag) const { return policy.numeric_log_tags ? tag : -1; }
    // A single local keyframe becomes its best 3 covisible neighbours.
    void widen_single_local_keyframe();
    void rebuild_indexes();
    // Replaces the map's content; its surface-reconstruction hooks belong to the live map and stay.
    void replace_map(Solution replacement);

    const CoordinatorPolicy policy;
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
    std::unique_ptr<sr::SurfaceReconstructionInterface> surface;
    std::mt19937 random_engine;
    LocalBase local_base{std::array<std::uint64_t, 2>{0, 0}};
    std::unique_ptr<PatchesIndex> patches_index;
    ConstraintObjects objects;
    std::vector<unsigned> local_keyframes;

    // The map and graph before the last fetched loop closure (the graph only with
    // renew_map_id_on_loop_closure).
    Solution backup_solution;
    PoseGraph backup_pose_graph;
    std::int32_t objects_update_count = 0;
    std::int32_t jump_count = 0;
    std::int32_t reloc_attempts = 0;
    std::atomic<std::uint64_t> adopted_loop_closures{0};  // not zeroed by a reset
    std::unordered_map<std::int32_t, double> loop_submit_times;
    std::vector<unsigned> near_keyframes;
    std::uint64_t refine_count = 0;
    std::uint64_t loop_detection_count = 0;
    fq::descriptors::LoopDetectionResult loop_detection_result;
    std::atomic<bool> optimization_enabled{true};
    TicToc optimize_timer{"OptimizeMap"};
};

extern template class CoordinatorBase<MappingInterface>;
extern template class CoordinatorBase<FrontEndCoordinator>;
