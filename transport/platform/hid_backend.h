// The seam between the HID transport and hidapi (hidraw backend): one virtual per hidapi call we
// make, with hidapi's types and return codes, plus where a HID path sits on the USB bus.
#pragma once

#include <hidapi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace FqSlam::platform {

// One entry of hid_enumerate, copied out of hidapi's list (which the backend frees at once).
struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::wstring serialNumber;  // empty when the device reports none
    int interfaceNumber = -1;
};

// Where a USB device sits: its bus number and the port chain from the root hub ({2, 4}: port 4 of
// the hub on root port 2), as libusb_get_bus_number / libusb_get_port_numbers report them.
struct UsbLocation {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    bool operator==(const UsbLocation&) const = default;
};

// The production backend forwards each member to the hidapi function of the same name
// (hid_<member>). The HID transport never calls hidapi directly, so tests can plug an emulated
// device.
class HidBackend {
public:
    virtual ~HidBackend();

    // Interfaces with this vendor and product id; 0 matches any (as hid_enumerate).
    virtual std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) = 0;
    virtual hid_device* open_path(const char* path) = 0;
    // Bytes written, or -1.
    virtual int write(hid_device* device, const unsigned char* data, std::size_t length) = 0;
    // Synchronous get-input-report (HIDIOCGINPUT): data[0] holds the report id on entry. Bytes
    // read including the report id, or -1.
    virtual int get_input_report(hid_device* device, unsigned char* data, std::size_t length) = 0;
    // Next interrupt input report: bytes read, 0 on time-out, -1 on error.
    virtual int read_timeout(hid_device* device, unsigned char* data, std::size_t length,
                             int milliseconds) = 0;
    virtual void close(hid_device* device) = 0;

    // The USB device behind `path`, or none when the platform cannot tell. Not a hidapi call:
    // on hidraw it is read from sysfs (/sys/class/hidraw/<node>/device, up to the USB device's
    // busnum and devpath).
    virtual std::optional<UsbLocation> location(const char* path) = 0;
};

// The backend every HID channel uses; hidapi unless a test installed another one. Engines pick it
// up when they are created, so install a backend before creating any channel.
HidBackend& hidBackend();

// Installs `backend` process-wide (nullptr restores hidapi). The caller keeps it alive while in use.
void setHidBackend(HidBackend* backend);

}  // namespace FqSlam::platform
