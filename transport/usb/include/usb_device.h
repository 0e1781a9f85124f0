// The by-value record of one USB device handed out by the discovery library: identifiers, the
// identification strings, and the libusb context, device and handle (views, owned by the engine).
#pragma once

#include <cstdint>
#include <string>

// libusb's opaque types; their layout is private to libusb, so naming them needs no libusb header.
struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace FqSlam {

inline constexpr int32_t kDefaultVendorId = 0x040E;
inline constexpr int32_t kDefaultProductId = 0xF408;

// A copy is a view: the three pointers stay valid only while the engine keeps the device open
// (until it leaves, the engine stops, or registration refuses the record).
struct USB_Device {
    int32_t vendorId = -1;
    int32_t productId = -1;
    bool isDefaultDevice = false;  // vendor 0x040E, product 0xF408
    int32_t fileDescriptor = -1;   // the descriptor it was wrapped from; -1 when discovered
    std::string manufacturer;
    std::string product;
    std::string serialNumber;  // the registry key: descriptor text or the override's result
    libusb_context* context = nullptr;
    libusb_device* device = nullptr;         // null while the device is not connected
    libusb_device_handle* handle = nullptr;  // null while the device is closed
};

}  // namespace FqSlam
