#include "sdk/sensors/display_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <utility>

namespace wq {

DisplayImpl::DisplayImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

DisplayImpl::~DisplayImpl() { log::getLogger()->trace("delete DisplayImplImpl"); }

bool DisplayImpl::setCalibration(const std::vector<CalibrationEx>& calibrations) {
    std::lock_guard lock(m_mutex);
    m_calibrations = calibrations;
    return true;
}

bool DisplayImpl::writeCalibration(const std::vector<CalibrationEx>&) { return false; }

}  // namespace wq
