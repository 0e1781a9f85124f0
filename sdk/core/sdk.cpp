// The SDK's entry points over the device registry: driver maps turned into device objects, the
// current device kept up to date, plug events handed on as devices.
#include <wq/sdk.h>

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/device_registry.h"
#include "sdk/core/logger.h"
#include "sdk/core/utc_time.h"

#include <spdlog/cfg/env.h>

#include <utility>

namespace wq {

namespace {

// Maps a null driver to a null device, so callers can pass on an event or a wrap result without a
// check of their own.
std::shared_ptr<DeviceImpl> deviceOf(const std::shared_ptr<DeviceDriver>& driver) {
    return driver ? driver->deviceImpl() : nullptr;
}

// Entries without driver are left out; the last device in serial-number order becomes current.
std::map<std::string, std::shared_ptr<Device>> toDevices(const DeviceDriver::Drivers& drivers) {
    std::map<std::string, std::shared_ptr<Device>> result;
    std::shared_ptr<DeviceImpl> last;
    bool any = false;
    for (const auto& [serial, driver] : drivers) {
        if (!driver) {
            continue;
        }
        last = deviceOf(driver);
        any = true;
        result.emplace(serial, last);
    }
    // A query that finds no driver leaves the current device as it was instead of clearing it.
    if (any) {
        detail::setCurrentDevice(last);
    }
    // Applies the log levels from the SPDLOG_LEVEL environment variable after each query, also
    // when no device was found.
    spdlog::cfg::load_env_levels();
    return result;
}

}  // namespace

// Beyond returning the map, this changes the current device through toDevices, and with it what
// getVirtualDevice returns next.
std::map<std::string, std::shared_ptr<Device>> getDevices(double timeout, const std::string& json, bool* stop,
                                                          SlamStartMode startMode, DeviceSupport support) {
    return toDevices(DeviceDriver::getDevices(timeout, json, stop, false, startMode, support));
}

std::map<std::string, std::shared_ptr<Device>> getDevicesUntilTimeout(double timeout, const std::string& json,
                                                                      SlamStartMode startMode, DeviceSupport support) {
    return toDevices(DeviceDriver::getDevicesUntilTimeout(timeout, json, false, startMode, support));
}

std::shared_ptr<Device> getDevice(int fileDescriptor) { return getDevice(fileDescriptor, "", SLAM_START_DEFAULT); }

// Wraps a USB device that the caller has already opened. If wrapping fails, the result is null and
// the current device stays unchanged; otherwise the new device becomes current.
std::shared_ptr<Device> getDevice(int fileDescriptor, const std::string& json, SlamStartMode startMode) {
    const std::shared_ptr<DeviceDriver> driver = DeviceDriver::wrapDevice(fileDescriptor, json, startMode);
    if (!driver) {
        return nullptr;
    }
    const std::shared_ptr<DeviceImpl> device = deviceOf(driver);
    detail::setCurrentDevice(device);
    return device;
}

bool detachDevice(int fileDescriptor) { return DeviceDriver::unwrapDevice(fileDescriptor); }

// Returns the current device if there is one, even a real one, and name is then ignored. Only
// without a current device is a new one made, with a null driver, and it is kept as current so
// that later calls return the same object.
std::shared_ptr<Device> getVirtualDevice(const std::string& name) {
    const auto& logger = log::getLogger();
    logger->trace("call getVirtualDevice()");
    std::shared_ptr<DeviceEx> current = detail::currentDevice();
    if (!current) {
        logger->debug("Create virtual DeviceImpl");
        auto device = std::make_shared<DeviceImpl>(nullptr, name.empty() ? std::string("virtual-sn") : name);
        // Brought up like the virtual device of the device queries: a recording without device
        // keypoints is tracked by the host-only back-end.
        if (DevicePrivate::s_slamHostOnlyEnabled) {
            DevicePrivate::initSlamHostOnly(device, false, false, false, false, false, false, false, false, false, false,
                                            0.1, -1.0, -1.0, 1);
        }
        current = std::move(device);
        // Published only after the host-only start above, so that code reading the current device
        // does not find one that is half set up.
        detail::setCurrentDevice(current);
    }
    return current;
}

// The lambda holds its own copy of callback, so the caller's function object need not outlive this
// call. Element 1 of the event is the driver and element 2 the event type; an event without a
// driver reaches the callback with a null device.
int registerPlugEventCallback(const std::function<void(std::shared_ptr<Device>, PlugEventType)>& callback,
                              const std::string& json) {
    return DeviceDriver::registerPlugCallback(
        [callback](DeviceDriver::PlugEvent event) {
            callback(deviceOf(std::get<1>(event)), std::get<2>(event));
        },
        json);
}

bool unregisterHotplugCallback(int id) { return DeviceDriver::unregisterPlugCallback(id); }

// A null time is ignored.
void getUTCTIme(DateTime* time) {
    if (time) {
        *time = detail::utcDateTime(std::time(nullptr));
    }
}

namespace detail {

DateTime utcDateTime(std::time_t time) {
    std::tm parts{};
    // gmtime_r fills the local parts, whereas gmtime would share one static buffer between
    // threads. A time it cannot represent gives a value-initialised DateTime.
    if (!gmtime_r(&time, &parts)) {
        return {};
    }
    // tm counts years from 1900 and months from 0. Time 0 has tm_year 70 and tm_mon 0, which
    // become 1970 and 1.
    return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace detail

namespace test {

// Null for a device that is not a DeviceImpl, for one without a driver, such as the virtual
// device, and for one whose USB handle is not open. No reference is taken on the result.
libusb_device* getUsbDevice(std::shared_ptr<Device> device) {
    const auto impl = std::dynamic_pointer_cast<DeviceImpl>(device);
    const std::shared_ptr<DeviceDriver> driver = impl ? impl->deviceDriver() : nullptr;
    if (!driver) {
        return nullptr;
    }
    // The record's device pointer is a view that the discovery engine releases on unplug.
    const FqSlam::USB_Device record = driver->usbDevice();
    return record.handle ? record.device : nullptr;
}

}  // namespace test

}  // namespace wq
