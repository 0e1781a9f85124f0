// CoordinatorBase: what the two mapping coordinators (host mode and mixed mode) hold and do alike:
// the live map and its companions built from the services, and the operations they share.
#pragma once

#include "slam/coordinator/front_end_coordinator.h"
#include "slam/frame/local_base.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/mapping/mapping_services.h"
#include "slam/config/config.h"
#include "slam/stereo/overlap.h"
#include "slam/impl/misc/stopwatch.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

class PatchesIndex;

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
    // Anchors updated on the 1st, 11th, 21st… call.
    void update_objects(ResultLoc& loc) override;
    LocalBase update_with_last_kf(ResultLoc& loc) override;
    LocalBase update_more(ResultLoc& loc) override;
    void reset_more() override;
    void apply_on_solution(std::function<void(Solution&)> f) override;
    void apply_on_mapping(std::function<void(MappingInterface*)> f) override;
    int add_3d_anchor(const AnchorType& type, Eigen::Vector3d position, double radius, double param) override;
    bool control_anchor(int id, const ControlAnchor& command) override;
    void pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) override;
    void pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) override;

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
    // name heads the log lines of the construction; cslam switches online loop closure off.
    CoordinatorBase(Config config, MappingServices services, const std::string& name);
    ~CoordinatorBase() override;

    // The map and its companions emptied, the managers restarted, the counters zeroed.
    void reset_common();
    // fast_result_localization without a prior; without that service the result gets no inlier.
    void localize_without_prior(ResultLoc& loc, const LocalBase& base);
    // A single local keyframe becomes its best 3 covisible neighbours.
    void widen_single_local_keyframe();
    void rebuild_indexes();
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
    std::int32_t objects_update_count = 0;
    std::int32_t jump_count = 0;
    std::atomic<std::uint64_t> adopted_loop_closures{0};  // not zeroed by a reset
    std::unordered_map<std::int32_t, double> loop_submit_times;
    std::vector<unsigned> near_keyframes;
    std::uint64_t refine_count = 0;
    std::uint64_t loop_detection_count = 0;
    fq::descriptors::LoopDetectionResult loop_detection_result;
    std::atomic<bool> optimization_enabled{true};
    TicToc optimize_timer{"OptimizeMap"};
    // Tag of update_more's " Update more from " line (none when negative).
    int update_more_tag = -1;
};

extern template class CoordinatorBase<MappingInterface>;
extern template class CoordinatorBase<FrontEndCoordinator>;
