/*
 * Depth frames, fisheye results and colour frames become keyframes, a voxel map with block meshes,
 * segmented planes and point clouds. The push calls fill the queue of an input worker, whose step
 * decides on keyframes. In ToF mode a new keyframe goes through the map's optimisation before it
 * is meshed, either by way of the hooks installed in the constructor or directly; in multiview
 * mode it goes straight to meshing. Meshing then feeds plane segmentation. Keyframes and map
 * records are guarded by the map mutex, the voxel grid and block meshes by meshMutex, and
 * published results are replaced as whole immutable sets under mutexes of their own.
 */
#include "slam/surface/surface_reconstruction.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_system.h"
#include "slam/core/rotation_stats.h"
#include "slam/frame/result.h"
#include "slam/impl/log/logger.h"
#include "slam/input/slam_records.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/surface/chrono.h"
#include "slam/surface/image_conversions.h"
#include "slam/surface/image_conversions.h"
#include "slam/surface/marching_cubes.h"
#include "slam/surface/mesh_cleanup.h"
#include "slam/surface/multiview_keyframes.h"
#include "slam/surface/sdf_update.h"
#include "slam/surface/tof_tangent_planes.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

namespace sr {

namespace {

// Used for log text; the comparisons in this code are made on the unconverted angles.
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Lists the keys and leaves the mapped counts out. A space follows each id and another opens the
// bracket, so {3, 7} reads "3 7  (2 kfs)".
std::string tofIdList(const std::map<std::int32_t, std::int32_t>& ids) {
    std::ostringstream os;
    for (const auto& [k, n] : ids) {
        (void)n;
        os << k << " ";
    }
    os << " (" << ids.size() << " kfs)";
    return os.str();
}

std::string tofIdList(const std::set<std::int32_t>& ids) {
    std::ostringstream os;
    for (std::int32_t k : ids) os << k << " ";
    os << " (" << ids.size() << " kfs)";
    return os.str();
}

std::string tofDelta(Chrono& chrono) { return " [delta " + chrono.deltaMs() + "ms]"; }
std::string tofTotal(const Chrono& chrono) { return " [total " + chrono.totalMs() + "ms]"; }

// Flattens the rotation row by row, so R(1, 2) lands at index 3·1 + 2 = 5.
fq::Transform toPublicTransform(const fq::Transform_<double>& T) {
    fq::Transform out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rotation[std::size_t(3 * r + c)] = T.R(r, c);
    for (int i = 0; i < 3; ++i) out.translation[std::size_t(i)] = T.t[i];
    return out;
}

// Compares bytes, not values: any change in the last bit counts as a move, and a NaN equals itself
// when its bits match. publishPointClouds relies on this to report a cloud again only when its
// pose changed.
bool sameTransformBits(const fq::Transform& a, const fq::Transform_<double>& T) {
    const fq::Transform b = toPublicTransform(T);
    return std::memcmp(a.rotation.data(), b.rotation.data(), sizeof(double) * 9) == 0 &&
           std::memcmp(a.translation.data(), b.translation.data(), sizeof(double) * 3) == 0;
}

// Converts the configured angle once, at construction: planeThresholds turns degrees into a
// smallest cosine, so 60 degrees becomes about 0.5 and the per-triangle test is a dot product
// against a constant.
PlaneSegmentationSettings segmentationSettings(const SurfaceReconstructionConfig& c) {
    PlaneSegmentationSettings s;
    s.thresholds = planeThresholds(c.planeMaxAngle, c.planeMaxDistance);
    s.associationRadius = c.planeAssociationRadius;
    s.seedRadius = c.planeSeedRadius;
    return s;
}

// The texture camera in the world: the body pose at the texture image composed with the
// extrinsic of the smallest texture width.
w::PoseT textureCamera(const SurfaceReconstructionConfig& config, const w::PoseT& texturePose) {
    // The map of extrinsics is ordered by image width, which makes begin() the smallest one. It
    // must not be empty here; both callers test that before the call. The body pose stands on the
    // left of the product, and the result keeps the time of the texture image, not that of the
    // depth frame.
    return w::PoseT(fq::Transform_<double>(texturePose) * config.textureExtrinsics.begin()->second, texturePose.time);
}

// Marching cubes takes a value this close to the iso level for the iso level's side its sign bit names.
constexpr float kOnIsoLevel = 1e-5f;
// Shares of the voxel side within which a face's samples count as zero. Toward space no ray has
// reached (behind a surface): the tangent planes' error at grazing range, several millimetres at
// 5 cm voxels. Toward space seen empty: rounding only, what a plane through noise-free depth
// leaves of the distance of a point on it in float at several metres (2.4e-5 m); a plane
// extrapolated past a box's convex edge reads millimetres there.
constexpr float kOnBackFaceShare = 0.5f;
// For a voxel side of 0.05 m the two shares give 0.025 m and 0.00005 m. The second is about twice
// the rounding error named above, so a face that lies on a plane passes while a distance of some
// millimetres does not.
constexpr float kOnFreeFaceShare = 1e-3f;

// An occupied voxel holds depth points, so a surface passes through it; when its samples put the
// crossing just beyond one or more of its faces instead (the other corners all on one side, the
// faces' samples nearer zero than those), the crossing falls in a neighbour that holds no point
// and is never triangulated: a plane lying on voxel faces loses every voxel where rounding or the
// tangent planes' error put its face samples on the far side. Those samples are moved to the
// other side of the iso level by the least value marching cubes keeps, so that the crossing lies
// on the faces, inside this voxel (at a room's concave edge both faces come out, as a bevel). A
// face whose neighbour is occupied is left alone: that neighbour meshes the surface on it. A face
// toward unseen space must be this voxel's back: its other corners in front of the surface.
// v: the signed distances of the voxel's corners in marching-cubes order, changed in place.
void pullCrossingOntoFreeFaces(const VoxelGrid& grid, const VoxelKey& k, std::array<float, 8>& v) {
    // Corner sets of the faces x-lo, x-hi, y-lo, y-hi, z-lo, z-hi and the neighbour across each.
    static constexpr std::array<std::array<int, 4>, 6> faces = {
        {{0, 3, 4, 7}, {1, 2, 5, 6}, {0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}}};
    // Entry f is the step to the voxel that shares face f, so this table and the one above must
    // keep the same order: the loops below index both with one f.
    static constexpr std::array<std::array<int, 3>, 6> across = {
        {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};
    // A cell with an unobserved corner yields nothing.
    for (float x : v)
        if (std::isnan(x)) return;
    // Scaling by the cell size keeps the tests relative to the voxel, so they hold for any
    // configured voxel size. The back limit is the wider one; it serves as the first filter, and
    // the narrow limit is applied later, once the neighbour's occupancy is known.
    const float nearBack = kOnBackFaceShare * grid.cellSize;
    const float nearFree = kOnFreeFaceShare * grid.cellSize;
    // The faces near zero first, without looking their neighbours up: most cells hold a crossing
    // among their other corners, and their cost is this test.
    std::array<float, 6> most{};
    unsigned near = 0, nearCorners = 0;
    // most[f] is the largest distance among the four corners of face f, so one far corner is
    // enough to rule a face out. Faces that pass set a bit in near and their corners set bits in
    // nearCorners; x-lo alone gives near = 1 and corners 0, 3, 4 and 7.
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (int c : faces[f]) most[f] = std::max(most[f], std::fabs(v[std::size_t(c)]));
        if (most[f] < nearBack) {
            near |= 1u << f;
            for (int c : faces[f]) nearCorners |= 1u << c;
        }
    }
    // Without a near face there is nothing to move. With all eight corners on near faces, as when
    // two opposite faces pass, no corner remains to tell which side of the surface the voxel lies
    // on.
    if (near == 0 || nearCorners == 0xFFu) return;
    // A shortcut before the hash lookups. The corners tested here are also outside whatever subset
    // of faces is accepted below, so mixed signs among them would make the second test return as
    // well; leaving now cannot change the result.
    int farSide = -1;
    for (std::size_t c = 0; c < 8; ++c) {
        if (nearCorners & (1u << c)) continue;
        const int inside = std::signbit(v[c]);
        if (farSide >= 0 && inside != farSide) return;
        farSide = inside;
    }
    // The second pass keeps those near faces whose neighbour will not mesh the surface itself.
    // onFaces collects their corners, and faceMost the largest distance on them, which the
    // remaining corners have to exceed.
    unsigned onFaces = 0;
    float faceMost = 0.0f;
    bool towardUnseen = false;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!(near & (1u << f))) continue;
        const VoxelKey n{std::uint16_t(k.x + across[f][0]), std::uint16_t(k.y + across[f][1]),
                         std::uint16_t(k.z + across[f][2])};
        const auto neighbour = grid.voxels.find(voxelNumber(n));
        // A voxel no ray has updated keeps the new-entry occupancy exactly.
        const float occupancy = neighbour == grid.voxels.end() ? 0.5f : neighbour->second.occupancy;
        // Three cases by the neighbour's occupancy: above 0.5 it is occupied and the face is
        // skipped; below 0.5 it was seen empty and the narrow limit applies; exactly 0.5, also
        // used for a voxel not in the grid, means unseen and the wide limit already passed. In a
        // 0.05 m voxel a face with a largest distance of 0.01 m is accepted toward unseen space
        // and rejected toward empty space.
        if (occupancy > 0.5f || (occupancy < 0.5f && !(most[f] < nearFree))) continue;
        towardUnseen = towardUnseen || occupancy == 0.5f;
        for (int c : faces[f]) onFaces |= 1u << c;
        faceMost = std::max(faceMost, most[f]);
    }
    if (onFaces == 0 || onFaces == 0xFFu) return;
    // Marching cubes counts a corner inside by its sign bit (−0 inside, +0 outside).
    int side = -1;
    // The corners off the accepted faces must share one sign and each be farther from zero than
    // every accepted face sample. Otherwise the crossing already runs inside the voxel, or the
    // face is not the nearest part, and the samples stay untouched. The negated comparison also
    // fails on equality.
    for (std::size_t c = 0; c < 8; ++c) {
        if (onFaces & (1u << c)) continue;
        const float x = v[c];
        if (!(std::fabs(x) > faceMost)) return;
        const int inside = std::signbit(x);
        if (side >= 0 && inside != side) return;
        side = inside;
    }
    if (towardUnseen && side == 1) return;
    // Only face corners on the same side as the rest are flipped; those already opposite keep
    // their value. With the others at +0.05 and a face corner at +0.00002, the corner becomes
    // -0.00001, and linear interpolation puts the crossing about 0.0002 of the edge away from the
    // face.
    for (std::size_t c = 0; c < 8; ++c) {
        float& x = v[c];
        if ((onFaces & (1u << c)) && int(std::signbit(x)) == side) x = side ? kOnIsoLevel : -kOnIsoLevel;
    }
}

