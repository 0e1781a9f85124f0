/*
 * Supplies the fallback behaviour a SLAM back-end inherits for operations it does not override.
 * Callback registrations are forwarded to the maps of the CallbackMaps object created in the
 * constructor, and derived classes reach the same object through callbackMaps() to publish or to
 * see whether anyone is listening. The remaining operations either throw through one of two
 * helpers or, for the pose getters, answer false. The object also keeps its shares of the driver
 * and the time server until the destructor releases them in a fixed order.
 */
#include "sdk/slam/slam_base.h"

#include "sdk/core/logger.h"
#include "sdk/core/signature.h"

#include <wq/time_server.h>

#include <stdexcept>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include <cxxabi.h>

namespace wq {
namespace {

// The noreturn attribute lets the bool methods below consist of this call alone: control never
// reaches their closing brace, so they need no return value.
[[noreturn]] void invalidCall() { throw std::runtime_error("Invalid call, not implemented."); }

// Falls back to the raw type_info name when demangling fails, so the log line always has a name to
// show.
std::string typeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    // __cxa_demangle allocates its result with malloc, so it is released with free, after the text
    // has been copied into name. On failure the pointer is null, which free accepts.
    std::free(demangled);
    return name;
}

}  // namespace

// A null driver is accepted, since nothing here dereferences it; SlamEdgeLocHostMap::start() tests
// for it before use. The maps are created first, following the member declaration order, and
// callbackMaps() relies on them existing for the whole life of the object.
SlamBase::SlamBase(std::shared_ptr<DeviceDriver> driver)
    : m_callbackMaps(std::make_unique<CallbackMaps>()), m_driver(std::move(driver)), m_timeServer(getTimeServer()) {}

// Runs after the derived destructors. The maps go last, so they still exist while this object
// gives up its shares of the time server and the driver; either may live on if others hold it.
SlamBase::~SlamBase() {
    m_timeServer.reset();
    m_driver.reset();
    m_callbackMaps.reset();
}

bool SlamBase::start() { invalidCall(); }
bool SlamBase::stop() { invalidCall(); }
bool SlamBase::reset() { invalidCall(); }
bool SlamBase::resume() { invalidCall(); }
bool SlamBase::pause() { invalidCall(); }

bool SlamBase::getPose(Pose&, double) {
    // Because the class is polymorphic, typeid(*this) yields the dynamic type, so the message
    // names the back-end that lacks the override rather than SlamBase. The caller's pose is left
    // untouched.
    log::getLogger()->trace("Invalid call, getPose() not implemented for '{}'.", typeName(typeid(*this)));
    return false;
}

bool SlamBase::getPoseAt(Pose&, double) {
    log::getLogger()->trace("Invalid call, getPoseAt() not implemented for '{}'.", typeName(typeid(*this)));
    return false;
}

