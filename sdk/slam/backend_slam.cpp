/*
 * Presents one shared SlamBase as a Slam: nearly all calls are forwarded with their arguments, and
 * the back-end's result is returned unchanged. Callback identifiers are therefore the back-end's
 * own, and each must go back through the unregister call of the kind that issued it. The only
 * state is the pointer, which the constructor proves non-null, so the forwards do not check it.
 * The mode, the translation scaling and the pose reset are settled here without asking the
 * back-end.
 */
#include "sdk/slam/backend_slam.h"

#include "sdk/core/logger.h"
#include "sdk/slam/slam_base.h"

#include <stdexcept>
#include <utility>

namespace wq {

// The check reads m_backend because the move has left the parameter empty. Throwing here means
// that no object exists whose forwards would dereference null.
BackendSlam::BackendSlam(std::shared_ptr<SlamBase> backend) : m_backend(std::move(backend)) {
    if (!m_backend) {
        throw std::invalid_argument("BackendSlam needs a back-end");
    }
}

// Gives up this object's share of the back-end without stopping it or removing callbacks
// registered through here; other owners keep it running as it is.
BackendSlam::~BackendSlam() = default;

bool BackendSlam::start() { return m_backend->start(); }
bool BackendSlam::stop() { return m_backend->stop(); }
int BackendSlam::registerCallback(std::function<void(const Pose&)> callback) {
    return m_backend->registerCallback(std::move(callback));
}
bool BackendSlam::unregisterCallback(int id) { return m_backend->unregisterCallback(id); }

Slam::Mode BackendSlam::mode() const { return Slam::Mixed; }

bool BackendSlam::start(Mode mode) {
    if (mode != Slam::Mixed) {
        log::getLogger()->error("Current device does not support this function!");
        return false;
    }
    // The mode is not passed on, as only Mixed gets this far.
    return start();
}

bool BackendSlam::reset() { return m_backend->reset(); }
bool BackendSlam::pause() { return m_backend->pause(); }
bool BackendSlam::resume() { return m_backend->resume(); }
bool BackendSlam::getPose(Pose& pose, double prediction) { return m_backend->getPose(pose, prediction); }
bool BackendSlam::getPoseAt(Pose& pose, double timestamp) { return m_backend->getPoseAt(pose, timestamp); }
int BackendSlam::registerVisualPoseCallback(std::function<void(const Pose&)> callback) {
    return m_backend->registerVisualPoseCallback(std::move(callback));
}
bool BackendSlam::unregisterVisualPoseCallback(int id) { return m_backend->unregisterVisualPoseCallback(id); }
int BackendSlam::registerLostCallback(std::function<void()> callback) {
    return m_backend->registerLostCallback(std::move(callback));
}
bool BackendSlam::unregisterLostCallback(int id) { return m_backend->unregisterLostCallback(id); }
int BackendSlam::registerStereoPlanesCallback(PlanesCallback callback) {
    return m_backend->registerStereoPlanesCallback(std::move(callback));
}
bool BackendSlam::unregisterStereoPlanesCallback(int id) { return m_backend->unregisterStereoPlanesCallback(id); }
bool BackendSlam::clearStereoPlanes() { return m_backend->clearStereoPlanes(); }
int BackendSlam::registerTofPlanesCallback(PlanesCallback callback) {
    return m_backend->registerTofPlanesCallback(std::move(callback));
}
bool BackendSlam::unregisterTofPlanesCallback(int id) { return m_backend->unregisterTofPlanesCallback(id); }
bool BackendSlam::clearTofPlanes() { return m_backend->clearTofPlanes(); }
int BackendSlam::registerMapCallback(std::function<void(std::shared_ptr<const SlamMap>)> callback) {
    return m_backend->registerMapCallback(std::move(callback));
}
bool BackendSlam::unregisterMapCallback(int id) { return m_backend->unregisterMapCallback(id); }
bool BackendSlam::loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                          std::function<void(float)> localized) {
    return m_backend->loadMapAndSwitchToCslam(map, std::move(done), std::move(localized));
}
bool BackendSlam::saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                          std::function<void(float)> localized) {
    return m_backend->saveMapAndSwitchToCslam(map, std::move(done), std::move(localized));
}

// Works on a copy and scales the translation alone, so rotation, times and velocities come back as
// given. A translation of (2, 0, -1) becomes about (2.2246, 0, -1.1123).
Pose BackendSlam::poseScaleCalibration(const Pose& pose) {
    // The factor is the float nearest to 1.1123 widened to double; a plain double literal would
    // change the later decimals of the results.
    constexpr double kScale = static_cast<double>(1.1123f);
    Pose scaled = pose;
    for (double& t : scaled.translation) {
        t *= kScale;
    }
    return scaled;
}

void BackendSlam::poseReset() { log::getLogger()->error("Current device does not support this function!"); }

}  // namespace wq