// A monotonic clock, so differences of two readings are unaffected by changes of the system time.
// The value has no meaning as a date.
double steadyNowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Shared by this object and by the hooks it installs in the map. A hook holds the mutex for its
// whole run, so once the destructor has taken it and cleared self, no hook is still working on the
// object and later ones find null and return.
struct SurfaceReconstruction::HookGuard {
    std::mutex mutex;
    SurfaceReconstruction* self = nullptr;
};

// The order of the steps matters: depth calibration first, because the hooks and the field of view
// use its model; then the fisheye cameras, which in multiview mode replace that model; then
// textures, which may need the unwarpers; the worker functions come last, when the configuration
// they read is complete. The published sets start as empty objects, so the getters return a usable
// pointer before the first result.
SurfaceReconstruction::SurfaceReconstruction(const SurfaceReconstructionConfig& settings, Solution* map,
                                             PoseGraph* graph)
    : config(settings),
      frameBuffer(std::size_t(std::max(1, settings.frameBufferSize))),
      voxelGrid(settings.voxelSize),
      planeSegmentation(segmentationSettings(settings)),
      pointClouds(std::make_shared<const fq::PointClouds>()),
      surfaces(std::make_shared<const fq::Surfaces>()),
      publishedPlanes(std::make_shared<const std::vector<fq::Plane>>()),
      reconstructionRunning_(settings.slamConfig.surface_enable_reconstruction),
      planeDetectionRunning_(settings.enablePlanes),
      instantReconstructionRunning_(settings.enableInstantReconstruction),
      instantPlaneDetectionRunning_(settings.enableInstantPlanes),
      solution(map),
      poseGraph(graph),
      ownMapMutex(std::make_shared<std::mutex>()),
      hookGuard(std::make_shared<HookGuard>()) {
    // Without a map, or with a map that has no mutex, this object's own mutex takes the role, so
    // the rest of the code can lock *mapMutex in either case.
    mapMutex = (map && map->map_mutex) ? map->map_mutex : ownMapMutex;
    config.slamConfig.more_3d_points_size = 0;

    // Depth sensor: camera 0 of the ToF calibration (fisheye calibration in multiview mode).
    const auto& calibration =
        config.useFisheyes ? config.slamConfig.fisheyes_calibration : config.slamConfig.tof_calibration;
    // Becomes true only once a model has been found. A missing calibration, an empty rig, a camera
    // without model and an exception thus all end in the same fallback below: identity-like
    // default extrinsic and no depth model, on which pushTof refuses frames.
    bool haveDepth = false;
    if (calibration) {
        try {
            const fq::MultiCameras_<double> rig = create_camera_system<double>(calibration);
            if (rig.size() > 0 && rig.cameras[0].model) {
                config.depthExtrinsic = rig.cameras[0];
                config.depthModel = rig.cameras[0].model;
                haveDepth = true;
            }
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::WARNING) << "Surface: depth calibration unusable: " << e.what();
        }
    }
    if (!haveDepth) {
        FQ_LOG(fq::log::WARNING) << "Surface: instanciation failed, missing depth sensor calibration.";
        config.depthExtrinsic = fq::Transform_<double>();
        config.depthModel.reset();
    }

    // Set before the hooks are installed, so that a mapping run that calls one right away finds
    // the object.
    hookGuard->self = this;
    if (solution) {
        std::lock_guard<std::mutex> lock(*mapMutex);
        // Captures the guard and not this: a copy of the map can keep the function after this
        // object is gone. With the guard disarmed the provider answers with two empty factor
        // lists, and the optimisation simply gets no depth constraints from here.
        Solution::TofFactorBuilder provider = [guard = hookGuard](Solution& m, const PoseGraph& g,
                                                                  const std::vector<std::uint32_t>& list,
                                                                  const std::set<int>& set, Solution::TofKeyframes& kfs,
                                                                  const std::map<int, int>& updated) {
            std::lock_guard<std::mutex> hold(guard->mutex);
            if (!guard->self) return std::pair<TofPlaneFactors, TofDepthFactors>{};
            return guard->self->getConstraints(m, g, list, set, kfs, updated);
        };
        Solution::TofOptimizedCallback finished = [guard = hookGuard](const std::map<int, int>& updated) {
            std::lock_guard<std::mutex> hold(guard->mutex);
            if (guard->self) guard->self->callbackWhenTofMappingFinished(updated);
        };
        std::swap(solution->tof_factor_builder, provider);
        std::swap(solution->tof_optimized_callback, finished);
        solution->tof_camera = config.depthModel;
    }

    if (config.depthModel) {
        const auto& m = *config.depthModel;
        // The field of view is the angle between the rays through the first and last pixel of the
        // middle row. For unit rays the norm of the cross product is the sine of that angle: 60
        // degrees apart gives 0.866 and asin returns 1.047. min(1.0, ...) keeps rounding from
        // pushing the argument out of asin's domain. When a ray cannot be traced or the angle is
        // zero or not finite, the configured value stays.
        const double w = m.width(), h = m.height();
        Eigen::Vector2d a(0.0, h / 2), b(w - 1, h / 2);
        Eigen::Vector3d ra, rb;
        if (m.raytrace(a.data(), ra.data()) && m.raytrace(b.data(), rb.data())) {
            if (ra.squaredNorm() > 0) ra.normalize();
            if (rb.squaredNorm() > 0) rb.normalize();
            const double fov = std::abs(std::asin(std::min(1.0, ra.cross(rb).norm())));
            if (std::isfinite(fov) && fov > 0) config.depthFieldOfView = fov;
        }
    }

    // The unwarpers serve two purposes, multiview depth and fisheye textures, so they are built
    // when either is wanted. A calibration that throws leaves a warning and whatever was filled in
    // by then; later steps check for empty lists.
    if ((config.useFisheyes || config.fisheyeTexturing) && config.slamConfig.fisheyes_calibration) {
        try {
            config.cameras = convert_calibration(config.slamConfig.fisheyes_calibration);
            const fq::MultiCameras_<double> rig = create_camera_system<double>(config.slamConfig.fisheyes_calibration);
            for (const auto& camera : rig.cameras)
                if (camera.model) config.multiview.unwarpers.emplace_back(camera.model, -1.0);
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::WARNING) << "Surface: fisheye calibration unusable: " << e.what();
        }
    }
    if (config.useFisheyes && !config.multiview.unwarpers.empty()) {
        // Bounded by the shorter list, as both are indexed with the same j below.
        const std::size_t n = std::min(config.cameras.cameras.size(), config.multiview.unwarpers.size());
        for (std::size_t j = 0; j < n; ++j)
            multiviewCameras.push_back(CameraInImu{config.cameras.cameras[j].extrinsic().cast<float>(),
                                                   config.multiview.unwarpers[j].model()});
        // The tangent planes of a multiview keyframe live in the unwarped image of camera 0, so
        // that pinhole, not the fisheye model, is what the meshing projects into them with.
        const auto pinhole = config.multiview.unwarpers[0].model()->data();
        std::vector<double> values(pinhole.begin(), pinhole.end());
        config.depthModel = fq::CameraModel_<double>::create(fq::CameraModel_<double>::Type::PINHOLE, values);
        // The map was given the depth model further up, before the pinhole existed. It has to be
        // told again, or its depth terms would project with another camera than the meshing.
        if (solution) {
            std::lock_guard<std::mutex> lock(*mapMutex);
            solution->tof_camera = config.depthModel;
        }
    }
    if (config.texturing) {
        try {
            if (config.fisheyeTexturing) {
                if (!config.cameras.cameras.empty() && !config.multiview.unwarpers.empty()) {
                    const Camera& c0 = config.cameras.cameras[0];
                    const auto model = config.multiview.unwarpers[0].model();
                    if (model) {
                        const std::int32_t key = std::int32_t(model->width());
                        config.textureExtrinsics.emplace(key, c0.extrinsic());
                        config.textureModels.emplace(key, model);
                    }
                }
            } else {
                // Texture cameras are keyed by image width. emplace leaves an existing entry
                // alone, so of two calibrations with the same width the first one wins in all
                // three maps, and extrinsic, model and rig of a width always belong together.
                for (const auto& rgb : config.slamConfig.rgb_calibrations) {
                    if (!rgb) continue;
                    fq::MultiCameras_<float> rig = create_camera_system<float>(rgb);
                    const fq::MultiCameras_<double> rigD = create_camera_system<double>(rgb);
                    if (rig.size() == 0 || !rig.cameras[0].model || rigD.size() == 0) continue;
                    const std::int32_t key = std::int32_t(rig.cameras[0].model->width());
                    config.textureExtrinsics.emplace(key, static_cast<const fq::Transform_<double>&>(rigD.cameras[0]));
                    config.textureModels.emplace(key, rig.cameras[0].model);
                    // Last of the three, because the rig is moved from and the lines above still
                    // read its camera model.
                    config.textureRigs.emplace(key, std::move(rig));
                }
            }
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::WARNING) << "Surface: texture calibration unusable: " << e.what();
        }
    }

    // Only the input worker of the configured mode gets a function; the other stays without one.
    // The push calls respect this: pushTof refuses multiview mode, and pushFisheyes queues an item
    // in no other mode.
    if (!config.useFisheyes) {
        tofWorker.setFunction([this](InputDataTof& item) { updateSlamTof(item); });
        tofWorker.setKeepNewestOnly(true);
    } else {
        multiviewWorker.setFunction([this](InputDataMultiview& item) { updateSlamMultiview(item); });
        multiviewWorker.setKeepNewestOnly(false);
    }
    // The timing lock is taken twice, briefly, and not held across the meshing itself, so
    // meshingTiming can be called while a long step runs. The start is recorded before the work
    // and the duration after it.
    meshingWorker.setFunction([this](MeshingData& item) {
        const double start = steadyNowSeconds();
        {
            std::lock_guard<std::mutex> lock(meshingTimingMutex);
            if (meshingItems == 0) meshingFirstStart = start;
            meshingLastStart = start;
            ++meshingItems;
        }
        updateMeshIncremental(item);
        const double spent = steadyNowSeconds() - start;
        std::lock_guard<std::mutex> lock(meshingTimingMutex);
        meshingSeconds += spent;
    });
    planeSegmentationWorker.setFunction([this](PlaneSegmentationData& item) { updatePlaneSegmentation(item); });
    instantWorker.setFunction([this](InstantData& item) { updateInstant(item); });
    instantWorker.setKeepNewestOnly(true);
    tofWorker.setName(kTofThreadName);
    multiviewWorker.setName(kMultiviewThreadName);
    meshingWorker.setName(kMeshingThreadName);
    instantWorker.setName(kInstantThreadName);
    planeSegmentationWorker.setName(kPlanesThreadName);
}

