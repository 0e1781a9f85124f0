// MappingServices: what the mapping coordinators use of the subsystems built beside them (keyframe
// vocabulary index, loop closure, loop detection, surface reconstruction and the optimisations).
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/frame/local_base.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/solution.h"

#include <boost/circular_buffer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct Config;
struct LocalizationConfig;
struct InfoLoc;
struct LocalMap;
class PoseGraph;
class Result;
class ResultLoc;
struct FqSlamRGB;

namespace w {
struct Frame;
}

namespace fq {
struct Plane;
struct PointClouds;
struct Surfaces;
namespace descriptors {

// The 16 floats of each descriptor of one keyframe (or one frame).
using KeyframeDescriptors = std::vector<std::array<float, 16>>;

// The frame's descriptors in that form, in feature order.
KeyframeDescriptors frame_descriptors(const ResultLoc& result);

// Keyframe vocabulary index. An implementation built with `live` runs an index-update worker
// ("wq_loopdet") between init and destroy; every operation is safe from any thread.
class DescriptorsIndexManagerInterface {
public:
    virtual ~DescriptorsIndexManagerInterface() = default;

    // A fresh index over per-keyframe descriptor lists (keyframe id = position in the list).
    virtual void init(const std::vector<KeyframeDescriptors>& keyframes) = 0;
    // Stops and joins the update worker.
    virtual void destroy() = 0;
    // Stops the worker and rebuilds the index from every keyframe of the map.
    virtual void reset(const Solution& map) = 0;
    // Queues one keyframe's descriptors and wakes the worker.
    virtual void submit_keyframe_descriptors(const KeyframeDescriptors& descriptors, const ResultLoc& result) = 0;
    // At most n (keyframe id, score) pairs, best first.
    virtual std::vector<std::pair<std::uint32_t, double>> find_nearest_keyframes(
        const KeyframeDescriptors& descriptors, std::size_t n) = 0;
};

// A finished loop detection: the place found and the local map around it.
struct LoopDetectionResult {
    std::int32_t detections = 0;           // keyframe candidates examined
    std::int32_t detected_keyframe = -1;   // keyframe of the reference map found, -1 none
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matches;  // (frame feature, map point)
    std::uint64_t inliers = 0;
    Solution map;                          // the map the detection ran on
    LocalBase local_base;                  // local map around the detected place
};

// Asynchronous loop detection: one detection thread at a time.
class LoopDetectorManagerInterface {
public:
    using Result = LoopDetectionResult;

    virtual ~LoopDetectorManagerInterface() = default;

    // Starts one detection unless one is busy.
    virtual void submit_loop_detection(DescriptorsIndexManagerInterface& index, const KeyframeDescriptors& descriptors,
                                       const ResultLoc& result, const Solution& map, const Config& config) = 0;
    // False while no detection has finished; otherwise joins it, fills result and answers whether
    // its inlier count exceeds 10.
    virtual bool pop_result(Result& result, bool live) = 0;
    // Joins a running detection and clears the busy state.
    virtual void reset() = 0;
};

}  // namespace descriptors

// Loop closure on a map copy, on the worker "wq_loopcl" when asynchronous.
class LoopClosureManagerInterface {
public:
    virtual ~LoopClosureManagerInterface() = default;

    virtual void init() = 0;
    // Stops the worker and releases its maps.
    virtual void destroy() = 0;
    // Queues (keyframe index, result) pairs.
    virtual void submit_loop_closure(const std::vector<std::pair<std::uint32_t, ResultLoc>>& keyframes) = 0;
    // False when no corrected map is ready. Otherwise copies map into backup, replaces map by the
    // corrected map with the keyframes added since the submission inserted again, may correct
    // pose, and answers true. May throw.
    virtual bool pop_result(Solution& map, Solution& backup, const std::vector<std::uint32_t>& keyframes,
                            w::PoseT& pose) = 0;
};

}  // namespace fq

namespace sr {

// Items a stage worker ran: count, items per second since its first, seconds since the last
// began, mean seconds per item.
struct StageTiming {
    std::int32_t count = 0;
    double frequency = 0.0;
    double sinceLastStart = 0.0;
    double meanSeconds = 0.0;
};

// Surface reconstruction bound to a coordinator's map and graph; destroying it stops its workers.
class SurfaceReconstructionInterface {
public:
    virtual ~SurfaceReconstructionInterface() = default;

