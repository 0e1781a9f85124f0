// USB device discovery: finds devices of the registered vendor/product types by hot-plug or by a
// one-second scan, opens them, keys them by serial number and reports plug and unplug to callbacks.
#pragma once

#include "transport/usb/include/usb_device.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace FqSlam {

class USB_Private;

class USB {
public:
    using DeviceCallback = std::function<void(USB_Device)>;
    // Called with the opened record (strings read); its result becomes the serial number.
    using SerialNumberOverride = std::function<std::string(const USB_Device*)>;

    // `start` true starts discovery at once.
    explicit USB(bool start);
    virtual ~USB();
    USB(const USB&) = delete;
    USB& operator=(const USB&) = delete;

    // Starts discovery; on a running engine this restarts it, closing every open device first.
    void start();
    // Stops discovery; every open device is closed and reported unplugged.
    void stop();

    // Identifiers count from 1, separately for plug and unplug callbacks. Callbacks run on the
    // discovery thread with the device registry locked: they must not call start, stop,
    // getDeviceList, getPluggedDeviceCount, wrapDevice or unwrapDevice of this object (such calls
    // are refused with an error log).
    int registerPlugCallback(DeviceCallback callback);
    int registerUnPlugCallback(DeviceCallback callback);
    bool unregisterPlugCallback(int id);
    bool unregisterUnPlugCallback(int id);

    void setCustomSerialNumberOverride(SerialNumberOverride serialNumberOverride);
    void addDeviceType(int vendorId, int productId);

    // Serial number to record, records of devices that left included (null device and handle).
    std::map<std::string, USB_Device> getDeviceList();
    int getPluggedDeviceCount();

    // Opens and registers the device behind an open file descriptor, without a plug callback.
    // The returned record has a null handle when that failed.
    USB_Device wrapDevice(int fileDescriptor);
    // Closes the device wrapped from `fileDescriptor`, running the unplug callbacks on this
    // thread; false when no record carries that descriptor.
    bool unwrapDevice(int fileDescriptor, USB_Device& out);

    std::shared_ptr<spdlog::logger> getLogger();
    static std::string version();

private:
    std::unique_ptr<USB_Private> m_engine;
};

}  // namespace FqSlam