// Each mutex is released before the next is taken. A mapping thread that holds the map mutex while
// it enters a hook takes the guard second; taking them nested in the opposite order here could
// deadlock.
SurfaceReconstruction::~SurfaceReconstruction() {
    // The map may outlive this object (copies of it keep the hooks): empty the live map's slots,
    // then disarm the guard the hooks of every copy share, then join.
    if (solution) {
        std::lock_guard<std::mutex> lock(*mapMutex);
        solution->tof_factor_builder = nullptr;
        solution->tof_optimized_callback = nullptr;
        solution->tof_camera.reset();
    }
    {
        std::lock_guard<std::mutex> hold(hookGuard->mutex);
        hookGuard->self = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(*mapMutex);
        // Set under the map mutex because waitForMapping tests it under the same mutex. Otherwise
        // the change and its notification could fall between that test and the start of the wait.
        // The notification must also come before the ToF worker is stopped, as that worker may be
        // the one waiting.
        stopping = true;
    }
    mappingDone.notify_all();
    // Producers stop before consumers: the input workers queue meshing jobs, and meshing queues
    // plane segmentation.
    tofWorker.stop();
    multiviewWorker.stop();
    instantWorker.stop();
    meshingWorker.stop();
    planeSegmentationWorker.stop();
}

// The four flags are read one after the other, not as one consistent set. That is enough here,
// since the answer only decides whether new work is accepted, and the steps test the flags again
// before they hand work on.
bool SurfaceReconstruction::anyFlag() const {
    return reconstructionRunning_.load(std::memory_order_relaxed) ||
           planeDetectionRunning_.load(std::memory_order_relaxed) ||
           instantReconstructionRunning_.load(std::memory_order_relaxed) ||
           instantPlaneDetectionRunning_.load(std::memory_order_relaxed);
}

// Builds a self-contained item: with texturing on, the latest image and the pose belonging to it
// are taken together under imageMutex, so the worker does not touch the shared last image. Until a
// first image has arrived, depth frames are dropped.
void SurfaceReconstruction::pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) {
    if (!anyFlag()) return;
    if (config.useFisheyes) {
        FQ_LOG(fq::log::WARNING) << "Surface: cannot process ToF in Multiview mode";
        return;
    }
    if (!config.depthModel) {
        // Said once: a ToF camera without calibration would repeat it at the frame rate.
        if (!noDepthWarned.exchange(true)) FQ_LOG(fq::log::WARNING) << "Surface: no depth calibration, ToF frames ignored";
        return;
    }
    InputDataTof item;
    if (config.texturing) {
        std::lock_guard<std::mutex> lock(imageMutex);
        if (config.fisheyeTexturing) {
            if (lastFisheyes.empty()) {
                FQ_LOG(fq::log::INFO) << "Surface: waiting for first fisheye frames";
                return;
            }
            item.fisheyes = lastFisheyes;
            item.fisheyePose = lastFisheyePose;
        } else {
            if (!lastRgb) {
                FQ_LOG(fq::log::INFO) << "Surface: waiting for first RGB frame";
                return;
            }
            item.rgb = lastRgb;
            item.rgbPose = lastRgbPose;
        }
    }
    item.frame = frame;
    item.pose = pose;
    // Read a second time because a stop call may have come while the item was being built; the
    // frame is then not queued behind the cleared queue.
    if (anyFlag()) tofWorker.process(item);
}

// Serves two modes with one input. In multiview mode a result becomes a work item of its own; in
// ToF mode with fisheye textures it only replaces the stored images that pushTof attaches to its
// next depth frame. Results with fewer than 30 inliers or fewer than two images are ignored in
// both.
void SurfaceReconstruction::pushFisheyes(const Solution::P3ds& points, const ResultLoc& result) {
    if (!anyFlag() || result.nb_inliers < 30) return;
    if (result.frames.frames.size() < 2) {
        FQ_LOG(fq::log::WARNING) << "Surface: no fisheye image";
        return;
    }
    if (config.useFisheyes) {
        if (points.empty() || result.ranges.empty()) return;
        // At most one result per 0.2 s is taken: after one at 10.00 s, one at 10.15 s is dropped
        // and one at 10.25 s accepted. The time is stored before the colour image is looked for,
        // so a result refused for lack of one also starts a new interval.
        const double now = throttleClock();
        if (now - lastMultiviewTime < 0.2) return;
        lastMultiviewTime = now;
        InputDataMultiview item;
        if (config.texturing && !config.fisheyeTexturing) {
            std::lock_guard<std::mutex> lock(imageMutex);
            if (!lastRgb) {
                FQ_LOG(fq::log::INFO) << "Surface: waiting for first RGB frame";
                return;
            }
            item.rgb = lastRgb;
            item.rgbPose = lastRgbPose;
        }
        item.points.assign(points.begin(), points.end());
        item.result = result;
        if (anyFlag()) multiviewWorker.process(item);
        return;
    }
    if (config.fisheyeTexturing) {
        // Images and pose change under one lock, which keeps pushTof from pairing new images with
        // the previous pose.
        std::lock_guard<std::mutex> lock(imageMutex);
        lastFisheyes.clear();
        for (const w::Frame& f : result.frames.frames) lastFisheyes.push_back(f.image);
        lastFisheyePose = result.pose;
    }
}

void SurfaceReconstruction::pushRgb(const std::shared_ptr<FqSlamRGB>& frame, const w::PoseT& pose) {
    if (!anyFlag()) return;
    std::lock_guard<std::mutex> lock(imageMutex);
    lastRgb = frame;
    lastRgbPose = pose;
}

// In each of the four stop calls the flag must be cleared before cleanQueues runs, because
// cleanQueues decides from the flags which workers are still needed.
void SurfaceReconstruction::stopReconstruction() {
    reconstructionRunning_ = false;
    cleanQueues();
}
void SurfaceReconstruction::stopPlaneDetection() {
    planeDetectionRunning_ = false;
    cleanQueues();
}
void SurfaceReconstruction::stopInstantReconstruction() {
    instantReconstructionRunning_ = false;
    cleanQueues();
}
void SurfaceReconstruction::stopInstantPlaneDetection() {
    instantPlaneDetectionRunning_ = false;
    cleanQueues();
}

// A worker is stopped and emptied when no feature that uses it is left. The input workers serve
// all four features; meshing and plane segmentation serve reconstruction and plane detection; the
// instant worker serves the two instant features. Turning planes off while reconstruction runs
// therefore stops nothing. Input is stopped first, so that it does not refill the queues behind
// it.
void SurfaceReconstruction::cleanQueues() {
    if (!anyFlag()) {
        tofWorker.stop();
        tofWorker.clear();
        multiviewWorker.stop();
        multiviewWorker.clear();
    }
    if (!reconstructionRunning_ && !planeDetectionRunning_) {
        // A ToF item waiting for the mapping is released: its keyframe is already in the map.
        mappingDone.notify_all();
        meshingWorker.stop();
        meshingWorker.clear();
        planeSegmentationWorker.stop();
        planeSegmentationWorker.clear();
        if (!config.useFisheyes) {
            // updateSlamTof holds this mutex for its whole run, so the registration state is reset
            // between two frames and not under one. With the last neighbours gone, the next frame
            // would be compared against all keyframes again.
            std::lock_guard<std::mutex> lock(tofStateMutex);
            lastNeighbors.clear();
            frameBuffer.clear();
        }
    }
    if (!instantReconstructionRunning_ && !instantPlaneDetectionRunning_) {
        instantWorker.stop();
        instantWorker.clear();
    }
}

// Copies the pointer under the lock. The set behind it is const and is not changed afterwards,
// because an update builds a new set and swaps the pointer; a caller can read its copy for as long
// as it likes without a lock. The next two getters work the same way.
std::shared_ptr<const fq::PointClouds> SurfaceReconstruction::getPointCloud() const {
    std::lock_guard<std::mutex> lock(pointCloudMutex);
    return pointClouds;
}
std::shared_ptr<const fq::Surfaces> SurfaceReconstruction::getSurface() const {
    std::lock_guard<std::mutex> lock(surfaceMutex);
    return surfaces;
}
std::shared_ptr<const std::vector<fq::Plane>> SurfaceReconstruction::getPlanes() const {
    std::lock_guard<std::mutex> lock(planeMutex);
    return publishedPlanes;
}
// The swap puts the previous function into the parameter, which is destroyed after the lock.
// Whatever that function owned is thus released without pointCloudMutex held. The two setters
// below follow the same pattern.
void SurfaceReconstruction::onPointCloud(std::function<void(std::shared_ptr<const fq::PointClouds>)> f) {
    std::lock_guard<std::mutex> lock(pointCloudMutex);
    std::swap(onPointCloudCallback, f);
}
void SurfaceReconstruction::onSurface(std::function<void(std::shared_ptr<const fq::Surfaces>)> f) {
    std::lock_guard<std::mutex> lock(surfaceMutex);
    std::swap(onSurfaceCallback, f);
}
void SurfaceReconstruction::onPlanes(std::function<void(std::shared_ptr<const std::vector<fq::Plane>>)> f) {
    std::lock_guard<std::mutex> lock(planeMutex);
    std::swap(onPlanesCallback, f);
}

// The deadline is fixed once and shared by all waits, so several passes together do not exceed the
// timeout. False means that some worker was still busy at the deadline.
bool SurfaceReconstruction::waitUntilIdle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // One worker feeds the next: idle only when a whole pass finds every one idle at once.
    for (;;) {
        bool waited = false;
        // Polls first with a deadline of now. Only when the worker turns out to be busy does it
        // wait for real and mark the pass as unfinished. If meshing was busy, for example, it may
        // have queued segmentation meanwhile, and one more pass is needed in which nobody had to
        // be waited for.
        auto settle = [&](auto& worker) {
            if (worker.waitIdle(std::chrono::steady_clock::now())) return true;
            waited = true;
            return worker.waitIdle(deadline);
        };
        if (!settle(tofWorker) || !settle(multiviewWorker) || !settle(instantWorker) || !settle(meshingWorker) ||
            !settle(planeSegmentationWorker))
            return false;
        if (!waited) return true;
    }
}

// The clock is read before the lock, so an item that starts in between can make the span zero or
// negative; the frequency is then 0. The rate is taken up to now and falls while nothing arrives:
// 10 items in 5 s give 2 per second, and after 5 more idle seconds 1 per second.
StageTiming SurfaceReconstruction::meshingTiming() const {
    const double now = steadyNowSeconds();
    std::lock_guard<std::mutex> lock(meshingTimingMutex);
    StageTiming t;
    t.count = meshingItems;
    if (meshingItems == 0) return t;
    const double span = now - meshingFirstStart;
    t.frequency = span > 0 ? meshingItems / span : 0.0;
    t.sinceLastStart = now - meshingLastStart;
    // The item count was tested above, so there is no division by zero. An item still in progress
    // counts in the divisor but has not added its seconds yet.
    t.meanSeconds = meshingSeconds / meshingItems;
    return t;
}

