/*
 * Runs one SLAM back-end at a time for a device and passes its outputs to callbacks that stay
 * registered across restarts. start() drops the previous back-end, builds one for the current
 * mode, links it to this object's registries and only then starts it. Outside start mode 1, poses
 * read by getters or delivered to callbacks registered on an existing back-end go through a
 * reference transform that poseReset() re-bases. Map, plane and surface calls go straight to the
 * back-end and answer false without one. The tags map is served by combining the current pose with
 * tag detections from the fisheye cameras.
 */
#include "sdk/slam/slam_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/slam/edge_fusion_on_host_impl.h"
#include "sdk/slam/edge_impl.h"
#include "sdk/slam/slam_base.h"
#include "sdk/slam/slam_edge_loc_host_map.h"
#include "sdk/slam/slam_mixed_mode.h"

#include <wq/rotation.h>

#include <initializer_list>
#include <utility>

namespace wq {
namespace detail {
namespace {

// Guards g_factory, which all SLAM objects share, so it can be replaced while another thread is in
// start().
std::mutex g_factoryMutex;
SlamBackendFactory g_factory;

// Returns a copy, so the factory itself runs after the lock is released: it may call
// setSlamBackendFactory() without deadlock, and replacing it does not disturb a start already
// under way.
SlamBackendFactory backendFactory() {
    std::lock_guard lock(g_factoryMutex);
    return g_factory;
}

}  // namespace

void setSlamBackendFactory(SlamBackendFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

}  // namespace detail

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::getLogger(); }

void logUnsupported() { logger()->error("Current device does not support this function!"); }

}  // namespace

SlamImpl::SlamImpl(std::shared_ptr<DeviceDriver> driver, Slam::Mode mode) : m_mode(mode), m_driver(std::move(driver)) {
    // Without a driver, or on a virtual device, the options keep their initial values and
    // description() is not asked.
    if (m_driver && m_driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL) {
        const DeviceDescription description = m_driver->description();
        m_enableOnlineLoopClosure = description.online_loop_closure;
        m_enableSurfaceReconstruction = description.surface;
        m_enableSurfacePlanes = description.surfacePlanes;
        m_enableSurfaceInstantReconstruction = description.surfaceInstant;
        m_enableSurfaceInstantPlanes = description.surfaceInstantPlanes;
        m_enableSurfaceTexturing = description.surfaceTexturing;
        m_surfaceUseFisheyes = description.surfaceUseFisheyes;
        m_surfaceUseFisheyeTexturing = description.surfaceUseFisheyeTexturing;
    }
}

SlamImpl::~SlamImpl() {
    logger()->trace("delete SlamImpl");
    // The back-end's forwarders lead into m_callbackMaps: the back-end goes first.
    m_backend.reset();
    m_callbackMaps.reset();
}

// The driver's setting wins; m_slamStartMode counts only without a driver. The value is read anew
// at each call, so start() takes it once into startModeNow to keep its later steps consistent.
int SlamImpl::startMode() const {
    return static_cast<int>(m_driver ? m_driver->slamStartMode() : m_slamStartMode.load());
}

std::shared_ptr<DeviceImpl> SlamImpl::device() const { return m_driver ? m_driver->deviceImpl() : nullptr; }

bool SlamImpl::running() const { return m_running.load(); }

Slam::Mode SlamImpl::mode() const {
    logSignature(__PRETTY_FUNCTION__);
    return m_mode;
}

std::array<bool, 8> SlamImpl::descriptionOptions() const {
    return {m_enableOnlineLoopClosure,    m_enableSurfaceReconstruction,        m_enableSurfacePlanes,
            m_enableSurfaceInstantReconstruction, m_enableSurfaceInstantPlanes, m_enableSurfaceTexturing,
            m_surfaceUseFisheyes,         m_surfaceUseFisheyeTexturing};
}

// ---- start, stop, reset ---------------------------------------------------------------------------

