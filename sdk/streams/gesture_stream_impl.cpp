/*
 * Keeps four independent callback registries, for gestures, dynamic gestures, keypoints and SLAM
 * keypoints, together with a platform setting. Each register method hands the function to its
 * registry and returns the identifier it gets; the matching unregister method removes it and logs
 * the result. Starting and stopping do nothing but log the call and return false, and the code
 * here never invokes the registered functions.
 */
#include "sdk/streams/gesture_stream_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"

#include <utility>

namespace wq {

namespace {

// Removes `id` when the registry holds anything; false otherwise.
template <typename Registry>
bool removeFrom(Registry& registry, int id) {
    // The registry is asked to remove only when it holds something; the short circuit turns an
    // empty one into false.
    return registry.hasRegistered() && registry.unregisterCallback(id);
}

}  // namespace

GestureStreamImpl::GestureStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

GestureStreamImpl::~GestureStreamImpl() = default;

bool GestureStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    return false;
}

bool GestureStreamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    return false;
}

// Works without a prior start(), since registration depends on the registry alone.
int GestureStreamImpl::registerCallback(std::function<void(const GestureData&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return m_gestureCallbacks.registerCallback(std::move(callback));
}

bool GestureStreamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const bool result = removeFrom(m_gestureCallbacks, id);
    log::getLogger()->info("sdkgesture unregisterCallback result = {}", result);
    return result;
}

int GestureStreamImpl::registerDynamicGestureCallback(std::function<void(const GestureData&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return m_dynamicGestureCallbacks.registerCallback(std::move(callback));
}

bool GestureStreamImpl::UnregisterDynamicGestureCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const bool result = removeFrom(m_dynamicGestureCallbacks, id);
    log::getLogger()->info("sdkgesture UnregisterDynamicGestureCallback result = {}", result);
    return result;
}

int GestureStreamImpl::registerKeypointsCallback(
    std::function<void(std::shared_ptr<const std::vector<keypoint>>)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return m_keypointsCallbacks.registerCallback(std::move(callback));
}

bool GestureStreamImpl::unregisterKeypointsCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    bool result = false;
    // Same rule as removeFrom, written out so that the extra log line appears only when a removal
    // is really tried.
    if (m_keypointsCallbacks.hasRegistered()) {
        log::getLogger()->info("sdkgesture m_keypointsCallback.unregisterCallback");
        result = m_keypointsCallbacks.unregisterCallback(id);
    }
    log::getLogger()->info("sdkgesture unregisterKeypointsCallback result = {}", result);
    return result;
}

int GestureStreamImpl::registerSlamKeypointsCallback(std::function<void(std::shared_ptr<const HandPose>)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    log::getLogger()->info("sdkgesture registerSlamKeypointsCallback start");
    return m_slamKeypointsCallbacks.registerCallback(std::move(callback));
}

bool GestureStreamImpl::unregisterSlamKeypointsCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const bool result = removeFrom(m_slamKeypointsCallbacks, id);
    // Logged at debug level, while the other three removals log their result at info level.
    log::getLogger()->debug("sdkgesture unregisterSlamKeypointsCallback result = {}", result);
    return result;
}

// Only stores the two values for platform() and platformFlag() to return. No value is refused, so
// the result is true for any input.
bool GestureStreamImpl::setPlatform(int platform, bool flag) {
    m_platform = platform;
    m_platformFlag = flag;
    return true;
}

}  // namespace wq