// Turns one localisation result into a keyframe: check the input, decide whether to add, replace
// or drop, unwarp the images, register the keyframe, compute its depth from it and its covisible
// neighbours, then queue meshing. The keyframe has to be in keyframes and in the covisibility
// graph before multiviewDepth runs, since both are passed to it along with the new id.
void SurfaceReconstruction::updateSlamMultiview(InputDataMultiview& item) {
    Chrono chrono;
    const std::string tag = "Surface::updateSlamMultiview: ";
    const ResultLoc& result = item.result;
    const std::vector<ImageUnwarpper>& unwarpers = config.multiview.unwarpers;
    const std::string problem = multiviewInputProblem(result, unwarpers);
    if (!problem.empty()) {
        FQ_LOG(fq::log::WARNING) << "Surface: bad multiview input (" << problem << ")";
        return;
    }

    // The last argument lets the decision ask whether further results are waiting in the queue at
    // that moment. Drop ends the step before any image has been unwarped.
    const MultiviewDecision decision =
        decideMultiviewKeyframe(keyframes, result.pose.R, result.pose.t, config.keyframeDistance, config.keyframeAngle,
                                [this] { return multiviewWorker.empty(); });
    if (decision.kind == MultiviewDecision::Kind::Drop) return;
    const bool replace = decision.kind == MultiviewDecision::Kind::Replace;
    FQ_LOG(fq::log::DEBUG) << tag << "New keyframe decided" << (replace ? " (REPLACE)" : "") << tofDelta(chrono)
                           << "\n keyframe distance: " << decision.nearestDistance
                           << "m angle: " << decision.smallestAngle * kRadToDeg << "°";

    auto keyframe = std::make_shared<Keyframe>();
    keyframe->bodyPose = result.pose;
    keyframe->depthPose = w::PoseT(fq::Transform_<double>(result.pose) * config.depthExtrinsic, result.pose.time);
    for (std::size_t j = 0; j < result.frames.frames.size(); ++j) {
        const fqMat& frame = result.frames.frames[j].image;
        // Shares the frame's bytes; the unwarped image is a buffer of its own.
        const Image<const std::uint8_t> raw(frame.cols, frame.rows,
                                            std::shared_ptr<const std::uint8_t[]>(frame.data, frame.data.get()));
        Image<std::uint8_t> unwarped = unwarpers[j].unwarp(raw);
        // The gradient is computed before the image is moved away in the next line. Both lists
        // grow by one per camera, so index j means the same camera in each.
        keyframe->gradients.push_back(gradX(unwarped));
        keyframe->images.push_back(std::move(unwarped));
    }
    if (config.texturing) {
        if (config.fisheyeTexturing) {
            keyframe->texturePose = keyframe->bodyPose;
        } else {
            keyframe->rgb = item.rgb;
            keyframe->texturePose = item.rgbPose;
        }
        if (!config.textureExtrinsics.empty()) keyframe->textureCameraPose = textureCamera(config, keyframe->texturePose);
    }

    // A replacement takes over the old id, so the map entry is overwritten and the number of
    // keyframes stays the same. Otherwise a new id is drawn.
    if (replace) {
        keyframe->id = decision.replaced;
    } else {
        keyframe->id = nextKeyframeId++;
    }
    {
        std::lock_guard<std::mutex> lock(*mapMutex);
        keyframes[keyframe->id] = keyframe;
    }
    FQ_LOG(fq::log::DEBUG) << tag << "Keyframe " << keyframe->id << (replace ? " replaced" : " instantiated") << " ("
                           << keyframes.size() << " total keyframes)" << tofDelta(chrono);

    // The size handed over is the next free id, one above the highest given out, so every existing
    // id is a valid index. With ids up to 4 it is 5, also after a replacement.
    addMultiviewCovisibility(multiviewGraph, std::size_t(std::max(0, nextKeyframeId)), keyframes, keyframe->id,
                             *keyframe, multiviewPointIds(result));
    FQ_LOG(fq::log::DEBUG) << tag << "Visual pose graph updated." << tofDelta(chrono);

    try {
        const MultiviewPoints points(item.points.begin(), item.points.end());
        keyframe->planes = multiviewDepth(multiviewCameras, points, result, multiviewGraph, keyframes, keyframe->id,
                                          config.multiview);
    } catch (const std::exception& e) {
        // The keyframe keeps its images for later keyframes' stereo; without planes there is
        // nothing to mesh or publish.
        FQ_LOG(fq::log::WARNING) << "Surface: multiview depth of keyframe " << keyframe->id << " failed: " << e.what();
        return;
    }
    const double completeness = double(keyframe->planes.planeCount) / double(keyframe->planes.planes.size());
    FQ_LOG(fq::log::DEBUG) << tag << "Multiview depth frame computed. Frame completness " << completeness
                           << tofDelta(chrono);

    // Queued before the flag test below, so the instant outputs keep working when reconstruction
    // and plane detection are both off.
    if (instantReconstructionRunning_ || instantPlaneDetectionRunning_)
        instantWorker.process(InstantData{keyframe, keyframe->depthPose});
    if (!reconstructionRunning_ && !planeDetectionRunning_) return;

    std::map<std::int32_t, std::int32_t> updated{{keyframe->id, 0}};
    FQ_LOG(fq::log::DEBUG) << tag << "Update finished" << tofTotal(chrono);
    // The snapshots are built under the map lock, and the later steps take poses from them instead
    // of reading live keyframes that may be changing at that time.
    SnapshotMap snapshots;
    {
        std::lock_guard<std::mutex> lock(*mapMutex);
        for (const auto& [k, record] : keyframes) snapshots.emplace(k, SafeKeyframe(*record));
    }
    // The flags are tested once more, as a stop call may have come during the depth computation or
    // the wait for the map lock.
    if (reconstructionRunning_ || planeDetectionRunning_) {
        MeshingData job;
        job.currentFrame = keyframe;
        job.newKeyframe = keyframe;
        job.updatedIds = std::move(updated);
        job.snapshot = SafeKeyframe(*keyframe);
        job.keyframes = keyframes;
        job.safeKeyframes = snapshots;
        meshingWorker.process(job);
    }
    publishPointClouds(keyframe, snapshots);
}
// Works in stages: integrate depth into the occupancy grid, find the blocks that hold changed
// voxels, refresh the distance samples these blocks need, triangulate each block anew, decimate,
// texture, store, publish. Whole blocks are rebuilt because their meshes are replaced, not
// patched. The texture images are prepared first, while the item's keyframes are at hand and
// before the mesh lock is taken.
void SurfaceReconstruction::updateMeshIncremental(MeshingData& item) {
    Chrono chrono;
    const std::string tag = "Surface::UpdateMeshIncremental: ";
    if (config.texturing && item.newKeyframe) prepareTexturingImages(item, chrono);

    // Every id needs a snapshot (its pose) and a keyframe handle; one without is skipped.
    bool missingWarned = false;
    std::map<std::int32_t, w::PoseT> poses;
    // The exchange lets the first missing id of an item be logged and keeps the others silent.
    auto addPose = [&](std::int32_t id) {
        const auto snapshot = item.safeKeyframes.find(id);
        const auto frame = item.keyframes.find(id);
        if (snapshot == item.safeKeyframes.end() || frame == item.keyframes.end() || !frame->second) {
            if (!std::exchange(missingWarned, true))
                FQ_LOG(fq::log::WARNING) << "Surface: meshing item lacks keyframe " << id << "; skipped";
            return;
        }
        poses.emplace(id, snapshot->second.depthPose);
    };
    // With ToF factors the optimisation may have moved the updated keyframes, so their depth is
    // integrated again at the new poses. Without factors nothing moved, and the new keyframe added
    // below is the only one.
    if (config.slamConfig.use_tof_factors)
        for (const auto& [id, n] : item.updatedIds) {
            (void)n;
            addPose(id);
        }
    if (item.newKeyframe && !poses.count(item.newKeyframe->id)) addPose(item.newKeyframe->id);

    // One set collects the changes of all keyframes, so a voxel touched by several is handled
    // once. The at() below finds its entry, because addPose accepts an id only when its keyframe
    // handle exists.
    VoxelSet changed;
    for (const auto& [id, pose] : poses)
        integrateKeyframe(voxelGrid, meshMutex, *item.keyframes.at(id), pose.cast<float>(), changed);
    FQ_LOG(fq::log::DEBUG) << tag << "occupancy octree updated with " << poses.size() << " point-clouds ("
                           << changed.size() << " voxels changed)" << tofDelta(chrono);
    // No change in occupancy means no new mesh, no callback and no plane segmentation for this
    // item.
    if (changed.empty()) return;

    // first and last are the inclusive corners of the block and voxels its occupied cells. The
    // mesh is reset to null further down when the block ends up without triangles; from then on
    // null means that the block exists and is empty.
    struct BlockSlot {
        std::shared_ptr<Surface> mesh;
        VoxelKey first;
        VoxelKey last;
        VoxelSet voxels;
    };
    std::unordered_map<std::uint64_t, BlockSlot> slots;
    std::uint64_t vertexTotal = 0, triangleTotal = 0;
    {
        // Held from here until the new meshes are stored, so that nobody sees samples that belong
        // to one state and meshes that belong to another. integrateKeyframe above is given the
        // same mutex, which is not recursive, so that call has to stay outside this scope.
        std::lock_guard<std::mutex> lock(meshMutex);
        const int m = std::max(1, config.blockVoxels);
        const float s = voxelGrid.cellSize;
        for (const auto& [number, key] : changed) {
            (void)number;
            // Rounds each index down to a multiple of m: with m = 8, index 21 becomes 21 - 5 = 16
            // and the block spans 16 to 23. The number of this first voxel serves as the block's
            // id, so a block keeps its id from one update to the next.
            const VoxelKey b{std::uint16_t(key.x - key.x % m), std::uint16_t(key.y - key.y % m),
                             std::uint16_t(key.z - key.z % m)};
            auto [it, fresh] = slots.try_emplace(voxelNumber(b));
            if (!fresh) continue;
            BlockSlot& slot = it->second;
            slot.first = b;
            slot.last = VoxelKey{std::uint16_t(b.x + (m - 1)), std::uint16_t(b.y + (m - 1)), std::uint16_t(b.z + (m - 1))};
            slot.mesh = std::make_shared<Surface>();
            // The distance from the centre of the first voxel to the middle of the block, in
            // voxels: 3.5 for m = 8, and 0 for m = 1, where both coincide.
            const float half = float(m) * 0.5f - 0.5f;
            for (int a = 0; a < 3; ++a) {
                const std::uint16_t c = a == 0 ? b.x : a == 1 ? b.y : b.z;
                slot.mesh->center[a] = voxelGrid.centre(c) + half * s;
            }
        }
        FQ_LOG(fq::log::DEBUG) << tag << slots.size() << " meshes need to be updated" << tofDelta(chrono);

        // A set, because neighbouring voxels share corners: two that touch at a face have 16
        // corners but 12 distinct ones. It spans all blocks, so a sample on a block border is also
        // refreshed once.
        VoxelSet samples;
        std::size_t triangulated = 0;
        for (auto& [number, slot] : slots) {
            (void)number;
            // Widened to int so that a block at the top of the grid does not wrap its loop bound.
            for (int x = slot.first.x; x <= int(slot.last.x); ++x)
                for (int y = slot.first.y; y <= int(slot.last.y); ++y)
                    for (int z = slot.first.z; z <= int(slot.last.z); ++z) {
                        const VoxelKey k{std::uint16_t(x), std::uint16_t(y), std::uint16_t(z)};
                        const auto voxel = voxelGrid.voxels.find(voxelNumber(k));
                        // Scans the whole block and not just its changed voxels, as the new mesh
                        // must also contain the parts that stayed the same. Voxels that are absent
                        // or at 0.5 and below yield no triangles.
                        if (voxel == voxelGrid.voxels.end() || !(voxel->second.occupancy > 0.5f)) continue;
                        slot.voxels.emplace(voxelNumber(k), k);
                        for (int dx = 0; dx < 2; ++dx)
                            for (int dy = 0; dy < 2; ++dy)
                                for (int dz = 0; dz < 2; ++dz) {
                                    const VoxelKey c{std::uint16_t(x + dx), std::uint16_t(y + dy), std::uint16_t(z + dz)};
                                    samples.emplace(voxelNumber(c), c);
                                }
                    }
            triangulated += slot.voxels.size();
        }
        FQ_LOG(fq::log::DEBUG) << tag << triangulated << " voxels need to be triangulated (" << samples.size()
                               << " SDF samples need update)" << tofDelta(chrono);

        // Must follow the collection of all samples and precede the triangulation, which reads the
        // eight corners of each voxel from the grid.
        const int updated = updateSamples(voxelGrid, samples, poses, item, config);
        FQ_LOG(fq::log::DEBUG) << tag << updated << " SDF samples successfully updated" << tofDelta(chrono);

        std::size_t triangles = 0;
        for (auto& [number, slot] : slots) {
            (void)number;
            for (const auto& [n, k] : slot.voxels) {
                (void)n;
                const Eigen::Vector3f lo = samplePosition(voxelGrid, k);
                const Eigen::Vector3f hi = lo + Eigen::Vector3f::Constant(s);
                // The eight corner samples, looked up once for the face test and the triangulation.
                std::array<Eigen::Vector3f, 8> corners;
                std::array<std::tuple<Eigen::Vector3f, Eigen::Vector3f, float>, 8> cornerSamples;
                std::array<float, 8> values;
                // corners, cornerSamples and values share the index c in marching-cubes order, the
                // order in which pullCrossingOntoFreeFaces expects its distances.
                for (int c = 0; c < 8; ++c) {
                    corners[std::size_t(c)] = marching_cubes::corner(c, lo, hi);
                    cornerSamples[std::size_t(c)] = sampleAt(voxelGrid, corners[std::size_t(c)]);
                    values[std::size_t(c)] = std::get<2>(cornerSamples[std::size_t(c)]);
                }
                // Changes the local values only. The samples in the grid keep their measured
                // distances, because adjacent voxels share them and decide about their own faces
                // separately.
                pullCrossingOntoFreeFaces(voxelGrid, k, values);
                for (std::size_t c = 0; c < 8; ++c) std::get<2>(cornerSamples[c]) = values[c];
                // Exact comparison is meant here: a request for one of the corners computed above
                // gets the adjusted value. Any other position falls through to the grid.
                const auto at = [&](const Eigen::Vector3f& p) {
                    for (std::size_t c = 0; c < 8; ++c)
                        if (p == corners[c]) return cornerSamples[c];
                    return sampleAt(voxelGrid, p);
                };
                triangulateVect3f(*slot.mesh, at, 0.0f, lo, hi);
            }
            triangles += slot.mesh->triangles.size();
        }
        FQ_LOG(fq::log::DEBUG) << tag << triangles << " triangles generated" << tofDelta(chrono);

        DecimationStatistics stats;
        // Comes before texturing, since decimation changes the triangles and vertices that texture
        // coordinates are attached to.
        if (config.meshDecimation)
            for (auto& [number, slot] : slots) {
                (void)number;
                cleanAndDecimate(*slot.mesh, stats, config.texturing);
            }
        FQ_LOG(fq::log::DEBUG) << tag << "Mesh decimation stats:" << tofDelta(chrono) << decimationStatisticsText(stats);

        if (config.texturing) {
            BlockMeshMap meshes;
            for (auto& [number, slot] : slots) meshes.emplace(number, slot.mesh);
            if (config.fastTexturing)
                updateTextureFast(meshes, item);
            else
                updateTexturePrecise(meshes, item);
            FQ_LOG(fq::log::DEBUG) << tag << "Triangles textured" << tofDelta(chrono);
        }

        // An emptied block keeps its key with a null mesh, which overwrites the old mesh stored
        // under that number. The totals below skip such entries.
        for (auto& [number, slot] : slots) {
            if (slot.mesh->vertices.empty() || slot.mesh->triangles.empty()) slot.mesh.reset();
            blockMeshes[number] = slot.mesh;
        }
        FQ_LOG(fq::log::DEBUG) << tag << "Mesh update finished" << tofTotal(chrono);
        for (const auto& [number, mesh] : blockMeshes) {
            (void)number;
            if (!mesh) continue;
            vertexTotal += mesh->vertices.size();
            triangleTotal += mesh->triangles.size();
        }
    }
    FQ_LOG(fq::log::DEBUG) << tag << "Total geometry count: " << vertexTotal << " vertices, " << triangleTotal
                           << " triangles";

    // The public arrays are built before surfaceMutex is taken: only the swap of the set is locked.
    auto update = std::make_shared<fq::Surfaces>();
    // Covers the changed blocks only. For a null mesh the entry carries nothing but the id, and it
    // replaces the block's former geometry in the full set.
    for (const auto& [number, slot] : slots) {
        fq::Surface entry;
        entry.id = number;
        if (const Surface* mesh = slot.mesh.get()) {
            const std::size_t V = mesh->vertices.size(), F = mesh->triangles.size();
            entry.vertexCount = std::uint32_t(V);
            // Flat arrays of three floats: coordinate a of vertex i is at 3i + a. A vertex without
            // a normal gets zeros, so both arrays have the same length.
            std::shared_ptr<float[]> vertices(new float[V * 3]), normals(new float[V * 3]);
            for (std::size_t i = 0; i < V; ++i)
                for (int a = 0; a < 3; ++a) {
                    vertices[3 * i + a] = mesh->vertices[i][a];
                    normals[3 * i + a] = i < mesh->normals.size() ? mesh->normals[i][a] : 0.0f;
                }
            entry.vertices = vertices;
            entry.vertexNormals = normals;
            entry.triangleCount = std::uint32_t(F);
            std::shared_ptr<std::uint32_t[]> indices(new std::uint32_t[F * 3]);
            for (std::size_t t = 0; t < F; ++t)
                for (int a = 0; a < 3; ++a) indices[3 * t + a] = mesh->triangles[t][a];
            entry.triangles = indices;
            // Texture data is attached only if there is a coordinate for every vertex; a partly
            // textured mesh goes out without any, and uv is not read past its end.
            if (mesh->textureCoordinates.size() >= V && !mesh->textureCoordinates.empty()) {
                std::shared_ptr<float[]> uv(new float[V * 2]);
                for (std::size_t i = 0; i < V; ++i) {
                    uv[2 * i] = mesh->textureCoordinates[i].x();
                    uv[2 * i + 1] = mesh->textureCoordinates[i].y();
                }
                entry.textureCoordinates = uv;
                entry.textureWidth = std::uint32_t(std::max(0, mesh->textureWidth));
                entry.textureHeight = std::uint32_t(std::max(0, mesh->textureHeight));
                entry.texture = mesh->texture;
            }
        }
        update->surfaces[number] = entry;
    }
    std::function<void(std::shared_ptr<const fq::Surfaces>)> callback;
    {
        // Copies the current set, overwrites the changed blocks and swaps the pointer, so a set
        // someone already holds stays as it was. The callback is copied out and called after the
        // lock is released, which allows it to call getSurface.
        std::lock_guard<std::mutex> lock(surfaceMutex);
        auto all = std::make_shared<fq::Surfaces>(*surfaces);
        for (const auto& [number, entry] : update->surfaces) all->surfaces[number] = entry;
        surfaces = all;
        callback = onSurfaceCallback;
    }
    // The callback receives the changed blocks, while getSurface returns all of them. With
    // reconstruction off and plane detection on, the set is still updated but the callback stays
    // silent.
    if (reconstructionRunning_ && callback) callback(update);

    if (planeDetectionRunning_) {
        PlaneSegmentationData planes;
        for (const auto& [number, slot] : slots) planes.meshes[number] = slot.mesh;
        planeSegmentationWorker.process(std::move(planes));
    }
}
// Collects meshes across items and segments when the queue has run empty. If {1, 2} and {2, 3} are
// queued, the first item only merges its meshes; the second replaces mesh 2 by the newer one and
// segments 1, 2 and 3 together. An item that returns early publishes nothing.
void SurfaceReconstruction::updatePlaneSegmentation(PlaneSegmentationData& item) {
    Chrono chrono;
    const std::string tag = "Surface::updatePlaneSegmentation: ";
    FQ_LOG(fq::log::DEBUG) << tag << "merging " << item.meshes.size() << " unstacked meshes with "
                           << pendingPlaneMeshes.size() << " already pending meshes..." << tofDelta(chrono);
    for (const auto& [number, mesh] : item.meshes)
        if (mesh) pendingPlaneMeshes[number] = mesh;
    // A burst of meshing steps segments once, in its last item, over the union of their meshes.
    if (!planeSegmentationWorker.empty()) {
        FQ_LOG(fq::log::DEBUG) << tag << "unstacking meshes..." << tofTotal(chrono);
        return;
    }
    planeSegmentation.segment(pendingPlaneMeshes, chrono, __PRETTY_FUNCTION__);
    // Cleared after segmentation, so the next round starts with meshes that arrive from now on.
    pendingPlaneMeshes.clear();
    FQ_LOG(fq::log::DEBUG) << tag << "done" << tofTotal(chrono);

    auto published = std::make_shared<const std::vector<fq::Plane>>(planeSegmentation.published(config.planeMinArea));
    FQ_LOG(fq::log::DEBUG) << tag << published->size() << " planes available";
    // The callback runs with planeMutex held, unlike those for surfaces and point clouds. It must
    // not call getPlanes or onPlanes, which lock the same non-recursive mutex; it should use the
    // list it is given.
    std::lock_guard<std::mutex> lock(planeMutex);
    publishedPlanes = published;
    if (planeDetectionRunning_ && onPlanesCallback) onPlanesCallback(published);
}

