/*
 * Runs a host SLAM session on the device's inputs and republishes its results through the SDK's
 * callback registries. start() builds an input loader, then a session on top of it, plugs the
 * output handlers and hands over the stored configuration; stop() drops the session but keeps the
 * configuration for the next start. Handlers convert a result only when a receiver is registered.
 * Point matches take a second path: a fisheye callback begins a new record per frame, and the
 * session's matches are appended to it. Map, plane and reconstruction operations forward to the
 * session and answer false without one.
 */
#include "sdk/slam/slam_mixed_mode.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "sdk/slam/conversions.h"
#include "sdk/slam/slam_inputs_loader.h"
#include "transport/hid/include/hid.h"

#include <fq/slam_outputs.h>

#include <wq/time_server.h>

#include <cmath>
#include <limits>
#include <utility>

namespace wq {

std::unique_ptr<fq::SlamDevice> m_loaderForSlam;
std::unique_ptr<fq::Slam> m_slam_algo;

namespace {

bool isRealDriver(const std::shared_ptr<DeviceDriver>& driver) {
    return driver && driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL;
}

// A pixel coordinate as the device's 16-bit form; none outside 0..65535 (NaN included).
bool toPixel(float value, std::uint16_t& pixel) {
    // A negated range test, because comparisons with NaN are false and NaN is thus refused. It has
    // to precede the cast, since converting an out-of-range float to an integer is undefined. The
    // cast truncates: 639.9 gives 639, 65535.9 gives 65535.
    if (!(value >= 0.0f && value < 65536.0f)) {
        return false;
    }
    pixel = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

SlamMixedMode::SlamMixedMode(std::shared_ptr<DeviceDriver> driver, bool loopClosure, bool surfaceReconstruction,
                             bool planes, bool instantReconstruction, bool instantPlanes, bool texturing,
                             bool multiResTexturing, bool mobileObject, bool fisheyes, bool fisheyesTexturing,
                             double voxelSize, double surfaceNearDepthLimit, double surfaceFarDepthLimit,
                             int pointCloudDecimationFactor, bool useAccel)
    : SlamBase(std::move(driver)), m_config(std::make_unique<fq::SlamConfiguration>()) {
    // Only the configuration is filled here; loader and session stay null until start(). The row
    // of bools lets a swapped pair of arguments compile unnoticed, so keep the order in step with
    // applyOptions().
    applyOptions(*m_config, loopClosure, surfaceReconstruction, planes, instantReconstruction, instantPlanes, texturing,
                 multiResTexturing, mobileObject, fisheyes, fisheyesTexturing, voxelSize, surfaceNearDepthLimit,
                 surfaceFarDepthLimit, pointCloudDecimationFactor);
    m_config->useAccel = useAccel;
    log::getLogger()->trace("Create SLAM mixed mode instance.");
}

SlamMixedMode::~SlamMixedMode() {
    log::getLogger()->trace("delete SlamMixedMode");
    m_config.reset();
    // The session goes before the subscription, because a point-matches output still running would
    // subscribe to the fisheyes again. The loader goes last, as the session was constructed on a
    // reference to it.
    m_slam.reset();
    // The fisheye subscription of the point matches ends with the back-end.
    unregisterPointMatchesCallback();
    m_loader.reset();
}

void SlamMixedMode::applyOptions(fq::SlamConfiguration& c, bool loopClosure, bool surfaceReconstruction, bool planes,
                                 bool instantReconstruction, bool instantPlanes, bool texturing, bool multiResTexturing,
                                 bool mobileObject, bool fisheyes, bool fisheyesTexturing, double voxelSize,
                                 double surfaceNearDepthLimit, double surfaceFarDepthLimit,
                                 int pointCloudDecimationFactor) {
    c.loopClosure = loopClosure;
    c.reconstruction = surfaceReconstruction;
    c.planes = planes;
    c.instantReconstruction = instantReconstruction;
    c.instantPlanes = instantPlanes;
    c.texturing = texturing;
    c.multiResTexturing = multiResTexturing;
    c.mobileObject = mobileObject;
    c.fisheyes = fisheyes;
    c.fisheyesTexturing = fisheyesTexturing;
    c.voxelSize = voxelSize;
    c.surfaceNearDepthLimit = surfaceNearDepthLimit;
    c.surfaceFarDepthLimit = surfaceFarDepthLimit;
    c.pointCloudDecimationFactor = pointCloudDecimationFactor;
}

// ---- device helpers ----------------------------------------------------------------------------

Device* SlamMixedMode::inputDevice() const {
    if (driver()) {
        return driver()->deviceImpl().get();
    }
    return DeviceEx::instance.get();
}

std::string SlamMixedMode::serial() const {
    return isRealDriver(driver()) ? driver()->serialNumber() : std::string("virtual-sn");
}

std::int64_t SlamMixedMode::edgeTimestampOf(double hostTimestamp) const {
    // Seconds become microseconds, so 12.5 s is looked up as 12500000. The limit of 9.2e18 lies
    // just under the largest 64-bit integer (about 9.223e18); beyond it, or for NaN, the cast
    // would be undefined, so the lowest integer is returned and the time server is not asked.
    const double us = hostTimestamp * 1e6;
    if (!(std::abs(us) < 9.2e18)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return timeServer()->getDeviceTime(serial(), "imu", static_cast<std::int64_t>(us));
}

void SlamMixedMode::stopEdge6dofIfImuIdle() {
    // Without driver or HID channel (the virtual device) there is nothing to switch.
    const auto hid = driver() ? driver()->hid() : nullptr;
    if (!hid) {
        return;
    }
    Device* device = inputDevice();
    // A null device or a sensor of another type gives a null imu, which counts as idle, so the
    // switch-off below is still sent.
    const auto imu = device ? std::dynamic_pointer_cast<ImuSensorImpl>(device->imuSensor()) : nullptr;
    if (imu && imu->running()) {
        return;
    }
    hid->setEdge6dofEnabled(false);
}

bool SlamMixedMode::tofInputNeeded() {
    return callbackMaps().tofPlanesCallbackMap.hasRegistered() || callbackMaps().surfaceCallbackMap.hasRegistered();
}

void SlamMixedMode::useTofInput() {
    // Before the first start there is no loader, so the cast gives null and nothing happens;
    // start() then finds a registered ToF-plane or surface callback through tofInputNeeded().
    if (auto* loader = dynamic_cast<SlamInputsLoader*>(m_loader.get())) {
        loader->useTof();
    }
}

// Called on each start, so values put into these fields beforehand are overwritten, also in a
// configuration that a derived class has replaced.
void SlamMixedMode::writeFixedSettings() {
    fq::SlamConfiguration& c = *m_config;
    c.positionUpdatedWhenLost = true;
    c.old13x13 = true;
    c.hostDetectorParam1 = 2;
    c.searchFeaturesLoc = true;
    c.searchFeaturesMap = true;
    c.addLostKF = true;
    c.lowSpeedTest = true;
}

// ---- start and stop ----------------------------------------------------------------------------

bool SlamMixedMode::start() {
    const auto& logger = log::getLogger();
    logger->debug("Start Mixed SLAM.");
    Device* device = inputDevice();
    stopEdge6dofIfImuIdle();
    const bool withTof = tofInputNeeded();
    const bool withImu = m_config->inertialSlam;
    const bool withRgb = m_config->texturing && m_config->reconstruction && !m_config->fisheyesTexturing;
    writeFixedSettings();
    // The old session has to go before m_loader is replaced below, because it was built on a
    // reference to that loader. It is dropped even when the start then fails for want of a device.
    m_slam.reset();
    if (!device) {
        logger->error("Failed to start Mixed Mode SLAM");
        return false;
    }
    m_loader = std::make_unique<SlamInputsLoader>(device, withTof, withImu, false, withRgb, true);
    m_slam = std::make_unique<fq::Slam>(*m_loader);
    // Handlers are attached before the session starts, so that its first results already find
    // them.
    plugOutputs();
    if (!m_slam->start(*m_config)) {
        logger->error("Failed to start Mixed Mode SLAM");
        return false;
    }
    // Plane detection is stopped when neither the option nor a plane callback asks for it at this
    // moment. registerTofPlanesCallback() does not turn it back on later; startPlaneDetection()
    // does.
    if (!m_config->planes && !callbackMaps().stereoPlanesCallbackMap.hasRegistered() &&
        !callbackMaps().tofPlanesCallbackMap.hasRegistered()) {
        stopPlaneDetection();
    }
    return true;
}

bool SlamMixedMode::stop() {
    log::getLogger()->trace("Stop Mixed Mode SLAM.");
    bool subscribed = false;
    {
        // The id is read in its own scope because unregisterPointMatchesCallback() locks the same
        // non-recursive mutex; calling it with the lock held would deadlock.
        std::lock_guard lock(m_subscriptionMutex);
        subscribed = m_pointMatchesCallbackId != -1;
    }
    if (subscribed) {
        unregisterPointMatchesCallback();
    }
    // False also when there was no session, so a second stop() in a row reports false here. The
    // steps below run in either case.
    const bool result = m_slam && m_slam->stop();
    m_slam.reset();
    if (driver()) {
        Device* device = inputDevice();
        if (const auto imu = device ? std::dynamic_pointer_cast<ImuSensorImpl>(device->imuSensor()) : nullptr) {
            imu->chainStop();
        }
    }
    return result;
}

bool SlamMixedMode::reset() {
    // A failed stop is only logged, so a reset without a session still starts one. Both calls are
    // virtual and reach a derived class's own start and stop.
    if (!stop()) {
        log::getLogger()->error("Failed to stop SLAM before reset");
    }
    return start();
}

bool SlamMixedMode::resume() { return m_slam && m_slam->resume(); }
bool SlamMixedMode::pause() { return m_slam && m_slam->pause(); }

// ---- outputs -----------------------------------------------------------------------------------

std::function<void(std::shared_ptr<fq::Pose>)> SlamMixedMode::poseOutputTo(CallbackMap<const Pose&>& registry) {
    // The handler keeps a reference to the registry and the this pointer, so both must outlive the
    // session. Testing for receivers first avoids the time-server lookup in toSdkPose() when
    // nobody listens.
    return [this, &registry](std::shared_ptr<fq::Pose> p) {
        if (p && registry.hasRegistered()) registry.sendSignal(toSdkPose(*p));
    };
}

void SlamMixedMode::plugPoseOutputs() {
    m_slam->onPose(poseOutputTo(callbackMaps().poseCallbackMap));
    m_slam->onPose(poseOutputTo(callbackMaps().visualPoseCallbackMap), fq::Pose::FromStereo);
}

void SlamMixedMode::plugPlaneOutputs() {
    CallbackMaps& maps = callbackMaps();
    // Builds the same handler for either registry; one conversion per output serves all receivers
    // of that registry.
    const auto planesTo = [](CallbackMap<CallbackMaps::Planes>& registry) {
        return [&registry](std::shared_ptr<const std::vector<fq::Plane>> planes) {
            if (!planes || !registry.hasRegistered()) return;
            auto converted = std::make_shared<std::vector<Plane>>();
            convert(*converted, *planes);
            registry.sendSignal(std::move(converted));
        };
    };
    m_slam->onStereoPlanes(planesTo(maps.stereoPlanesCallbackMap));
    m_slam->onTofPlanes(planesTo(maps.tofPlanesCallbackMap));
}

void SlamMixedMode::plugMapOutput() {
    CallbackMaps& maps = callbackMaps();
    m_slam->onMap([&maps](std::shared_ptr<fq::Map> map) {
        if (!map || !maps.mapCallbackMap.hasRegistered()) return;
        auto points = std::make_shared<SlamMap>();
        points->vertices.reserve(map->points.size());
        for (const auto& p : map->points) {
            points->vertices.push_back({p[0], p[1], p[2]});
        }
        maps.mapCallbackMap.sendSignal(std::move(points));
    });
}

void SlamMixedMode::plugOutputs() {
    CallbackMaps& maps = callbackMaps();
    plugPoseOutputs();
    m_slam->onLost([&maps](fq::Timestamp) {
        if (maps.lostCallbackMap.hasRegistered()) maps.lostCallbackMap.sendSignal();
    });
    plugPlaneOutputs();
    m_slam->onPointCloud([&maps](std::shared_ptr<const fq::PointClouds> clouds) {
        if (!clouds || !maps.pointCloudCallbackMap.hasRegistered()) return;
        auto converted = std::make_shared<ex::PointClouds>();
        for (const auto& [key, cloud] : clouds->clouds) {
            ex::PointCloud& out = (*converted)[key];
            out.version = cloud.version;
            out.id = cloud.id;
            out.count = cloud.count;
            out.points = cloud.points;
            out.pose = convert_(cloud.pose);
        }
        maps.pointCloudCallbackMap.sendSignal(std::move(converted));
    });
    // The calibration is read from the loader, so start() must have made one before this runs.
    // Without the handler, registered surface callbacks receive nothing from this session.
    if (m_config->reconstruction && m_loader->tofCalibration()) {
        m_slam->onSurface([&maps](std::shared_ptr<const fq::Surfaces> surfaces) {
            if (!surfaces || !maps.surfaceCallbackMap.hasRegistered()) return;
            auto converted = std::make_shared<ex::Surfaces>();
            for (const auto& [key, s] : surfaces->surfaces) {
                ex::Surface& out = (*converted)[key];
                out.version = s.version;
                out.id = s.id;
                out.vertexCount = s.vertexCount;
                out.vertices = s.vertices;
                out.vertexNormals = s.vertexNormals;
                out.triangleCount = s.triangleCount;
                out.triangles = s.triangles;
                out.textureCoordinates = s.textureCoordinates;
                out.textureWidth = static_cast<std::int32_t>(s.textureWidth);
                out.textureHeight = static_cast<std::int32_t>(s.textureHeight);
                out.texture = s.texture;
            }
            maps.surfaceCallbackMap.sendSignal(std::move(converted));
        });
    } else {
        log::getLogger()->error("No ToF calibration avaible, cannot do surface reconstruction.");
    }
    plugMapOutput();
    m_slam->onPointMatches([this](std::shared_ptr<fq::PointMatches> matches) { onPointMatches(matches); });
}

void SlamMixedMode::subscribeFisheyesForPointMatches() {
    std::lock_guard lock(m_subscriptionMutex);
    // Only -1 leads to an attempt. Without driver or cameras the id becomes 0, so later outputs
    // return at once instead of trying again for every result.
    if (m_pointMatchesCallbackId != -1) {
        return;
    }
    Device* device = driver() ? inputDevice() : nullptr;
    const auto cameras = device ? device->fisheyeCameras() : nullptr;
    if (!driver() || !cameras) {
        m_pointMatchesCallbackId = 0;
        return;
    }
    // The callback captures the shared state and not this, so a late frame still finds a live
    // mutex and record. The record is replaced rather than cleared, and it is filled before the
    // lock is taken to keep the locked part short.
    m_pointMatchesCallbackId = cameras->registerCallback([state = m_pointMatches](const FisheyeImages& frame) {
        auto next = std::make_shared<PointMatches>();
        next->hostTimestamp = frame.hostTimestamp;
        next->edgeTimestampUs = frame.edgeTimestampUs;
        next->images = frame.images;
        next->id = frame.id;
        std::lock_guard stateLock(state->mutex);
        state->current = std::move(next);
    });
}

void SlamMixedMode::onPointMatches(const std::shared_ptr<fq::PointMatches>& matches) {
    // This comes before the receiver test, so frames are already being recorded when a receiver
    // registers later.
    subscribeFisheyesForPointMatches();
    auto& registry = callbackMaps().pointMatchesCallbackMap;
    if (!matches || matches->matches.empty() || !registry.hasRegistered()) {
        return;
    }
    std::shared_ptr<const PointMatches> emitted;
    {
        std::lock_guard lock(m_pointMatches->mutex);
        // One list is appended per camera, even if all its matches were dropped, so the order of
        // cameras is kept. Two outputs within one frame, with two cameras each, leave four lists.
        for (const auto& camera : matches->matches) {
            std::vector<Triple> triples;
            triples.reserve(camera.size());
            for (const auto& match : camera) {
                Triple triple;
                // A match is dropped as a whole when either coordinate does not fit: (100.7, 50.2)
                // is stored as (100, 50), (-1, 50) not at all.
                if (toPixel(match.p2d[0], triple.pixel[0]) && toPixel(match.p2d[1], triple.pixel[1])) {
                    triple.pointId = match.id;
                    triples.push_back(triple);
                }
            }
            m_pointMatches->current->matches.push_back(std::move(triples));
        }
        // Receivers keep their copy; later outputs extend the back-end's own record only.
        emitted = std::make_shared<const PointMatches>(*m_pointMatches->current);
    }
    // Sent after the lock is released, so a slow receiver does not hold up the fisheye callback,
    // which needs the same mutex.
    registry.sendSignal(std::move(emitted));
}

bool SlamMixedMode::unregisterPointMatchesCallback() {
    std::lock_guard lock(m_subscriptionMutex);
    // The id goes back to -1 in every case, so a later point-matches output subscribes afresh.
    // Without a driver the answer is true, as no camera was subscribed; with one, it is true only
    // if the cameras accept the id.
    const int id = std::exchange(m_pointMatchesCallbackId, -1);
    if (!driver()) {
        return true;
    }
    Device* device = inputDevice();
    const auto cameras = device ? device->fisheyeCameras() : nullptr;
    return id >= 0 && cameras && cameras->unregisterCallback(id);
}

// ---- forwarding --------------------------------------------------------------------------------

Pose SlamMixedMode::toSdkPose(const fq::Pose& from) const {
    Pose pose;
    convert(pose, from);
    pose.edgeTimestampUs = edgeTimestampOf(pose.hostTimestamp);
    return pose;
}

bool SlamMixedMode::getPose(Pose& pose, double prediction) {
    const auto p = m_slam ? m_slam->getPose(prediction) : nullptr;
    // The caller's pose is left unchanged when there is no session or the library has no pose.
    if (!p) return false;
    pose = toSdkPose(*p);
    return true;
}

bool SlamMixedMode::getPoseAt(Pose& pose, double hostTimestamp) {
    const auto p = m_slam ? m_slam->getPoseAt(hostTimestamp) : nullptr;
    if (!p) return false;
    pose = toSdkPose(*p);
    return true;
}

int SlamMixedMode::registerTofPlanesCallback(std::function<void(CallbackMaps::Planes)> callback) {
    useTofInput();
    return callbackMaps().tofPlanesCallbackMap.registerCallback(std::move(callback));
}

int SlamMixedMode::registerPointCloudCallback(std::function<void(CallbackMaps::PointCloudsPtr)> callback) {
    useTofInput();
    return callbackMaps().pointCloudCallbackMap.registerCallback(std::move(callback));
}

int SlamMixedMode::registerSurfaceCallback(std::function<void(CallbackMaps::SurfacesPtr)> callback) {
    useTofInput();
    return callbackMaps().surfaceCallbackMap.registerCallback(std::move(callback));
}

bool SlamMixedMode::clearStereoPlanes() { return m_slam && m_slam->resetStereoPlanes(); }
bool SlamMixedMode::clearTofPlanes() { return m_slam && m_slam->resetTofPlanes(); }

bool SlamMixedMode::startCslam(std::streambuf& map, std::function<void(float)> localized) {
    // Passes m_config again, so settings changed since start() go along.
    return m_slam && m_slam->startCslam(*m_config, &map, std::move(localized));
}

bool SlamMixedMode::loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                            std::function<void(float)> localized) {
    return m_slam && m_slam->loadMapAndSwitchToCslam(&map, std::move(done), std::move(localized));
}

bool SlamMixedMode::saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                            std::function<void(float)> localized) {
    // The empty function fills a fourth callback parameter that this interface does not offer to
    // its callers.
    return m_slam && m_slam->saveMapAndSwitchToCslam(&map, std::move(done), std::move(localized),
                                                     std::function<void(int, int)>{});
}

bool SlamMixedMode::switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized) {
    return m_slam && m_slam->switchToCSlam(std::move(done), std::move(localized));
}

bool SlamMixedMode::saveMap(std::streambuf& map, bool optimise) { return m_slam && m_slam->saveMap(&map, optimise); }

bool SlamMixedMode::startSurfaceReconstruction() { return m_slam && m_slam->startSurfaceReconstruction(); }
bool SlamMixedMode::stopSurfaceReconstruction() { return m_slam && m_slam->stopSurfaceReconstruction(); }
bool SlamMixedMode::startPlaneDetection() { return m_slam && m_slam->startPlaneDetection(); }
bool SlamMixedMode::stopPlaneDetection() { return m_slam && m_slam->stopPlaneDetection(); }

bool SlamMixedMode::addTags(const std::vector<TagInfo>& tags) {
    const auto& logger = log::getLogger();
    // The tags reach the library with the configuration that start() hands over, so additions made
    // now would come too late for this session.
    if (m_slam) {
        logger->info("Cannot add tags because SLAM is already started");
        return false;
    }
    // The library knows these two families only and refuses every start with another.
    for (const TagInfo& tag : tags) {
        if (tag.family != "36h11" && tag.family != "41h12") {
            logger->warn("Cannot add tags of the unknown family '{}'", tag.family);
            return false;
        }
    }
    // The separate first loop makes this all or nothing: with one known and one unknown family,
    // neither tag is stored. Repeated calls append, and an id given twice is kept twice.
    for (const TagInfo& tag : tags) {
        m_config->tags[tag.family].push_back(fq::SlamConfiguration::TagInfo{tag.id, tag.size});
    }
    return true;
}

bool SlamMixedMode::onTagUpdate(std::function<void(const std::string&, const Transform&, const double&)> callback) {
    if (!m_slam) {
        return false;
    }
    // The handler belongs to the current session. start() builds a new one, so the callback has to
    // be registered again after each start or reset.
    return m_slam->onAprilTag([callback = std::move(callback)](const fq::AprilTag& tag) {
        const Transform pose = convert_(tag.pose);
        const double value = tag.value;
        callback(tag.name(), pose, value);
    });
}

}  // namespace wq
