// The SDK's entry points: connected devices (waiting up to a time-out), devices wrapped from a file
// descriptor, the virtual device, plug events, and the current time in UTC.
#pragma once

#include <wq/device.h>
#include <wq/device_description.h>
#include <wq/log_level.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct libusb_device;

namespace wq {

struct DateTime {
    std::int32_t year = 0;    // four digits
    std::int32_t month = 0;   // 1 to 12
    std::int32_t day = 0;     // 1 to 31
    std::int32_t hour = 0;    // 0 to 23
    std::int32_t minute = 0;  // 0 to 59
    std::int32_t second = 0;  // 0 to 60
};

// Brings discovery up with the description JSON (empty: the built-in one) and waits, polling every
// 100 ms, until a device is open, *stop is true (set it from another thread through
// std::atomic_ref<bool>) or `timeout` seconds have passed (≤ 0: no end). Returns every device seen
// so far by serial number, unplugged ones included, and makes the one of the last serial number
// the current device (DeviceEx::instance). Support 1 gives the virtual device under "virtual-sn".
// The SPDLOG_LEVEL environment variable is applied afterwards.
// Plug-event callbacks must not call this function, getDevicesUntilTimeout, getDevice,
// detachDevice or registerPlugEventCallback: those calls are refused with an empty result.
std::map<std::string, std::shared_ptr<Device>> getDevices(double timeout, const std::string& json = "",
                                                          bool* stop = nullptr,
                                                          SlamStartMode startMode = SLAM_START_DEFAULT,
                                                          DeviceSupport support = DEVICE_SUPPORT_USB);
// Brings discovery up, sleeps `timeout` seconds, then returns what was found by then.
std::map<std::string, std::shared_ptr<Device>> getDevicesUntilTimeout(double timeout, const std::string& json = "",
                                                                      SlamStartMode startMode = SLAM_START_DEFAULT,
                                                                      DeviceSupport support = DEVICE_SUPPORT_USB);

// The device behind a USB file descriptor the application already holds; empty when it cannot be
// matched. It becomes the current device.
std::shared_ptr<Device> getDevice(int fileDescriptor);
std::shared_ptr<Device> getDevice(int fileDescriptor, const std::string& json, SlamStartMode startMode);
// Closes the device wrapped from the descriptor and stops discovery (every other device is reported
// unplugged; getDevice starts it again). False when no device carries the descriptor.
bool detachDevice(int fileDescriptor);

// The current device; on a process without one, a new device without hardware named `name`
// (empty: "virtual-sn"), which becomes the current device.
std::shared_ptr<Device> getVirtualDevice(const std::string& name = "");

// The callback gets (device, 0) after each bring-up and (device, 1) on each unplug, on the
// discovery thread with the registry locked. Registering brings discovery up. Identifiers from 0.
int registerPlugEventCallback(const std::function<void(std::shared_ptr<Device>, PlugEventType)>& callback,
                              const std::string& json = "");
// Allowed inside a plug-event callback. False for an identifier that is not registered.
bool unregisterHotplugCallback(int id);

// The current time in UTC; a null pointer is ignored.
void getUTCTIme(DateTime* time);

namespace test {
// The libusb device of the device's USB record; null for another kind of device, a device without
// driver, or one that is unplugged.
libusb_device* getUsbDevice(std::shared_ptr<Device> device);
}  // namespace test

}  // namespace wq
