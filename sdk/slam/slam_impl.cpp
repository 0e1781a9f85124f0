#include "sdk/slam/slam_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <utility>

namespace wq {

SlamImpl::SlamImpl(std::shared_ptr<DeviceDriver> driver, Slam::Mode mode) : m_driver(std::move(driver)), m_mode(mode) {}

SlamImpl::~SlamImpl() { log::getLogger()->trace("delete SlamImpl"); }

bool SlamImpl::start() { return false; }

bool SlamImpl::stop() { return false; }

int SlamImpl::registerCallback(std::function<void(const Pose&)>) { return -1; }

bool SlamImpl::unregisterCallback(int) { return false; }

Slam::Mode SlamImpl::mode() const { return m_mode; }

bool SlamImpl::running() const { return false; }

// No back-end runs yet, so there is neither an offset nor a back-end to reset.
bool SlamImpl::reset() {
    log::getLogger()->info("{}", __PRETTY_FUNCTION__);
    return running();
}

std::array<bool, 8> SlamImpl::descriptionOptions() const {
    return {m_enableOnlineLoopClosure,    m_enableSurfaceReconstruction,        m_enableSurfacePlanes,
            m_enableSurfaceInstantReconstruction, m_enableSurfaceInstantPlanes, m_enableSurfaceTexturing,
            m_surfaceUseFisheyes,         m_surfaceUseFisheyeTexturing};
}

}  // namespace wq
