// `wq::DeviceDriver`: the SDK's record of one physical device: its USB record, features, chosen
// description, transport channels and device object; and the process-wide SLAM start mode.
#pragma once

#include <wq/device.h>
#include <wq/device_description.h>

#include "transport/hid/include/features.h"
#include "transport/usb/include/usb_device.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace FqSlam {
class USB;
class HID;
class UVC;
class VSC;
class Edge;
}  // namespace FqSlam

namespace wq {

class DeviceImpl;

// The start mode of the last device query (one value for the process).
extern std::atomic<SlamStartMode> m_slamStartMode;

// Bring-up, unplug and replug rewrite the record on the discovery thread while the device object
// and the streams read it on theirs: every field is read and written through accessors that copy
// under the record's mutex. The driver and its device object hold each other, so neither is
// destroyed on its own: dispose() breaks the cycle.
class DeviceDriver {
public:
    // A driver on a USB record; `usb` is the discovery engine that found it (may be empty).
    DeviceDriver(const FqSlam::USB_Device& device, std::shared_ptr<FqSlam::USB> usb);
    // The virtual driver (device support 1): no USB record, engine or channel.
    DeviceDriver();
    virtual ~DeviceDriver();
    DeviceDriver(const DeviceDriver&) = delete;
    DeviceDriver& operator=(const DeviceDriver&) = delete;

    FqSlam::USB_Device usbDevice() const;
    void setUsbDevice(const FqSlam::USB_Device& device);
    // Marks the device closed after an unplug (the rest of the record stays).
    void clearUsbHandle();
    std::string serialNumber() const;
    std::shared_ptr<FqSlam::USB> usb() const;

    FqSlam::Features features() const;
    void setFeatures(const FqSlam::Features& features);
    DeviceDescription description() const;
    void setDescription(const DeviceDescription& description);

    std::shared_ptr<DeviceImpl> deviceImpl() const;
    void setDeviceImpl(std::shared_ptr<DeviceImpl> device);

    std::shared_ptr<FqSlam::HID> hid() const;
    void setHid(std::shared_ptr<FqSlam::HID> channel);
    std::shared_ptr<FqSlam::UVC> uvc() const;
    void setUvc(std::shared_ptr<FqSlam::UVC> channel);
    std::shared_ptr<FqSlam::VSC> vsc() const;
    void setVsc(std::shared_ptr<FqSlam::VSC> channel);
    std::shared_ptr<FqSlam::Edge> edge() const;
    void setEdge(std::shared_ptr<FqSlam::Edge> channel);

    DeviceSupport deviceSupport() const;
    void setDeviceSupport(DeviceSupport support);

    // The process-wide start mode, not one of this driver.
    SlamStartMode slamStartMode() const;

    // What the destructor releases, now: the device object's streams, then the device object and
    // the edge, VSC, UVC and HID channels in that order. The driver stays, empty.
    void dispose();

    // ---- the process-wide device registry (device_registry.cpp) ----------------------------
    // Serial number, driver, event type.
    using PlugEvent = std::tuple<std::string, std::shared_ptr<DeviceDriver>, PlugEventType>;
    using Drivers = std::map<std::string, std::shared_ptr<DeviceDriver>>;

    // Brings discovery up with the description text (empty: the built-in one) and waits, polling
    // every 100 ms, until a registered device is open, *stop is true or the time-out passes
    // (≤ 0: no end). The result holds every registry entry, unplugged devices included (an
    // expired entry as an empty pointer). Support 1 gives the virtual driver under "virtual-sn".
    // `unused` has no effect. *stop is read atomically: set it with std::atomic_ref.
    static Drivers getDevices(double timeout, const std::string& json, bool* stop, bool unused,
                              SlamStartMode startMode, DeviceSupport support);
    // Brings discovery up, sleeps for the time-out, then returns the registry (no waiting for a
    // device); support 1 gives a virtual driver of its own.
    static Drivers getDevicesUntilTimeout(double timeout, const std::string& json, bool unused,
                                          SlamStartMode startMode, DeviceSupport support);
    // Brings up the device behind an open file descriptor on this thread; empty on failure.
    static std::shared_ptr<DeviceDriver> wrapDevice(int fileDescriptor, const std::string& json,
                                                    SlamStartMode startMode);
    // Closes the wrapped device (two unplug events) and stops discovery; false when no device
    // carries the descriptor.
    static bool unwrapDevice(int fileDescriptor);
    // Brings discovery up, then registers the callback (identifiers from 0).
    static int registerPlugCallback(std::function<void(PlugEvent)> callback, const std::string& json);
    static bool unregisterPlugCallback(int id);

private:
    static void initUsb(std::string json);
    static void addDevice(FqSlam::USB_Device record);
    static void removeDevice(FqSlam::USB_Device record);
    static void restore(const std::shared_ptr<DeviceDriver>& driver);

    mutable std::mutex m_mutex;
    FqSlam::USB_Device m_usbDevice;
    std::shared_ptr<FqSlam::USB> m_usb;
    FqSlam::Features m_features;
    DeviceDescription m_description;
    std::shared_ptr<DeviceImpl> m_deviceImpl;
    std::shared_ptr<FqSlam::HID> m_hidChannel;
    std::shared_ptr<FqSlam::UVC> m_uvcChannel;
    std::shared_ptr<FqSlam::VSC> m_vscChannel;
    std::shared_ptr<FqSlam::Edge> m_edgeChannel;
    DeviceSupport m_deviceSupport = DEVICE_SUPPORT_USB;
};

}  // namespace wq
