#include "sdk/sensors/imu_sensor_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <utility>

namespace wq {

ImuSensorImpl::ImuSensorImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {
    if (m_driver && m_driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL) {
        m_serialNumber = m_driver->serialNumber();
        log::getLogger()->trace("create ImuSensorImpl {}", m_serialNumber);
    } else {
        m_serialNumber = "virtual-sn";
    }
}

ImuSensorImpl::~ImuSensorImpl() { log::getLogger()->trace("delete ImuSensorImpl"); }

bool ImuSensorImpl::start() { return false; }

bool ImuSensorImpl::stop() { return false; }

int ImuSensorImpl::registerCallback(std::function<void(const Imu&)>) { return -1; }

bool ImuSensorImpl::unregisterCallback(int) { return false; }

std::optional<ImuSensorCalibration> ImuSensorImpl::calibration() {
    std::lock_guard lock(m_calibrationMutex);
    return m_imuCalibration;
}

bool ImuSensorImpl::setCalibration(const ImuSensorCalibration& calibration) {
    std::lock_guard lock(m_calibrationMutex);
    m_imuCalibration = calibration;
    return true;
}

bool ImuSensorImpl::writeCalibration(const ImuSensorCalibration&) { return false; }

void ImuSensorImpl::pushImu(const Imu&, bool, bool) {}

}  // namespace wq
