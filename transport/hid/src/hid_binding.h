// Opening the HID interface of one given USB device, through the process-wide table that binds
// HID paths to USB ports, and the synchronous get-input-report used for command replies.
#pragma once

#include "transport/platform/hid_backend.h"
#include "transport/platform/usb_backend.h"

#include <cstddef>
#include <cstdint>

namespace FqSlam::detail {

// The table holds at most this many paths; entries are never removed.
inline constexpr std::size_t kMaxBoundPaths = 100;

// Opens the HID interface (vendorId, productId) that belongs to `device`, or returns null.
// An enumerated interface is a candidate when its location is the device's (bus, port chain);
// when the backend cannot tell a path's location, a path bound to another port is skipped and a
// path bound to this port or not bound yet is a candidate. The chosen path is bound to the
// device's port. `serialNumber`, when given, must equal the interface's serial text.
hid_device* openHidOfUsbDevice(platform::HidBackend& hid, platform::UsbBackend& usb, uint16_t vendorId,
                               uint16_t productId, const wchar_t* serialNumber, libusb_device* device);

// Get-input-report for `length` bytes with data[0] = the report id: bytes read, 0 when length is
// outside 1..256, the report id is 0 or the request failed.
int hidVeskRead(platform::HidBackend& hid, hid_device* device, unsigned char* data, int length);

// Tests only: forgets every binding.
void resetHidBindingTable();
std::size_t hidBindingCount();

}  // namespace FqSlam::detail