std::unique_ptr<SlamBase> SlamImpl::makeBackend() {
    const auto factory = detail::backendFactory();
    // A factory replaces only the construction; the mode switch and the log lines apply either
    // way. `make` is a callable so that the SDK's own back-end is not constructed when a factory
    // is set.
    const auto build = [&](auto make) -> std::unique_ptr<SlamBase> {
        return factory ? factory(m_mode, m_driver) : make();
    };
    switch (static_cast<int>(m_mode)) {
    case Slam::Edge:
        logger()->debug("Start Edge SLAM.");
        return build([&] { return std::make_unique<EdgeImpl>(m_driver); });
    case Slam::Mixed: {
        logger()->debug("Start Mixed mode SLAM. {}", "wq::SlamImpl::start");
        auto backend = build([&] {
            return std::make_unique<SlamMixedMode>(
                m_driver, m_enableOnlineLoopClosure, m_enableSurfaceReconstruction, m_enableSurfacePlanes,
                m_enableSurfaceInstantReconstruction, m_enableSurfaceInstantPlanes, m_enableSurfaceTexturing,
                m_enableSurfaceMultiResolutionMesh, m_enableSurfaceMobileObjects, m_surfaceUseFisheyes,
                m_surfaceUseFisheyeTexturing, m_surfaceMinVoxelSize, m_surfaceNearDepthLimit, m_surfaceFarDepthLimit,
                m_surfacePointCloudDecimationFactor, m_useAccel);
        });
        // A factory may return an empty pointer, hence the test. Here the list stored by addTags()
        // reaches a mixed back-end, before that back-end is started.
        if (backend) {
            backend->addTags(m_tags);
        }
        return backend;
    }
    case Slam::EdgeFusionOnHost: {
        const std::string serial = m_driver ? m_driver->serialNumber() : std::string();
        // A static flag, read at each start in this mode, chooses between its two back-ends. The
        // last constructor argument below is the constant true, where the mixed back-end gets
        // m_useAccel.
        if (DevicePrivate::s_slamEnableEdgeLocHostMapping) {
            logger()->debug("Start EdgeLocHostMapping SLAM {}.", serial);
            return build([&] {
                return std::make_unique<SlamEdgeLocHostMap>(
                    m_driver, m_enableOnlineLoopClosure, m_enableSurfaceReconstruction, m_enableSurfacePlanes,
                    m_enableSurfaceInstantReconstruction, m_enableSurfaceInstantPlanes, m_enableSurfaceTexturing,
                    m_enableSurfaceMultiResolutionMesh, m_enableSurfaceMobileObjects, m_surfaceUseFisheyes,
                    m_surfaceUseFisheyeTexturing, m_surfaceMinVoxelSize, m_surfaceNearDepthLimit,
                    m_surfaceFarDepthLimit, m_surfacePointCloudDecimationFactor, true);
            });
        }
        logger()->debug("Start EdgeFusionOnHost SLAM {}.", serial);
        return build([&] { return std::make_unique<EdgeFusionOnHostImpl>(m_driver); });
    }
    // A factory is not asked for a mode outside the three above; the null result makes start()
    // return false.
    default:
        logger()->error("Unsupported Slam mode {}", static_cast<int>(m_mode));
        return nullptr;
    }
}

