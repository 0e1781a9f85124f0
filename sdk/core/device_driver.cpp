/*
 * Keeps one device's record behind a mutex and takes it apart in a fixed order. Getters hand out
 * copies, so a caller holds a snapshot that later setter calls do not change. The device object
 * reads the features, description and channels from here when it is built, so they have to be set
 * before that. The SLAM start mode lies outside this scheme, as one atomic for the process.
 */
#include "sdk/core/device_driver.h"

#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid.h"
#include "transport/usb/include/usb.h"
#include "transport/uvc/include/uvc.h"
#include "transport/vsc/include/vsc.h"

namespace wq {

std::atomic<SlamStartMode> m_slamStartMode{SLAM_START_DEFAULT};

// m_deviceSupport keeps its in-class value DEVICE_SUPPORT_USB here. The body reads m_usbDevice
// without the lock because no other thread can have the object yet.
DeviceDriver::DeviceDriver(const FqSlam::USB_Device& device, std::shared_ptr<FqSlam::USB> usb)
    : m_usbDevice(device), m_usb(std::move(usb)) {
    log::getLogger()->trace("create DeviceDriver {}", m_usbDevice.serialNumber);
}

// The virtual support value makes DeviceImpl::isReal() false, so a device object on this driver
// reports "virtual-sn" as its id.
DeviceDriver::DeviceDriver() : m_deviceSupport(DEVICE_SUPPORT_VIRTUAL) {
    log::getLogger()->trace("create DeviceDriver without usb!");
}

DeviceDriver::~DeviceDriver() {
    log::getLogger()->trace("delete DeviceDriver {}", serialNumber());
    dispose();
}

// A repeated call finds the fields empty, so the destructor can run this again. Any other caller
// needs its own reference to the driver, because destroying the device object drops the one held
// there.
void DeviceDriver::dispose() {
    std::shared_ptr<DeviceImpl> device = deviceImpl();
    if (device) {
        device->clear();
    }
    // Each pointer is taken out under the lock and released outside it: a stream or channel
    // destructor may read the record.
    std::shared_ptr<void> released;
    // The move empties the field, and shared_ptr<void> keeps the original deleter, so one variable
    // can hold each type in turn.
    const auto take = [this](auto& field) {
        std::lock_guard lock(m_mutex);
        return std::shared_ptr<void>(std::move(field));
    };
    // This local copy would otherwise keep the device object alive past its turn.
    device.reset();
    released = take(m_deviceImpl);
    // Each assignment empties the next field first and then drops the previous pointer: while the
    // device object goes, edge() already returns empty.
    released = take(m_edgeChannel);
    released = take(m_vscChannel);
    released = take(m_uvcChannel);
    released = take(m_hidChannel);
    released.reset();
}

FqSlam::USB_Device DeviceDriver::usbDevice() const {
    std::lock_guard lock(m_mutex);
    return m_usbDevice;
}

void DeviceDriver::setUsbDevice(const FqSlam::USB_Device& device) {
    std::lock_guard lock(m_mutex);
    m_usbDevice = device;
}

void DeviceDriver::clearUsbHandle() {
    std::lock_guard lock(m_mutex);
    m_usbDevice.handle = nullptr;
}

std::string DeviceDriver::serialNumber() const {
    std::lock_guard lock(m_mutex);
    return m_usbDevice.serialNumber;
}

std::shared_ptr<FqSlam::USB> DeviceDriver::usb() const {
    std::lock_guard lock(m_mutex);
    return m_usb;
}

FqSlam::Features DeviceDriver::features() const {
    std::lock_guard lock(m_mutex);
    return m_features;
}

void DeviceDriver::setFeatures(const FqSlam::Features& features) {
    std::lock_guard lock(m_mutex);
    m_features = features;
}

DeviceDescription DeviceDriver::description() const {
    std::lock_guard lock(m_mutex);
    return m_description;
}

void DeviceDriver::setDescription(const DeviceDescription& description) {
    std::lock_guard lock(m_mutex);
    m_description = description;
}

std::shared_ptr<DeviceImpl> DeviceDriver::deviceImpl() const {
    std::lock_guard lock(m_mutex);
    return m_deviceImpl;
}

void DeviceDriver::setDeviceImpl(std::shared_ptr<DeviceImpl> device) {
    std::lock_guard lock(m_mutex);
    // After the swap the parameter owns the old object and drops it once the lock is gone, so a
    // destructor that reads this record does not deadlock. The channel setters work the same way.
    m_deviceImpl.swap(device);
}

std::shared_ptr<FqSlam::HID> DeviceDriver::hid() const {
    std::lock_guard lock(m_mutex);
    return m_hidChannel;
}

void DeviceDriver::setHid(std::shared_ptr<FqSlam::HID> channel) {
    std::lock_guard lock(m_mutex);
    m_hidChannel.swap(channel);
}

std::shared_ptr<FqSlam::UVC> DeviceDriver::uvc() const {
    std::lock_guard lock(m_mutex);
    return m_uvcChannel;
}

void DeviceDriver::setUvc(std::shared_ptr<FqSlam::UVC> channel) {
    std::lock_guard lock(m_mutex);
    m_uvcChannel.swap(channel);
}

std::shared_ptr<FqSlam::VSC> DeviceDriver::vsc() const {
    std::lock_guard lock(m_mutex);
    return m_vscChannel;
}

void DeviceDriver::setVsc(std::shared_ptr<FqSlam::VSC> channel) {
    std::lock_guard lock(m_mutex);
    m_vscChannel.swap(channel);
}

std::shared_ptr<FqSlam::Edge> DeviceDriver::edge() const {
    std::lock_guard lock(m_mutex);
    return m_edgeChannel;
}

void DeviceDriver::setEdge(std::shared_ptr<FqSlam::Edge> channel) {
    std::lock_guard lock(m_mutex);
    m_edgeChannel.swap(channel);
}

DeviceSupport DeviceDriver::deviceSupport() const {
    std::lock_guard lock(m_mutex);
    return m_deviceSupport;
}

void DeviceDriver::setDeviceSupport(DeviceSupport support) {
    std::lock_guard lock(m_mutex);
    m_deviceSupport = support;
}

SlamStartMode DeviceDriver::slamStartMode() const { return m_slamStartMode.load(); }

}  // namespace wq
