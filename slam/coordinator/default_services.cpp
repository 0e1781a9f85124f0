/*
 * Connects the entries of MappingServices to the concrete classes and functions of the subsystems,
 * so coordinators can call them without including their headers. The lambdas capture nothing and
 * keep no state: maps, configs and results come in as arguments on each call. Factories hand
 * ownership to the caller through unique_ptr, while the other entries forward to a free function
 * of the same name.
 */
#include "slam/coordinator/default_services.h"

#include "slam/config/config.h"
#include "slam/frame/result.h"
#include "slam/inertial/inertial_initialization.h"
#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/localization.h"
#include "slam/loopclosure/descriptors_index_manager.h"
#include "slam/loopclosure/loop_closure_manager.h"
#include "slam/loopclosure/loop_detector_service.h"
#include "slam/loopclosure/map_merging.h"
#include "slam/loopclosure/synchronous_loop_closure.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/bundle_adjustment.h"
#include "slam/optimization/chessboard_bundle_adjustment.h"
#include "slam/optimization/inertial_bundle_adjustment.h"
#include "slam/optimization/startup_refinement.h"
#include "slam/optimization/tag_bundle_adjustment.h"
#include "slam/surface/surface_reconstruction.h"

#include <memory>
#include <utility>

// One entry per line: each subsystem fills its own.
MappingServices default_mapping_services() {
    MappingServices services;
    services.make_index_manager = [](bool live) -> std::unique_ptr<fq::descriptors::DescriptorsIndexManagerInterface> { return std::make_unique<fq::descriptors::DescriptorsIndexManager>(live); };
    // The cast ties this entry to make_index_manager above: an index of another class makes it
    // throw std::bad_cast, so the two entries have to be replaced together.
    services.make_loop_closure_manager = [](fq::descriptors::DescriptorsIndexManagerInterface& index, const Solution& map, const Config& config, bool asynchronous, const MappingServices& owner) -> std::unique_ptr<fq::LoopClosureManagerInterface> { return std::make_unique<fq::LoopClosureManager>(dynamic_cast<fq::descriptors::DescriptorsIndexManager&>(index), map, config, asynchronous, owner); };
    services.make_loop_detector = []() -> std::unique_ptr<fq::descriptors::LoopDetectorManagerInterface> { return std::make_unique<fq::descriptors::LoopDetectorService>(); };
    // Ownership of the map and graph stays with the caller; just their pointers are passed on.
    services.make_surface_reconstruction = [](const Config& config, Solution* map, PoseGraph* graph) -> std::unique_ptr<sr::SurfaceReconstructionInterface> { return std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(config), map, graph); };
    // run is passed by reference, so another thread can change it during the call.
    services.optimise_incremental = [](Solution& map, const Config& config, const PoseGraph& graph, std::atomic<bool>& run) { optimise_incremental(map, config, graph, run); };
    services.optimise_incremental_with_inertial = [](Solution& map, const Config& config, const PoseGraph& graph, std::atomic<bool>& run) { optimise_incremental_with_inertial(map, config, graph, run); };
    // There is no run flag here, so callers cannot ask this step to stop early.
    services.optimise_incremental_with_inertial_bias_pre_int = [](Solution& map, const Config& config, const PoseGraph& graph) { optimise_incremental_with_inertial_bias_pre_int(map, config, graph); };
    services.optimise_incremental_chessboard = [](Solution& map, const Config& config, const PoseGraph& graph, ConstraintObjects& objects, std::atomic<bool>& run) { optimise_incremental_chessboard(map, config, graph, objects, run); };
    services.optimise_incremental_tag = [](Solution& map, const Config& config, const PoseGraph& graph, ConstraintObjects& objects, std::atomic<bool>& run) { optimise_incremental_tag(map, config, graph, objects, run); };
    services.optimise_inertial = [](Solution& map, const Config& config, const boost::circular_buffer<ImuData>& imus) { return optimise_inertial(map, config, imus); };
    // Callers get just the refined flag; the rest of the returned result is dropped.
    services.refine_startup_map = [](Solution& map, const Config& config) { return refine_startup_map(map, config).refined; };
    // Config is taken by value and moved on, so changes made by the loop don't reach the caller's
    // config. progress can be empty, as run_loop passes it.
    services.loop = [](Solution& map, Config config, std::function<void(int, int)> progress) { loop(map, std::move(config), std::move(progress)); };
    // Maps, both results and transforms are non-const references, so the merge can change the
    // caller's objects directly.
    services.merge_maps = [](std::vector<Solution>& maps, ResultLoc& a, ResultLoc& b, bool search, std::vector<fq::Transform_<double>>& transforms) { return merge_maps(maps, a, b, search, transforms); };
    // The outcome is read from result, as nothing is returned; localize_without_prior passes false
    // for use_prior.
    services.fast_result_localization = [](ResultLoc& result, const LocalBase& base, Config config, bool use_prior) { fast_result_localization(result, base, std::move(config), use_prior); };
    services.match_and_compute_pose = [](LocalMap& map, Result& result, const LocalizationConfig& config) { return match_and_compute_pose(map, result, config); };
    return services;
}
