// sr::SurfaceReconstruction: the surface pipeline's one object, bound to a map and its covisibility
// graph: inputs, output switches, five named workers, published results and the map's ToF hooks.
#pragma once

#include "slam/impl/threads/work_queue.h"
#include "slam/map/pose_graph.h"
#include "slam/mapping/mapping_services.h"
#include "slam/surface/block_surface.h"
#include "slam/surface/chrono.h"
#include "slam/surface/keyframe.h"
#include "slam/surface/multiview.h"
#include "slam/surface/plane_segmentation.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/registration_residuals.h"
#include "slam/surface/texture_optimisation.h"
#include "slam/surface/texturing.h"
#include "slam/surface/tof_registration.h"
#include "slam/surface/voxel_grid.h"
#include "slam/surface/work_items.h"

#include <fq/slam_outputs.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sr {

// The signature of tangentPlanesMultiview.
using MultiviewDepthFunction =
    std::function<TangentPlanes(const std::vector<CameraInImu>&, const MultiviewPoints&, const ResultLoc&,
                                const PoseGraph&, MultiviewKeyframes, std::int32_t, const MultiviewPreProcessingConfig&)>;

// Pushes copy and queue on the caller's thread and never wait. Lock order: the ToF state mutex, then
// the map's mutex, then a result mutex or a worker's queue mutex; never two result mutexes, never a
// queue mutex with a result mutex. The plane receiver runs with planeMutex held and must not call onPlanes.
class SurfaceReconstruction final : public SurfaceReconstructionInterface {
public:
    // map and graph are not owned and may be null; the map outlives this object. Missing
    // calibrations are logged, never thrown.
    SurfaceReconstruction(const SurfaceReconstructionConfig& settings, Solution* map, PoseGraph* graph);
    // Clears the map's hooks, then stops the workers, producers first, dropping what is queued.
    ~SurfaceReconstruction() override;

    SurfaceReconstruction(const SurfaceReconstruction&) = delete;
    SurfaceReconstruction& operator=(const SurfaceReconstruction&) = delete;

    void pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) override;
    void pushFisheyes(const Solution::P3ds& points, const ResultLoc& result) override;
    void pushRgb(const std::shared_ptr<FqSlamRGB>& frame, const w::PoseT& pose) override;

    void startReconstruction() override { reconstructionRunning_ = true; }
    void startPlaneDetection() override { planeDetectionRunning_ = true; }
    void startInstantReconstruction() override { instantReconstructionRunning_ = true; }
    void startInstantPlaneDetection() override { instantPlaneDetectionRunning_ = true; }
    void stopReconstruction() override;
    void stopPlaneDetection() override;
    void stopInstantReconstruction() override;
    void stopInstantPlaneDetection() override;
    bool reconstructionRunning() const override { return reconstructionRunning_; }
    bool planeDetectionRunning() const override { return planeDetectionRunning_; }
    bool instantReconstructionRunning() const override { return instantReconstructionRunning_; }
    bool instantPlaneDetectionRunning() const override { return instantPlaneDetectionRunning_; }
    // Instant steps that grew instant planes (their flag and a plane receiver were both set).
    std::uint64_t instantPlaneSteps() const { return instantAdjacencyBuilds.load(std::memory_order_relaxed); }

    std::shared_ptr<const fq::PointClouds> getPointCloud() const override;
    std::shared_ptr<const fq::Surfaces> getSurface() const override;
    std::shared_ptr<const std::vector<fq::Plane>> getPlanes() const;
    void onPointCloud(std::function<void(std::shared_ptr<const fq::PointClouds>)> f) override;
    void onSurface(std::function<void(std::shared_ptr<const fq::Surfaces>)> f) override;
    void onPlanes(std::function<void(std::shared_ptr<const std::vector<fq::Plane>>)> f) override;

    bool waitUntilIdle(std::chrono::milliseconds timeout) override;
    StageTiming meshingTiming() const override;

    // The ToF mapping hand-off's end: queues the meshing job of the pending keyframe, releases the
    // waiting ToF worker and publishes the clouds that are new or whose pose changed in any bit.
    // On the mapping thread it runs with the map's mutex held by the caller.
    void callbackWhenTofMappingFinished(const std::map<std::int32_t, std::int32_t>& updated);

    // The map's ToF factors for the updated depth keyframes: registration residuals of each
    // keyframe covering more than half its planes, and point-to-plane residuals. Rebuilds the
    // keyframes' neighbour links symmetrically. Runs with the map's mutex held by the caller.
    std::pair<TofPlaneFactors, TofDepthFactors> getConstraints(Solution& map, const PoseGraph& graph,
                                                               const std::vector<std::uint32_t>& keyframeList,
                                                               const std::set<int>& keyframeSet, KeyframeMap& keyframes,
                                                               const std::map<std::int32_t, std::int32_t>& updated);

    const SurfaceReconstructionConfig& settings() const { return config; }