void SurfaceReconstruction::optimizeColor(const MeshingData& data, const std::set<int>& ids) {
    colourOptimiser(data, ids, config.textureModels, vignettingRadius);
}
void SurfaceReconstruction::optimizeGray(const MeshingData& data, const std::set<int>& ids) {
    greyOptimiser(data, ids, config.textureModels, vignettingRadius);
}

void SurfaceReconstruction::updateTextureFast(BlockMeshMap& meshes, const MeshingData& data) {
    // The sr:: qualifier is required: inside the class the plain name finds this member function
    // and not the free function. The context passes on the vignetting radius and the record of
    // missing widths kept by this object.
    sr::updateTextureFast(meshes, data, TexturingContext{config, vignettingRadius, missingTextureWidths});
}
void SurfaceReconstruction::updateTexturePrecise(BlockMeshMap& meshes, const MeshingData& data) {
    sr::updateTexturePrecise(meshes, data, TexturingContext{config, vignettingRadius, missingTextureWidths});
}

// Gives the new keyframe its float texture image from one of three sources, then runs the exposure
// correction over the updated keyframes. A missing or unusable source leaves the keyframe without
// an image and the meshing continues. The multiresolution path needs three channels even for a
// grey source, which is why it fills textureRgb and not textureGrey.
void SurfaceReconstruction::prepareTexturingImages(MeshingData& item, Chrono& chrono) {
    Keyframe& K = *item.newKeyframe;
    const bool multiresolution = config.multiresolutionMesh;
    // The fisheye image of camera 0 seen through its pinhole camera: unwarped here from the ToF
    // path's fisheye frames, or the multiview keyframe's own unwarped camera-0 image.
    auto fisheyeImage = [&]() -> Image<const std::uint8_t> {
        // Without attached fisheye frames this is a multiview keyframe, whose camera-0 image was
        // unwarped when it was created and needs no second pass.
        if (K.fisheyes.empty()) {
            if (!K.images.empty() && !K.images[0].empty()) return K.images[0];
            return {};
        }
        if (config.multiview.unwarpers.empty()) {
            if (!std::exchange(noUnwarperWarned, true))
                FQ_LOG(fq::log::WARNING) << "Surface: no fisheye calibration to unwarp texture images";
            return {};
        }
        const fqMat& f = K.fisheyes[0];
        if (!f.data || f.element_size() != 1 || f.cols <= 0 || f.rows <= 0) {
            FQ_LOG(fq::log::WARNING) << "Surface: fisheye image " << f.cols << " x " << f.rows
                                     << " is no 8-bit image; no texture image";
            return {};
        }
        try {
            // The pointer shares ownership with the frame's buffer, so nothing is copied and the
            // bytes stay alive as long as source does.
            const Image<const std::uint8_t> source(f.cols, f.rows, std::shared_ptr<const std::uint8_t[]>(f.data, f.data.get()));
            return config.multiview.unwarpers[0].unwarp(source);
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::WARNING) << "Surface: no texture image: " << e.what();
            return {};
        }
    };
    if (config.fisheyeTexturing) {
        const Image<const std::uint8_t> U = fisheyeImage();
        if (!U.empty()) {
            if (multiresolution) {
                Image<float, 3> rgb(U.width, U.height);
                uint8_to_rgbf(U.data.get(), rgb.data.get(), U.width, U.height);
                K.textureRgb = std::move(rgb);
                K.colourHigh = Eigen::Vector3f::Constant(254.0f);
                K.colourLow = Eigen::Vector3f::Constant(10.0f);
            } else {
                K.textureGrey = U.cast<float>();
                K.greyHigh = 254.0f;
                K.greyLow = 10.0f;
            }
        }
    } else if (K.rgb && K.rgb->codec == 1) {
        const FqSlamRGB& frame = *K.rgb;
        // Held in 64 bits so that the size products below cannot overflow for large frames. YUV
        // 4:2:0 stores colour at half resolution in both directions, hence the even sizes, and
        // needs 3wh/2 bytes: 460800 for 640 x 480. The size test doubles both sides to stay in
        // whole numbers.
        const std::int64_t w = frame.width, h = frame.height;
        if (w <= 0 || h <= 0 || w % 2 || h % 2) {
            FQ_LOG(fq::log::WARNING) << "Surface: colour frame " << w << " x " << h
                                     << " has no even size; no texture image";
        } else if (!frame.data || frame.data_size < 0 || 2 * frame.data_size < 3 * w * h) {
            FQ_LOG(fq::log::WARNING) << "Surface: colour frame " << w << " x " << h << " holds " << frame.data_size
                                     << " bytes, below the " << 3 * w * h / 2 << " of YUV 4:2:0; no texture image";
        } else {
            try {
                Image<float, 3> rgb{int(w), int(h)};
                yuv420p_to_rgbf(frame.data.get(), rgb.data.get(), int(w), int(h));
                K.textureRgb = std::move(rgb);
                K.colourHigh = Eigen::Vector3f::Constant(254.0f);
                K.colourLow = Eigen::Vector3f::Constant(10.0f);
                // Drops the keyframe's hold on the raw frame once it is converted. It has to be
                // the last step, because frame refers to that object; if the conversion throws,
                // the raw frame is kept.
                K.rgb.reset();
            } catch (const std::exception& e) {
                FQ_LOG(fq::log::WARNING) << "Surface: no texture image: " << e.what();
            }
        }
    }

    if (config.textureOptimization) {
        std::set<int> ids;
        for (const auto& [id, n] : item.updatedIds) {
            (void)n;
            ids.insert(id);
        }
        // A keyframe or model the optimisation needs and the item lacks is refused before any
        // image changed; meshing goes on with the images as they are.
        try {
            // Grey and colour textures live in different images of the keyframe, so the correction
            // is chosen by the same configuration that decides which of them is used.
            if (texturesFromGrey(config))
                optimizeGray(item, ids);
            else
                optimizeColor(item, ids);
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::WARNING) << "Surface: exposure correction skipped: " << e.what();
        }
    }
    FQ_LOG(fq::log::DEBUG) << "Surface::updateMeshIncremental: texturing image stitched (HDR)" << tofDelta(chrono);
}

