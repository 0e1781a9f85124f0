#include "sdk/streams/tof_camera_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"

#include <utility>

namespace wq {

TofCameraImpl::TofCameraImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

TofCameraImpl::~TofCameraImpl() = default;

bool TofCameraImpl::start() { return false; }

bool TofCameraImpl::stop() { return false; }

int TofCameraImpl::registerCallback(std::function<void(const DepthImage&)>) { return -1; }

bool TofCameraImpl::unregisterCallback(int) { return false; }

void TofCameraImpl::setCalibration(const std::vector<CalibrationEx>& calibrations) {
    std::lock_guard lock(m_mutex);
    m_calibrations = calibrations;
}

bool TofCameraImpl::writeCalibration(const std::vector<CalibrationEx>&) { return false; }

bool TofCameraImpl::getStarted() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

TofCamera::Manufacturer TofCameraImpl::getManufacturer() {
    const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
    const Manufacturer manufacturer = device && device->getTofVendor() == DeviceImpl::TOF_VENDOR_SONY ? Sony : Pmd;
    std::lock_guard lock(m_mutex);
    m_manufacturer = manufacturer;
    return manufacturer;
}

int TofCameraImpl::getSonytoflibMode() const {
    std::lock_guard lock(m_mutex);
    return m_sonytoflibMode;
}

TofCamera::Resolution TofCameraImpl::getResolution() {
    {
        std::lock_guard lock(m_mutex);
        if (m_resolution != -1) {
            return static_cast<Resolution>(m_resolution);
        }
    }
    return getManufacturer() == Sony ? VGA : DefaultFamily;
}

TofCamera::Framerate TofCameraImpl::getFramerate() const {
    std::lock_guard lock(m_mutex);
    return static_cast<Framerate>(m_framerate);
}

bool TofCameraImpl::getEnableir() const {
    std::lock_guard lock(m_mutex);
    return m_enableIr;
}

bool TofCameraImpl::setSonyTofSetting(SonyTofLibMode, Resolution, Framerate) { return false; }

bool TofCameraImpl::enableTofIr(bool) { return false; }

}  // namespace wq
