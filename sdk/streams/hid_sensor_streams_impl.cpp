#include "sdk/streams/hid_sensor_streams_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <string>
#include <utility>

namespace wq {

EventStreamImpl::EventStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {
    log::getLogger()->trace("create EventStreamImpl {}", m_driver ? m_driver->serialNumber() : std::string());
}

EventStreamImpl::~EventStreamImpl() {
    log::getLogger()->trace("delete EventStreamImpl");
}

bool EventStreamImpl::start() { return false; }

bool EventStreamImpl::stop() { return false; }

int EventStreamImpl::registerCallback(std::function<void(const Event&)>) { return -1; }

bool EventStreamImpl::unregisterCallback(int) { return false; }

bool EventStreamImpl::running() const { return false; }

DeviceStatusStreamImpl::DeviceStatusStreamImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

DeviceStatusStreamImpl::~DeviceStatusStreamImpl() = default;

bool DeviceStatusStreamImpl::start() { return false; }

bool DeviceStatusStreamImpl::stop() { return false; }

int DeviceStatusStreamImpl::registerCallback(std::function<void(const std::vector<std::uint8_t>&)>) { return -1; }

bool DeviceStatusStreamImpl::unregisterCallback(int) { return false; }

GPSStreamImpl::GPSStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

GPSStreamImpl::~GPSStreamImpl() = default;

bool GPSStreamImpl::start() { return false; }

bool GPSStreamImpl::stop() { return false; }

int GPSStreamImpl::registerCallback(std::function<void(const std::vector<std::uint8_t>&)>) { return -1; }

bool GPSStreamImpl::unregisterCallback(int) { return false; }

GPSDistanceStreamImpl::GPSDistanceStreamImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

GPSDistanceStreamImpl::~GPSDistanceStreamImpl() = default;

bool GPSDistanceStreamImpl::start() { return false; }

bool GPSDistanceStreamImpl::stop() { return false; }

int GPSDistanceStreamImpl::registerCallback(std::function<void(const GPSDistanceData&)>) { return -1; }

bool GPSDistanceStreamImpl::unregisterCallback(int) { return false; }

TerrestrialMagnetismStreamImpl::TerrestrialMagnetismStreamImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

TerrestrialMagnetismStreamImpl::~TerrestrialMagnetismStreamImpl() = default;

bool TerrestrialMagnetismStreamImpl::start() { return false; }

bool TerrestrialMagnetismStreamImpl::stop() { return false; }

int TerrestrialMagnetismStreamImpl::registerCallback(std::function<void(const TerrestrialMagnetismData&)>) { return -1; }

bool TerrestrialMagnetismStreamImpl::unregisterCallback(int) { return false; }

}  // namespace wq