// Builds a new back-end even when the mode is unchanged. Callbacks survive this because they sit
// in m_callbackMaps and not in the back-end.
bool SlamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    stop();
    std::unique_ptr<SlamBase> old;
    {
        // The back-end is taken out and its flags are cleared in one locked step, so a
        // registration from another thread sees either the old back-end with its flags or no
        // back-end at all.
        std::lock_guard lock(m_forwardMutex);
        old = std::move(m_backend);
        m_forwarded.fill(false);
    }
    // Destroyed outside the lock: if the destructor had to wait for a callback that is itself
    // registering something, that callback would need m_forwardMutex and neither could go on.
    old.reset();

    const int startModeNow = startMode();
    const auto device = this->device();
    // Has to come before makeBackend(), which hands m_useAccel to a mixed back-end's constructor.
    // The cast gives null, and the step is skipped, when the device's SLAM is not a SlamEx.
    if (startModeNow == 2 && device) {
        if (const auto main = std::dynamic_pointer_cast<SlamEx>(device->slam())) {
            main->setUseAccel(false);
        }
    }
    std::unique_ptr<SlamBase> backend = makeBackend();
    if (!backend) {
        return false;
    }
    {
        std::lock_guard lock(m_forwardMutex);
        m_backend = std::move(backend);
        CallbackMaps& own = *m_callbackMaps;
        // Existing registrations are linked before the back-end starts, so that its first outputs
        // already reach them.
        own.connectSignalsTo(m_backend->callbackMaps());
        // The values must follow the order of enum Kind, because registerForwarded() looks them up
        // by it. With only a lost callback registered, index 5 (kLost) becomes true and the others
        // false; a pose callback added later finds index 0 false and connects a forwarder. Linking
        // and recording share one lock, so no registration can slip in a second forwarder between
        // them.
        m_forwarded = {own.poseCallbackMap.hasRegistered(),       own.visualPoseCallbackMap.hasRegistered(),
                       own.stereoPlanesCallbackMap.hasRegistered(), own.tofPlanesCallbackMap.hasRegistered(),
                       own.mapCallbackMap.hasRegistered(),        own.lostCallbackMap.hasRegistered(),
                       own.local3dPointsCallbackMap.hasRegistered(), own.surfaceCallbackMap.hasRegistered(),
                       own.pointCloudCallbackMap.hasRegistered()};
    }
    if (startModeNow == 1 || startModeNow == 2) {
        keepFisheyesFlowing();
    }
    m_running = m_backend->start();
    // In start mode 1 the device's vision-only SLAM runs beside the back-end and serves the poses.
    // The return value still reports m_backend alone.
    if (startModeNow == 1) {
        m_visionOnly = device ? device->slamVisionOnly() : nullptr;
        if (m_visionOnly) {
            m_visionOnly->start();
        }
    }
    return m_running;
}

// Host SLAM on the vision-only back-end needs the fisheye images flowing whoever else listens.
void SlamImpl::keepFisheyesFlowing() {
    const auto device = this->device();
    const auto fisheyes = device ? device->fisheyeCameras() : nullptr;
    // Dropping the previous id first keeps a single empty callback however often start() runs; -1
    // stands for none registered.
    if (m_fisheyeCallbackId >= 0) {
        if (fisheyes) {
            fisheyes->unregisterCallback(m_fisheyeCallbackId);
        }
        m_fisheyeCallbackId = -1;
    }
    if (fisheyes) {
        m_fisheyeCallbackId = fisheyes->registerCallback([](const FisheyeImages&) {});
    }
}

bool SlamImpl::start(Mode mode) {
    // An identical request is a no-op only outside start mode 0; in start mode 0 it rebuilds the
    // back-end even while running.
    if (startMode() != 0 && running() && mode == m_mode) {
        return true;
    }
    // start() stops once more, so an existing back-end gets stop() twice on this path and has to
    // accept that.
    stop();
    m_mode = mode;
    return start();
}

bool SlamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    {
        // The origin of an earlier pose reset ends here. A reset still pending is kept and is
        // taken up by the next pose that applyReference() may use as origin.
        std::lock_guard lock(m_referenceMutex);
        m_reference = Transform();
    }
    // Cleared before the back-end stops, so streams asking running() from other threads no longer
    // count on it during the shutdown.
    m_running = false;
    if (!m_backend) {
        return false;
    }
    logger()->trace("Stop SlamImpl. {}", "wq::SlamImpl::stop");
    // The back-end reports success as true, hence the inversion: true from it gives m_running =
    // false, while false leaves the object marked as running.
    m_running = !m_backend->stop();
    if (startMode() == 1 && m_visionOnly) {
        m_visionOnly->stop();
    }
    return m_running;
}

bool SlamImpl::reset() {
    logSignature(__PRETTY_FUNCTION__);
    {
        // The reference is dropped even if the call then returns false because nothing is running.
        std::lock_guard lock(m_referenceMutex);
        m_reference = Transform();
    }
    if (!running()) {
        return false;
    }
    if (!m_backend) {
        return true;
    }
    // A back-end that fails to reset counts as no longer running from here on.
    m_running = m_backend->reset();
    return m_running;
}

bool SlamImpl::pause() {
    logUnsupported();
    return false;
}

bool SlamImpl::resume() {
    logUnsupported();
    return false;
}

// ---- poses ----------------------------------------------------------------------------------------