private:
    friend struct SurfaceReconstructionAccess;
    struct HookGuard;

    void updateSlamTof(InputDataTof& item);
    void updateSlamMultiview(InputDataMultiview& item);
    void updateMeshIncremental(MeshingData& item);
    void updateInstant(InstantData& item);
    void updatePlaneSegmentation(PlaneSegmentationData& item);
    void optimizeColor(const MeshingData& data, const std::set<int>& ids);
    void optimizeGray(const MeshingData& data, const std::set<int>& ids);
    // The texturing image of the item's new keyframe, then the exposure correction of the
    // updated keyframes.
    void prepareTexturingImages(MeshingData& item, Chrono& chrono);
    void updateTextureFast(BlockMeshMap& meshes, const MeshingData& data);
    void updateTexturePrecise(BlockMeshMap& meshes, const MeshingData& data);
    void cleanQueues();
    bool anyFlag() const;
    // The ToF worker's wait for the mapping: ends when the callback cleared the pending frame or
    // the object stops.
    void waitForMapping();
    void retireKeyframe(std::int32_t id, Keyframe& frame);
    // Installs the clouds of the new keyframe (may be null) and the poses that differ from the
    // snapshots in any bit, then calls the receiver with what changed, after the lock.
    void publishPointClouds(const std::shared_ptr<Keyframe>& newKeyframe, const SnapshotMap& snapshots);
    // lockMap: the caller does not hold the map's mutex (the ToF worker in direct mode).
    void finishMapping(const std::map<std::int32_t, std::int32_t>& updated, bool lockMap);

    SurfaceReconstructionConfig config;
    // Held by the ToF worker for a whole item and by a switch that empties the frame buffer and the
    // registration neighbours (a push may restart the worker at any time). Taken before mapMutex.
    std::mutex tofStateMutex;
    FrameBuffer frameBuffer;
    KeyframeMap keyframes;
    std::map<std::int32_t, std::int32_t> lastNeighbors;
    std::int32_t nextKeyframeId = 0;
    float vignettingRadius = 500.0f;
    // The exposure optimisers of the texturing images; a test may put counting ones in their place.
    std::function<void(const MeshingData&, const std::set<int>&, const TextureModels&, float&)> colourOptimiser =
        sr::optimizeColor;
    std::function<void(const MeshingData&, const std::set<int>&, const TextureModels&, float&)> greyOptimiser =
        sr::optimizeGray;
    // Meshing thread only: texture widths without a model already reported, and whether a fisheye
    // texture image without an unwarper was.
    std::set<std::int32_t> missingTextureWidths;
    bool noUnwarperWarned = false;
    std::mutex meshMutex;
    TridimStruct<VoxelData> voxelGrid;
    std::unordered_map<std::uint64_t, std::shared_ptr<Surface>> blockMeshes;
    // The segmented planes and the next plane id; the plane worker's alone.
    PlaneSegmentation planeSegmentation;
    // Block meshes gathered from queued items and not yet segmented; the plane worker's alone.
    std::map<std::uint64_t, std::shared_ptr<Surface>> pendingPlaneMeshes;
    double lastMultiviewTime = 0.0;
    std::mutex imageMutex;
    std::shared_ptr<FqSlamRGB> lastRgb;
    w::PoseT lastRgbPose;
    std::vector<fqMat> lastFisheyes;
    w::PoseT lastFisheyePose;
    mutable std::mutex pointCloudMutex;
    mutable std::mutex surfaceMutex;
    mutable std::mutex planeMutex;
    std::shared_ptr<const fq::PointClouds> pointClouds;
    std::shared_ptr<const fq::Surfaces> surfaces;
    std::shared_ptr<const std::vector<fq::Plane>> publishedPlanes;
    std::function<void(std::shared_ptr<const fq::PointClouds>)> onPointCloudCallback;
    std::function<void(std::shared_ptr<const fq::Surfaces>)> onSurfaceCallback;
    std::function<void(std::shared_ptr<const std::vector<fq::Plane>>)> onPlanesCallback;
    std::atomic<bool> reconstructionRunning_{false};
    std::atomic<bool> planeDetectionRunning_{false};
    std::atomic<bool> instantReconstructionRunning_{false};
    std::atomic<bool> instantPlaneDetectionRunning_{false};
    std::atomic<std::uint64_t> instantAdjacencyBuilds{0};
    // Set once the destructor began: ends the hand-off wait.
    std::atomic<bool> stopping{false};
    std::condition_variable_any mappingDone;
    std::atomic<bool> noDepthWarned{false};
    // Steady-clock seconds; guarded by meshingTimingMutex.
    mutable std::mutex meshingTimingMutex;
    std::int32_t meshingItems = 0;
    double meshingFirstStart = 0.0;
    double meshingLastStart = 0.0;
    double meshingSeconds = 0.0;
    // Multiview mode, multiview worker only: the covisibility of the depth keyframes by their own
    // ids (the map's graph belongs to the mapping thread and is never written here), and the
    // tangent-plane estimation (a seam for tests).
    PoseGraph multiviewGraph;
    MultiviewDepthFunction multiviewDepth = tangentPlanesMultiview;
    // The rig as the tangent planes take it: camera to body, unwarped pinhole models.
    std::vector<CameraInImu> multiviewCameras;
    // Steady-clock seconds of the multiview throttle (a seam for tests).
    std::function<double()> throttleClock = Chrono::steadySeconds;
    std::atomic<bool> instantMissing{false};
    // Workers last, so that they are joined before the state they use goes (the destructor also
    // stops them explicitly, producers first).
    fq::Worker<PlaneSegmentationData> planeSegmentationWorker;
    fq::Worker<MeshingData> meshingWorker;
    fq::Worker<InstantData> instantWorker;
    fq::Worker<InputDataMultiview> multiviewWorker;
    fq::Worker<InputDataTof> tofWorker;
    Solution* solution = nullptr;
    PoseGraph* poseGraph = nullptr;
    std::shared_ptr<std::mutex> ownMapMutex;
    std::shared_ptr<std::mutex> mapMutex;
    // Shared with the hooks installed into the map: a map copy that outlives this object finds it
    // null and gets empty factors or a no-op.
    std::shared_ptr<HookGuard> hookGuard;
};

}  // namespace sr