    // A keyframe's fisheye images with its result, for depth registration and texturing.
    virtual void pushFisheyes(const Solution::P3ds& p3ds, const ResultLoc& result) = 0;
    // The latest colour frame and its pose, for texturing.
    virtual void pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) = 0;
    // A ToF depth frame with the pose at which it was taken.
    virtual void pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) = 0;

    // Output switches; a stop also stops the workers no output needs any more.
    virtual void startReconstruction() = 0;
    virtual void stopReconstruction() = 0;
    virtual void startPlaneDetection() = 0;
    virtual void stopPlaneDetection() = 0;
    virtual void startInstantReconstruction() = 0;
    virtual void stopInstantReconstruction() = 0;
    virtual void startInstantPlaneDetection() = 0;
    virtual void stopInstantPlaneDetection() = 0;
    virtual bool reconstructionRunning() const = 0;
    virtual bool planeDetectionRunning() const = 0;
    virtual bool instantReconstructionRunning() const = 0;
    virtual bool instantPlaneDetectionRunning() const = 0;

    // Never an empty handle; a set once handed out never changes.
    virtual std::shared_ptr<const fq::PointClouds> getPointCloud() const = 0;
    virtual std::shared_ptr<const fq::Surfaces> getSurface() const = 0;
    // Receivers run on the worker or mapping threads and must return promptly; an empty function
    // clears the slot. The point-cloud receiver may run on the mapping thread while its bundle
    // adjustment holds map_mutex: it must not take that mutex.
    virtual void onPointCloud(std::function<void(std::shared_ptr<const fq::PointClouds>)> f) = 0;
    virtual void onSurface(std::function<void(std::shared_ptr<const fq::Surfaces>)> f) = 0;
    virtual void onPlanes(std::function<void(std::shared_ptr<const std::vector<fq::Plane>>)> f) = 0;

    // For tests and benchmarks: true once every queue is empty and no item runs, false when the
    // timeout passed first.
    virtual bool waitUntilIdle(std::chrono::milliseconds timeout) = 0;
    // The meshing worker's items so far.
    virtual StageTiming meshingTiming() const = 0;
};

}  // namespace sr

// The services a coordinator is built with. An empty entry means the subsystem is not available:
// the coordinator then skips what needs it (see each user).
struct MappingServices {
    using IndexManagerFactory =
        std::function<std::unique_ptr<fq::descriptors::DescriptorsIndexManagerInterface>(bool live)>;
    // services: the coordinator's own, which optimise the keyframes loop closure inserts again into
    // its corrected map.
    using LoopClosureManagerFactory = std::function<std::unique_ptr<fq::LoopClosureManagerInterface>(
        fq::descriptors::DescriptorsIndexManagerInterface& index, const Solution& map, const Config& config,
        bool asynchronous, const MappingServices& services)>;
    using LoopDetectorFactory = std::function<std::unique_ptr<fq::descriptors::LoopDetectorManagerInterface>()>;
    using SurfaceReconstructionFactory = std::function<std::unique_ptr<sr::SurfaceReconstructionInterface>(
        const Config& config, Solution* map, PoseGraph* graph)>;

    // Clearing `run` ends the optimisation after its current iteration.
    using IncrementalOptimisation =
        std::function<void(Solution& map, const Config& config, const PoseGraph& graph, std::atomic<bool>& run)>;
    using BiasOptimisation = std::function<void(Solution& map, const Config& config, const PoseGraph& graph)>;
    using ObjectsOptimisation = std::function<void(Solution& map, const Config& config, const PoseGraph& graph,
                                                   ConstraintObjects& objects, std::atomic<bool>& run)>;
    using InertialInitialisation =
        std::function<bool(Solution& map, const Config& config, const boost::circular_buffer<ImuData>& imus)>;
    // Refines a young visual-inertial map once, every keyframe but the first; true when it did.
    using StartupRefinement = std::function<bool(Solution& map, const Config& config)>;
    using LoopFunction = std::function<void(Solution& map, Config config, std::function<void(int, int)> progress)>;
    using MergeMaps = std::function<Solution(std::vector<Solution>& maps, ResultLoc& a, ResultLoc& b, bool flag,
                                             std::vector<fq::Transform_<double>>& transforms)>;
    using FastResultLocalization =
        std::function<void(ResultLoc& result, const LocalBase& base, Config config, bool use_prior)>;
    using MatchAndComputePose =
        std::function<InfoLoc(LocalMap& map, Result& result, const LocalizationConfig& config)>;

    IndexManagerFactory make_index_manager;
    LoopClosureManagerFactory make_loop_closure_manager;
    LoopDetectorFactory make_loop_detector;
    SurfaceReconstructionFactory make_surface_reconstruction;

    IncrementalOptimisation optimise_incremental;
    IncrementalOptimisation optimise_incremental_with_inertial;
    BiasOptimisation optimise_incremental_with_inertial_bias_pre_int;
    ObjectsOptimisation optimise_incremental_chessboard;
    ObjectsOptimisation optimise_incremental_tag;
    InertialInitialisation optimise_inertial;
    StartupRefinement refine_startup_map;
    LoopFunction loop;
    MergeMaps merge_maps;
    FastResultLocalization fast_result_localization;
    MatchAndComputePose match_and_compute_pose;
};