void SlamImpl::applyReference(Pose& pose, bool mayBecomeOrigin) {
    Transform reference;
    {
        std::lock_guard lock(m_referenceMutex);
        // With a reset pending and an unrotated pose at (1, 2, 0), the reference becomes (-1, -2,
        // 0) and the result (0, 0, 0); a next pose at (1, 3, 0) then comes out as (0, 1, 0).
        // Testing and clearing the flag under one lock lets a single thread set the origin, and
        // the others use the same one.
        if (m_poseResetPending && mayBecomeOrigin) {
            m_reference = static_cast<const Transform&>(pose).inverse();
            m_poseResetPending = false;
        }
        reference = m_reference;
    }
    // The reference stands on the left because it maps world coordinates to the chosen origin;
    // swapping the factors would apply it in the pose's own axes.
    const details::Transform_<double> relative = reference * static_cast<const details::Transform_<double>&>(pose);
    pose.translation = relative.translation;
    pose.rotation = relative.rotation;
    // The quaternion holds the same rotation as the matrix, so it has to be derived again whenever
    // the matrix changes.
    pose.quaternion = rotationToQuaternion(pose.rotation);
}

// Start mode 1 is answered by the vision-only SLAM, whose poses do not go through
// applyReference(). Otherwise a failed lookup leaves a pending reset waiting for a pose that was
// really found.
bool SlamImpl::getPose(Pose& pose, double prediction) {
    if (startMode() == 1) {
        return m_visionOnly && m_visionOnly->getPose(pose, prediction);
    }
    const bool result = m_backend && m_backend->getPose(pose, prediction);
    applyReference(pose, result);
    return result;
}

// Can use up a pending reset like getPose(); the pose at `timestamp`, not the present one, then
// becomes the origin.
bool SlamImpl::getPoseAt(Pose& pose, double timestamp) {
    logger()->trace("{}", __PRETTY_FUNCTION__);
    if (startMode() == 1) {
        return m_visionOnly && m_visionOnly->getPoseAt(pose, timestamp);
    }
    const bool result = m_backend && m_backend->getPoseAt(pose, timestamp);
    applyReference(pose, result);
    return result;
}

// Only marks the request, since no pose is at hand here. Whichever getter or wrapped callback
// brings the next pose sets the origin, and repeated calls before that count as one.
void SlamImpl::poseReset() {
    std::lock_guard lock(m_referenceMutex);
    m_poseResetPending = true;
}

// Scales the translation of a copy and leaves rotation and all other fields alone: (2, 0, -1)
// becomes about (2.2246, 0, -1.1123).
Pose SlamImpl::poseScaleCalibration(const Pose& pose) {
    logSignature(__PRETTY_FUNCTION__);
    // The factor is the float nearest to 1.1123 widened to double; a plain double literal would
    // shift the results slightly.
    constexpr double kScale = static_cast<double>(1.1123f);
    Pose scaled = pose;
    for (double& t : scaled.translation) {
        t *= kScale;
    }
    return scaled;
}

// ---- registrations --------------------------------------------------------------------------------

template <typename Registry, typename Callback>
int SlamImpl::registerForwarded(Kind kind, Registry CallbackMaps::*registry, Callback callback) {
    // The member pointer selects the same registry in this object's maps and in the back-end's, so
    // one template serves every kind.
    Registry& front = (*m_callbackMaps).*registry;
    {
        std::lock_guard lock(m_forwardMutex);
        // The first lost callback on a live back-end connects the forwarder and sets the flag; a
        // second one finds the flag set and only joins `front`. A second forwarder would deliver
        // each event twice. Without a back-end nothing is connected here, and start() does it
        // later.
        if (m_backend && !m_forwarded[kind]) {
            (m_backend->callbackMaps().*registry).registerCallback(CallbackMaps::forwarderTo(front));
            m_forwarded[kind] = true;
        }
    }
    // The id comes from this object's registry, so it stays valid when start() replaces the
    // back-end.
    return front.registerCallback(std::move(callback));
}

// Removes the callback from this object's registry only. The forwarder and its m_forwarded flag
// stay even when the registry becomes empty, so a later registration reuses them.
template <typename Registry>
bool SlamImpl::unregisterFrom(Registry CallbackMaps::*registry, int id) {
    return ((*m_callbackMaps).*registry).unregisterCallback(id);
}

