#include "sdk/sensors/orientation_stream_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <utility>

namespace wq {

OrientationStreamImpl::OrientationStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {
    m_serialNumber = m_driver && m_driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL ? m_driver->serialNumber()
                                                                                     : "virtual-sn";
    log::getLogger()->trace("create OrientationStreamImpl {}", m_serialNumber);
}

OrientationStreamImpl::~OrientationStreamImpl() { log::getLogger()->trace("delete OrientationStreamImpl"); }

bool OrientationStreamImpl::start() { return false; }

bool OrientationStreamImpl::stop() { return false; }

int OrientationStreamImpl::registerCallback(std::function<void(const Orientation&)>) { return -1; }

bool OrientationStreamImpl::unregisterCallback(int) { return false; }

bool OrientationStreamImpl::running() const { return false; }

}  // namespace wq
