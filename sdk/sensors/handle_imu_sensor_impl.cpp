#include "sdk/sensors/handle_imu_sensor_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <string>
#include <utility>

namespace wq {

HandleImuSensorImpl::HandleImuSensorImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

HandleImuSensorImpl::~HandleImuSensorImpl() = default;

bool HandleImuSensorImpl::start() { return false; }

bool HandleImuSensorImpl::stop() { return false; }

int HandleImuSensorImpl::registerCallback(std::function<void(const HandleImu&)>) { return -1; }

bool HandleImuSensorImpl::unregisterCallback(int) { return false; }

}  // namespace wq