// The returned identifier belongs to this one map and must go back to unregisterCallback(); the
// visual pose map takes the same callback type but is separate.
int SlamBase::registerCallback(std::function<void(const Pose&)> callback) {
    return m_callbackMaps->poseCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterCallback(int id) { return m_callbackMaps->poseCallbackMap.unregisterCallback(id); }

int SlamBase::registerVisualPoseCallback(std::function<void(const Pose&)> callback) {
    return m_callbackMaps->visualPoseCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterVisualPoseCallback(int id) {
    return m_callbackMaps->visualPoseCallbackMap.unregisterCallback(id);
}

int SlamBase::registerLostCallback(std::function<void()> callback) {
    return m_callbackMaps->lostCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterLostCallback(int id) { return m_callbackMaps->lostCallbackMap.unregisterCallback(id); }

int SlamBase::registerStereoPlanesCallback(std::function<void(CallbackMaps::Planes)> callback) {
    return m_callbackMaps->stereoPlanesCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterStereoPlanesCallback(int id) {
    return m_callbackMaps->stereoPlanesCallbackMap.unregisterCallback(id);
}

// SlamHostOnly::start() reads this map to decide whether its loader gets ToF input, so a callback
// registered after that start does not change the running loader.
int SlamBase::registerTofPlanesCallback(std::function<void(CallbackMaps::Planes)> callback) {
    return m_callbackMaps->tofPlanesCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterTofPlanesCallback(int id) { return m_callbackMaps->tofPlanesCallbackMap.unregisterCallback(id); }

// __PRETTY_FUNCTION__ has to be expanded here, in the method itself, for the exception text to
// carry this method's signature instead of the helper's.
bool SlamBase::clearStereoPlanes() { notImplemented(__PRETTY_FUNCTION__); }
bool SlamBase::clearTofPlanes() { notImplemented(__PRETTY_FUNCTION__); }

int SlamBase::registerMapCallback(std::function<void(CallbackMaps::Map)> callback) {
    return m_callbackMaps->mapCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterMapCallback(int id) { return m_callbackMaps->mapCallbackMap.unregisterCallback(id); }

int SlamBase::registerLocal3dPointsCallback(std::function<void(CallbackMaps::Points)> callback) {
    return m_callbackMaps->local3dPointsCallbackMap.registerCallback(std::move(callback));
}
// Counterpart of registerLocal3dPointsCallback() despite the shorter name: both work on
// local3dPointsCallbackMap.
bool SlamBase::unregister3dPointsCallback(int id) {
    return m_callbackMaps->local3dPointsCallbackMap.unregisterCallback(id);
}

// The callbacks passed to this and the following map operations are destroyed without being
// called; the exception is the only answer a caller gets.
bool SlamBase::startCslam(std::streambuf&, std::function<void(float)>) { invalidCall(); }
bool SlamBase::loadMapAndSwitchToCslam(std::streambuf&, std::function<void(int)>, std::function<void(float)>) {
    invalidCall();
}
bool SlamBase::saveMapAndSwitchToCslam(std::streambuf&, std::function<void(int, int)>, std::function<void(float)>) {
    invalidCall();
}
bool SlamBase::switchToCSlam(std::function<void(int)>, std::function<void(float)>) { invalidCall(); }
bool SlamBase::saveMap(std::streambuf&, bool) { invalidCall(); }
bool SlamBase::getLastVSlamPose(Pose&) { invalidCall(); }
bool SlamBase::getPointCloud(CallbackMaps::PointCloudsPtr&) { invalidCall(); }

int SlamBase::registerPointCloudCallback(std::function<void(CallbackMaps::PointCloudsPtr)> callback) {
    return m_callbackMaps->pointCloudCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterPointCloudCallback(int id) {
    return m_callbackMaps->pointCloudCallbackMap.unregisterCallback(id);
}

bool SlamBase::getSurface(CallbackMaps::SurfacesPtr&) { invalidCall(); }

int SlamBase::registerSurfaceCallback(std::function<void(CallbackMaps::SurfacesPtr)> callback) {
    return m_callbackMaps->surfaceCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterSurfaceCallback(int id) { return m_callbackMaps->surfaceCallbackMap.unregisterCallback(id); }

int SlamBase::registerPointMatchesCallback(std::function<void(CallbackMaps::PointMatchesPtr)> callback) {
    return m_callbackMaps->pointMatchesCallbackMap.registerCallback(std::move(callback));
}
bool SlamBase::unregisterPointMatchesCallback() { return false; }

bool SlamBase::startSurfaceReconstruction() { notImplemented(__PRETTY_FUNCTION__); }
bool SlamBase::stopSurfaceReconstruction() { notImplemented(__PRETTY_FUNCTION__); }
bool SlamBase::startPlaneDetection() { notImplemented(__PRETTY_FUNCTION__); }
bool SlamBase::stopPlaneDetection() { notImplemented(__PRETTY_FUNCTION__); }
bool SlamBase::addTags(const std::vector<TagInfo>&) { notImplemented(__PRETTY_FUNCTION__); }
bool SlamBase::onTagUpdate(std::function<void(const std::string&, const Transform&, const double&)>) {
    notImplemented(__PRETTY_FUNCTION__);
}

}  // namespace wq