int SlamImpl::registerCallback(std::function<void(const Pose&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    if (startMode() == 1) {
        // Registration may come before the first start, so the vision-only SLAM is fetched here if
        // start() has not done it yet. If there is none, the callback goes to this object's own
        // registry.
        if (!m_visionOnly) {
            const auto device = this->device();
            m_visionOnly = device ? device->slamVisionOnly() : nullptr;
        }
        if (m_visionOnly) {
            return m_visionOnly->registerCallback(std::move(callback));
        }
    }
    bool wrap = false;
    {
        std::lock_guard lock(m_forwardMutex);
        wrap = m_backend != nullptr;
    }
    if (!wrap) {
        // Before the first start: the poses as the back-ends emit them, for as long as it stays.
        return m_callbackMaps->poseCallbackMap.registerCallback(std::move(callback));
    }
    return registerForwarded(kPose, &CallbackMaps::poseCallbackMap,
                             [this, callback = std::move(callback)](const Pose& pose) {
                                 // The emitted pose is const, so each wrapper shifts its own copy.
                                 // The wrapper is stored in this object's registry and therefore
                                 // does not outlive the captured `this`.
                                 Pose relative = pose;
                                 applyReference(relative, true);
                                 callback(relative);
                             });
}

// An id means something only to the registry that issued it, so the start mode decides where to
// look, as in registerCallback().
bool SlamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    if (startMode() == 1 && m_visionOnly) {
        return m_visionOnly->unregisterCallback(id);
    }
    return unregisterFrom(&CallbackMaps::poseCallbackMap, id);
}

// Visual poses are passed on as the back-end emits them: there is no wrapper, so poseReset() has
// no effect on them.
int SlamImpl::registerVisualPoseCallback(std::function<void(const Pose&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kVisualPose, &CallbackMaps::visualPoseCallbackMap, std::move(callback));
}

bool SlamImpl::unregisterVisualPoseCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::visualPoseCallbackMap, id);
}

int SlamImpl::registerLostCallback(std::function<void()> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kLost, &CallbackMaps::lostCallbackMap, std::move(callback));
}

bool SlamImpl::unregisterLostCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::lostCallbackMap, id);
}

int SlamImpl::registerStereoPlanesCallback(PlanesCallback callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kStereoPlanes, &CallbackMaps::stereoPlanesCallbackMap, std::move(callback));
}

bool SlamImpl::unregisterStereoPlanesCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::stereoPlanesCallbackMap, id);
}

// Kind and registry have to be changed together. Stereo and ToF planes share one callback type, so
// the compiler would accept a mixed-up pair, and the flag of the wrong registry would then be
// tested and set.
int SlamImpl::registerTofPlanesCallback(PlanesCallback callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kTofPlanes, &CallbackMaps::tofPlanesCallbackMap, std::move(callback));
}

bool SlamImpl::unregisterTofPlanesCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::tofPlanesCallbackMap, id);
}

int SlamImpl::registerMapCallback(std::function<void(std::shared_ptr<const SlamMap>)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kMap, &CallbackMaps::mapCallbackMap, std::move(callback));
}

bool SlamImpl::unregisterMapCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::mapCallbackMap, id);
}

int SlamImpl::registerLocal3dPointsCallback(
    std::function<void(std::shared_ptr<const std::vector<std::array<double, 3>>>)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kLocal3dPoints, &CallbackMaps::local3dPointsCallbackMap, std::move(callback));
}

bool SlamImpl::unregister3dPointsCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::local3dPointsCallbackMap, id);
}

int SlamImpl::registerPointCloudCallback(std::function<void(std::shared_ptr<const ex::PointClouds>)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kPointClouds, &CallbackMaps::pointCloudCallbackMap, std::move(callback));
}

bool SlamImpl::unregisterPointCloudCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::pointCloudCallbackMap, id);
}

// kSurfaces comes before kPointClouds in enum Kind, and the flag list in start() keeps that order
// too.
int SlamImpl::registerSurfaceCallback(std::function<void(std::shared_ptr<const ex::Surfaces>)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerForwarded(kSurfaces, &CallbackMaps::surfaceCallbackMap, std::move(callback));
}

bool SlamImpl::unregisterSurfaceCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterFrom(&CallbackMaps::surfaceCallbackMap, id);
}

