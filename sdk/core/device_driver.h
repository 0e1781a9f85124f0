// `wq::DeviceDriver`: the SDK's record of one physical device: its USB record, features, chosen
// description, transport channels and device object; and the process-wide SLAM start mode.
#pragma once

#include <wq/device.h>
#include <wq/device_description.h>

#include "transport/hid/include/features.h"
#include "transport/usb/include/usb_device.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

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

private:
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