// Blocks the ToF worker until finishMapping has cleared meshing_input, so that the next frame is
// registered against optimised poses. The condition variable releases the map mutex while waiting;
// without that the mapping could not run. The caller must not hold that mutex.
void SurfaceReconstruction::waitForMapping() {
    std::unique_lock<std::mutex> lock(*mapMutex);
    // This first wait ends early only when the object is stopping. The loop after it wakes every
    // 100 ms even without a notification: the stop switches change their flags without the map
    // mutex, so a notification can arrive just before the wait begins.
    mappingDone.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping.load(); });
    // Also ended by the switches: with neither reconstruction nor planes wanted no meshing will
    // follow, and a switch that stops this worker must not wait for a mapping that may never call.
    while (solution->meshing_input && !stopping && (reconstructionRunning_ || planeDetectionRunning_))
        mappingDone.wait_for(lock, std::chrono::milliseconds(100));
}

// Removes a keyframe together with every link to it: in the frame at hand, which may not be in any
// map yet, in the live and mapped keyframes, in the last neighbours and in the buffered frames,
// one of which may become a keyframe later. It locks the map mutex itself, so the caller must not
// hold it, but the caller must hold tofStateMutex for the buffer and the last neighbours.
void SurfaceReconstruction::retireKeyframe(std::int32_t id, Keyframe& frame) {
    std::lock_guard<std::mutex> lock(*mapMutex);
    frame.neighbors.erase(id);
    for (auto& [k, record] : keyframes)
        if (record) record->neighbors.erase(id);
    for (auto& [k, record] : solution->tof_keyframes)
        if (record) record->neighbors.erase(id);
    keyframes.erase(id);
    solution->tof_keyframes.erase(id);
    lastNeighbors.erase(id);
    for (auto& record : frameBuffer)
        if (record) record->neighbors.erase(id);
}