int SlamImpl::registerPointMatchesCallback(std::function<void(std::shared_ptr<const PointMatches>)>) {
    logUnsupported();
    return -1;
}

bool SlamImpl::unregisterPointMatchesCallback(int) {
    logUnsupported();
    return false;
}

// ---- operations of the back-end -------------------------------------------------------------------

bool SlamImpl::clearStereoPlanes() {
    // The short-circuit gives false before the first start. After stop() the back-end still
    // exists, so the call still reaches it and its answer decides; the same holds for the
    // operations below.
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->clearStereoPlanes();
}

bool SlamImpl::clearTofPlanes() {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->clearTofPlanes();
}

// `map` is passed on by reference and stays the caller's. Without a back-end, `done` and
// `localized` are dropped without being called, and false is the only signal.
bool SlamImpl::loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                       std::function<void(float)> localized) {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->loadMapAndSwitchToCslam(map, std::move(done), std::move(localized));
}

bool SlamImpl::saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                       std::function<void(float)> localized) {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->saveMapAndSwitchToCslam(map, std::move(done), std::move(localized));
}

bool SlamImpl::saveMap(std::streambuf& map, bool optimise) { return m_backend && m_backend->saveMap(map, optimise); }

bool SlamImpl::startCslam(std::streambuf& map, std::function<void(float)> localized) {
    return m_backend && m_backend->startCslam(map, std::move(localized));
}

// The callbacks go to the current back-end and no copy is kept, so start() cannot hand them to the
// next one as it does with the registries.
bool SlamImpl::switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized) {
    return m_backend && m_backend->switchToCSlam(std::move(done), std::move(localized));
}

bool SlamImpl::startSurfaceReconstruction() {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->startSurfaceReconstruction();
}

bool SlamImpl::stopSurfaceReconstruction() {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->stopSurfaceReconstruction();
}

bool SlamImpl::startPlaneDetection() {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->startPlaneDetection();
}

bool SlamImpl::stopPlaneDetection() {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->stopPlaneDetection();
}

bool SlamImpl::getPointCloud(std::shared_ptr<const ex::PointClouds>& pointClouds) {
    logSignature(__PRETTY_FUNCTION__);
    return m_backend && m_backend->getPointCloud(pointClouds);
}

// `surfaces` is left untouched when there is no back-end.
bool SlamImpl::getSurface(std::shared_ptr<const ex::Surfaces>& surfaces) {
    logger()->trace("{}", __PRETTY_FUNCTION__);
    return m_backend && m_backend->getSurface(surfaces);
}

// Replaces the stored list instead of extending it: a call with tag A and then one with tag B
// leaves only B. An existing back-end is not told; makeBackend() passes the list to a mixed
// back-end at its next start.
bool SlamImpl::addTags(const std::vector<TagInfo>& tags) {
    logSignature(__PRETTY_FUNCTION__);
    m_tags = tags;
    return true;
}

// Reaches the current back-end only. It is refused before the first start, and it has to be
// registered again after a start has built a new back-end.
bool SlamImpl::onTagUpdate(std::function<void(const std::string&, const Transform&, const double&)> callback) {
    logger()->trace("{}", __PRETTY_FUNCTION__);
    return m_backend && m_backend->onTagUpdate(std::move(callback));
}

void SlamImpl::setTagsMap(const std::string& tagFamily, double tagSize, const std::vector<int>& tagIds,
                          const std::vector<Transform>& tagPoses) {
    logSignature(__PRETTY_FUNCTION__);
    // Both checks come before any change, so a refused call leaves the running detector and the
    // map as they were.
    if (tagIds.size() != tagPoses.size()) {
        logger()->warn("The number of tag ids ({}) is not the same as the number of poses ({}).", tagIds.size(),
                       tagPoses.size());
        return;
    }
    const auto fisheyes = tagFisheyes();
    if (!fisheyes) {
        logger()->warn("Fisheye images not accessible, cannot set tags map.");
        return;
    }
    // The previous detector is stopped before its id is overwritten, as the id is the only handle
    // to it kept here.
    if (!m_tagDetectorId.empty()) {
        fisheyes->stopTagDetector(m_tagDetectorId);
    }
    // shared_from_this() requires this object to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    m_tagDetectorId = fisheyes->startTagDetector(shared_from_this(), tagFamily, tagSize, 10.0);
    m_tagsMap.clear();
    for (std::size_t i = 0; i < tagIds.size(); ++i) {
        // For a repeated id the last pose wins: ids {3, 5, 3} give two entries, with tag 3 at the
        // third pose.
        m_tagsMap.insert_or_assign(tagIds[i], tagPoses[i]);
    }
}

