#include "sdk/streams/color_camera_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <fmt/ranges.h>

#include <utility>

namespace wq {

ColorCameraImpl::ColorCameraImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

ColorCameraImpl::~ColorCameraImpl() = default;

bool ColorCameraImpl::start() { return false; }

bool ColorCameraImpl::stop() { return false; }

int ColorCameraImpl::registerCallback(std::function<void(const ColorImage&)>) { return -1; }

bool ColorCameraImpl::unregisterCallback(int) { return false; }

void ColorCameraImpl::setCalibration(const std::vector<CalibrationEx>& calibrations) {
    {
        std::lock_guard lock(m_mutex);
        m_calibrations = calibrations;
    }
    if (!calibrations.empty()) {
        const auto& logger = log::getLogger();
        logger->trace("Color camera calibration is set to: ");
        logger->trace("{}\n{}", calibrations.front().pose.translation, calibrations.front().pose.rotation);
    }
}

bool ColorCameraImpl::writeCalibration(const std::vector<CalibrationEx>&) { return false; }

}  // namespace wq