// One depth frame passes through these steps: tangent planes, choice of nearby keyframes,
// registration, buffering, keyframe decision, optional removal of an outdated keyframe, and
// hand-over to the mapping. Many frames end without a keyframe and only leave their neighbours and
// a buffer entry for the next one.
void SurfaceReconstruction::updateSlamTof(InputDataTof& item) {
    if (!solution || !config.depthModel || !item.frame) return;
    std::lock_guard<std::mutex> tofState(tofStateMutex);
    {
        std::lock_guard<std::mutex> lock(*mapMutex);
        if (solution->poses.empty()) return;
        // Frames from before the first pose plus one second are skipped: with a first pose at 5.0
        // s, processing begins at 6.0 s.
        if (item.frame->time < solution->poses.front().time + 1.0) return;
    }
    Chrono chrono;
    const double fov = config.depthFieldOfView;

    auto frame = std::make_shared<Keyframe>();
    frame->planes = tangentPlanesFromTof(item.frame, config.depthModel, config.tof);
    frame->bodyPose = item.pose;
    frame->depthPose = w::PoseT(fq::Transform_<double>(item.pose) * config.depthExtrinsic, item.pose.time);
    if (config.texturing) {
        if (config.fisheyeTexturing) {
            frame->fisheyes = item.fisheyes;
            frame->texturePose = item.fisheyePose;
        } else {
            frame->rgb = item.rgb;
            frame->texturePose = item.rgbPose;
        }
        if (!config.textureExtrinsics.empty()) frame->textureCameraPose = textureCamera(config, frame->texturePose);
    }
    const double cells = double(frame->planes.planes.size());
    const double completeness = cells > 0 ? double(frame->planes.planeCount) / cells : 0.0;
    FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: ToF frame preprocessed. Frame completness " << completeness
                           << tofDelta(chrono);

    // Ahead of the completeness test, so the instant outputs also get frames that are too sparse
    // for registration, and with the pose as delivered, before registration corrects it.
    if (instantReconstructionRunning_ || instantPlaneDetectionRunning_)
        instantWorker.process(InstantData{frame, frame->depthPose});

    if ((!reconstructionRunning_ && !planeDetectionRunning_) || completeness < config.minRegistrationCompleteness)
        return;

    SnapshotMap snapshots;
    {
        std::lock_guard<std::mutex> lock(*mapMutex);
        for (const auto& [k, record] : keyframes) snapshots.emplace(k, SafeKeyframe(*record));
    }

    if (!keyframes.empty()) {
        std::set<std::int32_t> preselected;
        // Two rings are enough while tracking works: the last neighbours and their neighbours. If
        // the last frame matched keyframe 4, and 4 is linked to 2 and 5, the candidates are 2, 4
        // and 5. An empty list, at the start or after a failed registration, means the place is
        // unknown and all keyframes are tried.
        if (!lastNeighbors.empty()) {
            for (const auto& [k, n] : lastNeighbors) {
                (void)n;
                preselected.insert(k);
                const auto s = snapshots.find(k);
                if (s == snapshots.end()) {
                    FQ_LOG(fq::log::WARNING) << "Surface: neighbour keyframe " << k << " missing, skipped";
                    continue;
                }
                for (const auto& [j, m] : s->second.neighbors) {
                    (void)m;
                    preselected.insert(j);
                }
            }
        } else {
            for (const auto& [k, record] : keyframes) {
                (void)record;
                preselected.insert(k);
            }
        }
        FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: Preselected keyframes Ids for registration: "
                               << tofIdList(preselected) << tofDelta(chrono);

        std::map<std::int32_t, std::int32_t> selected;
        std::vector<std::pair<double, std::int32_t>> scores;
        for (std::int32_t k : preselected) {
            const auto s = snapshots.find(k);
            if (s == snapshots.end()) {
                FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << k << " missing, skipped";
                continue;
            }
            // Distance and angle are each limited first. The score then adds them on one scale
            // where a metre weighs half the field of view: with a view of 1.2 rad, 0.5 m and 0.2
            // rad give 0.3 + 0.2 = 0.5. Lower is better.
            const double d = (s->second.depthPose.t - frame->depthPose.t).norm();
            if (d > config.preselectMaxDistance) continue;
            const double a = pitch_yaw_diff(s->second.depthPose.R, frame->depthPose.R);
            if (a > config.preselectMaxAngle * fov) continue;
            selected[k] = 0;
            scores.emplace_back(0.5 * fov * d + a, k);
        }
        const std::size_t keep = std::size_t(std::max(0, config.maxRegistrationKeyframes));
        // The trim is skipped after a loss of tracking, when the near candidates may not be the
        // right ones. selected and scores have the same size, so keep is a valid position here.
        // nth_element moves the keep best scores to the front in no particular order, which
        // suffices for filling a map.
        if (!lastNeighbors.empty() && selected.size() > keep) {
            std::nth_element(scores.begin(), scores.begin() + std::ptrdiff_t(keep), scores.end());
            std::map<std::int32_t, std::int32_t> trimmed;
            for (std::size_t i = 0; i < keep; ++i) trimmed[scores[i].second] = 0;
            selected.swap(trimmed);
        }
        FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: Selected keyframes Ids for registration: "
                               << tofIdList(selected) << tofDelta(chrono);

        if (selected.empty()) {
            lastNeighbors.clear();
            FQ_LOG(fq::log::WARNING)
                << "Surface::updateSlamTof: this place has not been mapped, cannot register the current depth frame"
                << tofDelta(chrono);
        } else {
            // The previous frame helps as an additional reference only if it was registered and is
            // no keyframe: with an id of its own it can already be among the selected keyframes.
            std::shared_ptr<Keyframe> previous;
            if (!frameBuffer.empty() && frameBuffer.back()->registered && frameBuffer.back()->id < 0)
                previous = frameBuffer.back();
            // Registration changes the frame's pose in place, so the original is kept to measure
            // the correction and to restore it.
            const w::PoseT saved = frame->depthPose;
            register_tangent_plane(keyframes, snapshots, selected, previous, *frame, config);
            const double dR = w::geodesic_distance(saved.R, frame->depthPose.R);
            const double dT = (saved.t - frame->depthPose.t).norm();
            auto report = [&] {
                std::ostringstream os;
                os << tofDelta(chrono) << "\n"
                   << "deltaR: " << dR * kRadToDeg << "°\n"
                   << "deltaT: " << 100 * dT << "cm\n"
                   << "frame-completness: " << completeness << "\n"
                   << "average-registration-cost: " << frame->registrationCost << "\n"
                   << "overlapping-ratio: " << frame->overlapRatio << "\n"
                   << "neighbors: " << frame->neighbors.size();
                return os.str();
            };
            // A correction above 0.2618 rad (15 degrees) or 0.1 m, or an overlap below 0.2, counts
            // as a wrong match, however good the other values are: a shift of 0.12 m fails even at
            // full overlap. The given pose is then restored, and clearing the neighbours makes the
            // next frame search all keyframes.
            if (dR > 0.2617993877991494 || dT > 0.1 || frame->overlapRatio < 0.2) {
                frame->depthPose = saved;
                lastNeighbors.clear();
                FQ_LOG(fq::log::WARNING) << "Surface::updateSlamTof: Depth frame registration failed" << report();
            } else {
                frame->registered = true;
                lastNeighbors = frame->neighbors;
                FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: Depth frame registration success" << report();
            }
        }
    }

    // The buffer holds the candidates for the next keyframe. A registered frame enters only if its
    // one-to-one overlap is below 0.9, since above that it adds little to the existing keyframes.
    // An unregistered one has no such measure and enters on its completeness alone.
    if (frame->registered ? frame->oneToOneRatio < 0.9 : completeness > config.minBufferCompleteness)
        frameBuffer.push_back(frame);

    // Measured against the neighbours found by registration; the decision needs both these gaps
    // and the overlap ratios now stored in the frame.
    const KeyframeGaps gaps = neighbourGaps(*frame, snapshots);
    const KeyframeDecision decision = decideKeyframe(*frame, gaps, config);
    if (decision.forced)
        FQ_LOG(fq::log::INFO) << "Surface::updateSlamTof: Force keyframe creation because one of this conditions is true:"
                              << tofDelta(chrono) << "\n"
                              << "overlapping-ratio: " << frame->overlapRatio << " < " << config.forceOverlap << "\n"
                              << "one-to-one-overlapping-ratio: " << frame->oneToOneRatio << " < "
                              << config.forceOneToOne << "\n"
                              << "distance gap: " << gaps.distance << " > " << config.forceDistanceGap << "m\n"
                              << "angle gap: " << gaps.angle * kRadToDeg << " > "
                              << config.forceAngleGap * fov * kRadToDeg << "°";
    auto conditionReport = [&] {
        std::ostringstream os;
        os << tofDelta(chrono) << "\n"
           << "1 overlapping-ratio: " << frame->overlapRatio << " < " << config.keyframeOverlap << "\n"
           << "2 one-to-one-overlapping-ratio: " << frame->oneToOneRatio << " < " << config.keyframeOneToOne << "\n"
           << "3 distance gap: " << gaps.distance << " > " << config.keyframeDistanceGap << "m\n"
           << "4 angle gap: " << gaps.angle * kRadToDeg << " > " << config.keyframeAngleGap * fov * kRadToDeg << "°";
        return os.str();
    };
    if (decision.condition)
        FQ_LOG(fq::log::INFO) << "Surface::updateSlamTof: create keyframe because condition ((1||2)&&(3||4)) is true:"
                              << conditionReport();
    else if (!decision.forced)
        FQ_LOG(fq::log::DEBUG)
            << "Surface::updateSlamTof: not creating keyframe because condition ((1||2)&&(3||4)) is false:"
            << conditionReport();

    std::shared_ptr<Keyframe> chosen;
    if (decision.create()) {
        double best = 0.0;
        // The index counts back from the newest entry: in a buffer of 5, index 0 is element 4 and
        // index 1 is element 3. The keyframe may thus be an older frame than the current one. A
        // negative index means no frame qualified, and best then says how close the buffer came.
        const int index = chooseKeyframe(frameBuffer, keyframes.empty(), snapshots, config, best);
        if (index >= 0) {
            chosen = frameBuffer[frameBuffer.size() - 1 - std::size_t(index)];
            const double chosenCells = double(chosen->planes.planes.size());
            FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: frame idx " << index << " selected in buffer:"
                                   << tofDelta(chrono) << "\n"
                                   << "frame-completness: "
                                   << (chosenCells > 0 ? chosen->planes.planeCount / chosenCells : 0.0) << "\n"
                                   << "average-registration-cost: " << chosen->registrationCost << "\n"
                                   << "overlapping-ratio: " << chosen->overlapRatio << "\n"
                                   << "one-to-one-overlapping-ratio: " << chosen->oneToOneRatio << "\n"
                                   << "nb-neighbors: " << chosen->neighbors.size();
        } else {
            FQ_LOG(fq::log::WARNING) << "Surface::updateSlamTof: keyframe creation failed, no adequate frame found"
                                     << tofDelta(chrono) << "\n"
                                     << "Nb keyframes: " << keyframes.size() << "\n"
                                     << "Frame buffer size: " << frameBuffer.size() << "\n"
                                     << "frame-completness: " << completeness << "\n"
                                     << "best-overlapping-available: " << best << " < " << config.minCandidateOverlap;
        }
    }

    // Looks for keyframes that contradict what the sensor sees now. It runs only when no keyframe
    // is due anyway and the frame is registered, because with an unreliable pose every keyframe
    // would seem to disagree.
    if (config.mobileObjects && !chosen && frame->registered) {
        std::map<double, std::int32_t> changed;
        for (const auto& [k, n] : frame->neighbors) {
            const auto record = keyframes.find(k);
            const auto s = snapshots.find(k);
            if (record == keyframes.end() || s == snapshots.end()) {
                FQ_LOG(fq::log::WARNING) << "Surface: neighbour keyframe " << k << " missing, skipped";
                continue;
            }
            const double r = reassess_keyframe(record->second->planes, s->second.depthPose, *frame, config.depthModel);
            if (r < config.minMatchRatio) {
                chosen = frame;
                // Ordered by the share of the keyframe's planes that the frame also covers, so
                // begin() is the one with the least in common. With shares of 0.3 and 0.7 the
                // first is removed; at most one keyframe goes per frame, even if several disagree.
                changed.emplace(double(n) / double(record->second->planes.planeCount), k);
                FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: keyframe " << k << " matchRatio: " << r
                                       << tofDelta(chrono) << "\n";
            }
        }
        if (!changed.empty()) {
            const auto [ratio, id] = *changed.begin();
            // Has to happen before the update list is built below: it takes the id out of the
            // neighbours of this frame, which is the chosen one here, so the removed keyframe is
            // neither updated nor linked again.
            retireKeyframe(id, *frame);
            FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: keyframe " << id << " removed (sharedRatio: " << ratio
                                   << ") " << tofDelta(chrono) << "\n";
        }
    }

    std::map<std::int32_t, std::int32_t> updated;
    if (chosen) {
        FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: adding keyframe..." << tofDelta(chrono) << "\n";
        chosen->id = nextKeyframeId++;
        updated[chosen->id] = 0;
        // The new keyframe and its neighbours are the ones whose constraints change. Id 0 is taken
        // out afterwards, so that keyframe is never put up for an update; if it is the new one
        // itself, the list loses it, but meshing still receives it as the new keyframe.
        for (const auto& [k, n] : chosen->neighbors) {
            (void)n;
            updated[k] = 0;
        }
        updated.erase(0);
        {
            // All of this becomes visible to the mapping at once. The link is written into the
            // neighbours as well, so that both ends know it with the same count. insert leaves
            // entries that are already pending as they are. meshing_input marks a meshing as
            // outstanding, and waitForMapping waits for it to be cleared.
            std::lock_guard<std::mutex> lock(*mapMutex);
            keyframes[chosen->id] = chosen;
            for (const auto& [k, n] : chosen->neighbors) {
                const auto record = keyframes.find(k);
                if (record == keyframes.end()) {
                    FQ_LOG(fq::log::WARNING) << "Surface: neighbour keyframe " << k << " missing, link skipped";
                    continue;
                }
                record->second->neighbors[chosen->id] = n;
            }
            solution->tof_keyframes[chosen->id] = chosen;
            for (const auto& entry : updated) solution->tof_pending.insert(entry);
            solution->meshing_input = frame;
            solution->meshing_keyframe = chosen;
            if (config.slamConfig.use_tof_factors) solution->force_optimization = true;
        }
        FQ_LOG(fq::log::INFO) << "Surface::updateSlamTof: new keyframe sent to mapping (total " << keyframes.size()
                              << "kfs)" << tofDelta(chrono) << tofTotal(chrono);
    } else {
        FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: done, no new keyframe" << tofDelta(chrono) << tofTotal(chrono);
    }

    // Two ways to the same end. With ToF factors the map's optimisation calls back and
    // finishMapping runs from there while this worker waits. Without factors no callback is
    // awaited and finishMapping is called directly, for every frame, also when no keyframe was
    // created.
    if (config.slamConfig.use_tof_factors) {
        if (chosen) waitForMapping();
    } else {
        finishMapping(updated, true);
    }
}

// Reached through the map's hook. The map mutex is not taken on this path, so the mapping must
// already hold it; locking it again from the same thread would deadlock.
void SurfaceReconstruction::callbackWhenTofMappingFinished(const std::map<std::int32_t, std::int32_t>& updated) {
    finishMapping(updated, false);
}

// Takes the poses as the mapping left them, queues the meshing for the waiting frame, releases the
// waiting worker and publishes the clouds. lockMap tells whether the map mutex still has to be
// taken here.
void SurfaceReconstruction::finishMapping(const std::map<std::int32_t, std::int32_t>& updated, bool lockMap) {
    if (!solution) return;
    FQ_LOG(fq::log::DEBUG) << "Surface::updateSlamTof: Slam mapping with ToF constraints finished";
    std::unique_lock<std::mutex> mapLock(*mapMutex, std::defer_lock);
    if (lockMap) mapLock.lock();
    SnapshotMap snapshots;
    for (const auto& [k, record] : solution->tof_keyframes)
        if (record) snapshots.emplace(k, SafeKeyframe(*record));
    std::shared_ptr<Keyframe> newKeyframe;
    if (solution->meshing_input) {
        if (reconstructionRunning_ || planeDetectionRunning_) {
            MeshingData job;
            job.currentFrame = solution->meshing_input;
            job.newKeyframe = solution->meshing_keyframe;
            job.updatedIds = updated;
            job.snapshot = SafeKeyframe(*job.currentFrame);
            job.keyframes = keyframes;
            job.safeKeyframes = snapshots;
            meshingWorker.process(job);
            // Set only together with a job. Without one, publishPointClouds gets null, adds no new
            // cloud and merely refreshes the poses that changed.
            newKeyframe = solution->meshing_keyframe;
        }
        // Cleared also without a job: the ToF worker must never wait for a meshing that will not come.
        solution->meshing_input.reset();
        mappingDone.notify_all();
    }
    // Released before publishing, because the receiver is a function from outside and may take its
    // time.
    if (lockMap) mapLock.unlock();

    publishPointClouds(newKeyframe, snapshots);
}

// Points are stored once, as the keyframe's planes hold them, with the pose beside them. A
// keyframe moved by the optimisation therefore needs a new pose but no new points. The full set is
// rebuilt as a copy and swapped in; the receiver gets only new or moved clouds, and is called even
// when there are none.
void SurfaceReconstruction::publishPointClouds(const std::shared_ptr<Keyframe>& newKeyframe,
                                               const SnapshotMap& snapshots) {
    auto changes = std::make_shared<fq::PointClouds>();
    std::function<void(std::shared_ptr<const fq::PointClouds>)> receiver;
    {
        std::lock_guard<std::mutex> lock(pointCloudMutex);
        auto next = std::make_shared<fq::PointClouds>(*pointClouds);
        if (newKeyframe && newKeyframe->id >= 0) {
            fq::PointCloud& e = next->clouds[std::uint64_t(newKeyframe->id)];
            e.id = std::uint64_t(newKeyframe->id);
            const TangentPlanes& tp = newKeyframe->planes;
            e.count = std::uint32_t(tp.planes.size());
            // Six floats per tangent plane, point then normal: plane 2 starts at index 12. The
            // trailing parentheses zero the array, so a cell with radius 0 stays all zero and the
            // index of the others still matches their place in the grid.
            std::shared_ptr<float[]> points(new float[std::size_t(e.count) * 6]());
            for (std::size_t i = 0; i < tp.planes.size(); ++i) {
                const TangentPlane& p = tp.planes[i];
                if (p.radius == 0.0f) continue;
                for (int c = 0; c < 3; ++c) {
                    points[6 * i + std::size_t(c)] = p.point[c];
                    points[6 * i + 3 + std::size_t(c)] = p.normal[c];
                }
            }
            e.points = std::move(points);
        }
        for (const auto& [k, record] : keyframes) {
            const auto s = snapshots.find(k);
            if (s == snapshots.end()) {
                FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << k << " not in the map, cloud skipped";
                continue;
            }
            fq::PointCloud& e = next->clouds[std::uint64_t(k)];
            e.id = std::uint64_t(k);
            // The new keyframe is reported even if its pose bits match the stored ones, since its
            // points are new: a multiview replacement reuses an id that already has a cloud.
            if (record == newKeyframe || !sameTransformBits(e.pose, s->second.depthPose)) {
                e.pose = toPublicTransform(s->second.depthPose);
                changes->clouds[std::uint64_t(k)] = e;
            }
        }
        pointClouds = std::move(next);
        receiver = onPointCloudCallback;
    }
    if (receiver) receiver(std::move(changes));
}

namespace {

// The factors of one keyframe share one block that holds the associations and the callables that
// evaluate them: a few allocations for the list instead of two per factor.
void addPlaneFactors(PlaneAssociations&& associations, fq::Transform_<double>* pose,
                     lma::ListToFC<DepthPlaneFactor>& factors) {
    struct Block {
        PlaneAssociations associations;
        std::vector<DepthPlaneFactor::Residual> calls;
    };
    const auto block = std::make_shared<Block>();
    // The associations move into the block before any pointer into them is taken. The callables
    // below keep addresses of entries and poses, which must be those in the block and not those of
    // the parameter.
    block->associations = std::move(associations);
    const auto& entries = block->associations.entries;
    const fq::Transform_<double>* poses = block->associations.poses.data();
    // Needed for correctness, not just for speed: each factor keeps the address of its callable,
    // and a reallocation while the vector grows would leave the earlier addresses dangling.
    block->calls.reserve(entries.size());
    auto& list = factors.list<DepthPlaneFactor>();
    list.reserve(list.size() + entries.size());
    for (const PlaneAssociations::Entry& entry : entries) {
        // Two pointers: held inside the std::function, no allocation.
        block->calls.emplace_back([e = &entry, poses](const fq::Transform_<double>& T, Eigen::Vector2d& r) {
            fixed_association_residual(*e->plane, e->matched, poses[e->pose], e->fallback, T, r);
            return true;
        });
        DepthPlaneFactor factor;
        // This shared pointer points at one callable but shares ownership of the whole block. The
        // block, with the associations all callables refer to, is freed when the last of these
        // factors is gone.
        factor.residual = std::shared_ptr<const DepthPlaneFactor::Residual>(block, &block->calls.back());
        list.emplace_back(std::move(factor), pose);
    }
}

}  // namespace

// Called by the map's optimisation to get the depth terms for the updated keyframes. It matches
// the planes of each one against its surroundings, renews the neighbour links from the matches,
// and adds the factors that tie depth to visual points. The snapshots are taken once at the start
// and serve all matches of the call.
std::pair<TofPlaneFactors, TofDepthFactors> SurfaceReconstruction::getConstraints(
    Solution& map, const PoseGraph& graph, const std::vector<std::uint32_t>& keyframeList,
    const std::set<int>& keyframeSet, KeyframeMap& kfs, const std::map<std::int32_t, std::int32_t>& updated) {
    SnapshotMap snapshots;
    for (const auto& [k, record] : kfs)
        if (record) snapshots.emplace(k, SafeKeyframe(*record));
    auto lookup = [&](std::int32_t k) -> Keyframe* {
        const auto it = kfs.find(k);
        if (it == kfs.end() || !it->second) {
            FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << k << " missing, skipped in constraints";
            return nullptr;
        }
        return it->second.get();
    };
    // The candidates for matching are the updated keyframes and their current neighbours. If 7 is
    // updated and linked to 3 and 5, all three are searched. The set is complete before the loop
    // below begins to rewrite the links it was built from.
    std::map<std::int32_t, std::int32_t> extended = updated;
    for (const auto& [k, unused] : updated) {
        (void)unused;
        if (const Keyframe* record = lookup(k))
            for (const auto& [j, n] : record->neighbors) {
                (void)n;
                extended[j] = 0;
            }
    }
    std::pair<TofPlaneFactors, TofDepthFactors> out;
    AssociationBuffers buffers;
    for (const auto& [k, unused] : updated) {
        (void)unused;
        Keyframe* record = lookup(k);
        if (!record) continue;
        // The counts are reused for every updated keyframe and must start from zero, or matches of
        // the previous one would be added to the link test.
        for (auto& [j, n] : extended) {
            (void)j;
            n = 0;
        }
        PlaneAssociations list;
        const int a =
            associate_planes(list, kfs, snapshots, extended, nullptr, *record, config.depthModel, buffers).first;
        record->neighbors.clear();
        for (const auto& [j, n] : extended) {
            Keyframe* other = lookup(j);
            if (!other) continue;
            // A link needs more than a tenth of the matches: of 5000, 600 give 0.12 and keep it,
            // 400 give 0.08 and drop it. With no match at all, 0/0 compares false and the link is
            // dropped too. Both ends are changed together, so the neighbour lists stay symmetric.
            if (double(n) / double(a) > 0.1) {
                record->neighbors[j] = n;
                other->neighbors[k] = n;
            } else {
                other->neighbors.erase(k);
            }
        }
        // Plane factors are added only if more than half of the planes found a partner. With
        // fewer, the keyframe gets no plane constraints in this run, though its renewed links
        // remain.
        const bool optimised = float(a) / float(record->planes.planeCount) > 0.5f;
        FQ_LOG(fq::log::DEBUG) << (optimised ? "Surface: optimized keyframe " : "Surface: NOT optimized keyframe ") << k
                               << " has " << a << "/" << record->planes.planeCount << " constrained planes and "
                               << record->neighbors.size() << " neighbors";
        if (optimised) addPlaneFactors(std::move(list), &record->depthPose, out.first[k]);
    }
    std::map<std::int32_t, VisionLinkingFunctors> linking;
    make_registration_vision_linking_functors(linking, kfs, updated, config.depthModel, map, graph, keyframeSet,
                                              keyframeList, config.slamConfig);
    for (const auto& [k, lists] : linking) {
        // The bracket access creates an entry for every keyframe in the linking map, even with
        // both lists empty. Free terms act on two variables, a pose and a point; fixed ones act on
        // a single one.
        auto& factors = out.second[k];
        for (const auto& [f, pose, point] : lists.free) factors.add(DepthPointFactor(f), pose, point);
        for (const auto& [f, point] : lists.fixed) factors.add(DepthFixedPointFactor(f), point);
    }
    return out;
}

}  // namespace sr