// Null without a device, without fisheye cameras, or when the cameras do not offer the
// FisheyeCamerasEx interface.
std::shared_ptr<FisheyeCamerasEx> SlamImpl::tagFisheyes() const {
    const auto device = this->device();
    return device ? std::dynamic_pointer_cast<FisheyeCamerasEx>(device->fisheyeCameras()) : nullptr;
}

bool SlamImpl::getPoseInTagsMap(Pose& pose, double prediction) {
    // The id is empty until a setTagsMap() call has started a detector.
    if (m_tagDetectorId.empty()) {
        return false;
    }
    // A local pose keeps the caller's `pose` untouched if getPose() fails. Outside start mode 1,
    // this lookup can also use up a pending pose reset.
    Pose current;
    if (!getPose(current, prediction)) {
        return false;
    }
    const auto fisheyes = tagFisheyes();
    return fisheyes && detail::poseInTagsMap(current, fisheyes->getTagDetections(m_tagDetectorId), m_tagsMap, pose);
}

namespace detail {

// Picks one detection, derives from it the correction between SLAM world and tags map, and applies
// that to the current pose. With the current pose at 100.0 s, tag 4 seen at 99.0 s (age 1.0) and
// tag 7 at 99.8 s (age 0.2), tag 7 is used if both are mapped; a tag missing from tagsMap is
// skipped however recent it is.
bool poseInTagsMap(const Pose& current, const std::map<int, Pose>& detections,
                   const std::map<int, Transform>& tagsMap, Pose& pose) {
    // Both pointers lead into the caller's maps and are used only during this call; the result is
    // a copy.
    const Pose* chosen = nullptr;
    const Transform* inMap = nullptr;
    // A tag seen 10000 s or more before the current pose is never used; on equal ages the lowest
    // identifier wins.
    double bestAge = 10000.0;
    for (const auto& [id, detection] : detections) {
        const auto mapped = tagsMap.find(id);
        if (mapped == tagsMap.end()) {
            continue;
        }
        const double age = current.hostTimestamp - detection.hostTimestamp;
        if (age < bestAge) {
            bestAge = age;
            chosen = &detection;
            inMap = &mapped->second;
        }
    }
    if (!chosen) {
        return false;
    }
    // Without rotations: a tag mapped at (5, 0, 0) and detected at (2, 1, 0) gives the correction
    // (3, -1, 0), which moves a current pose at (2, 0, 0) to (5, -1, 0).
    const Transform correction = *inMap * inverse(static_cast<const Transform&>(*chosen));
    const Transform moved = correction * static_cast<const Transform&>(current);
    // Starting from a copy of the current pose keeps its timestamps and the other fields not
    // rewritten below.
    Pose result = current;
    result.translation = moved.translation;
    result.rotation = moved.rotation;
    result.quaternion = rotationToQuaternion(result.rotation);
    // The matrix is stored row by row. Velocities and accelerations are directions, so they are
    // turned but not shifted: a quarter turn about z, {0, -1, 0, 1, 0, 0, 0, 0, 1}, takes (1, 0,
    // 0) to (0, 1, 0).
    const std::array<double, 9>& R = correction.rotation;
    for (std::array<double, 3>* v : {&result.linearVelocity, &result.angularVelocity, &result.linearAcceleration,
                                     &result.angularAcceleration}) {
        const std::array<double, 3> u = *v;
        *v = {R[0] * u[0] + R[1] * u[1] + R[2] * u[2], R[3] * u[0] + R[4] * u[1] + R[5] * u[2],
              R[6] * u[0] + R[7] * u[1] + R[8] * u[2]};
    }
    // Written only once everything is computed, so the failure path above never alters the
    // caller's pose.
    pose = result;
    return true;
}

}  // namespace detail

}  // namespace wq
