#include "transport/hid/src/hid_binding.h"

#include "transport/hid/src/hid_log.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FqSlam::detail {

namespace log = wq::hid::log;

namespace {

struct Binding {
    std::string path;
    platform::UsbLocation location;
};

// hidraw node names are recycled by the kernel, so a path alone does not say which device it
// is: the table remembers the port each path was bound to.
std::mutex g_tableMutex;
std::vector<Binding> g_table;

platform::UsbLocation locationOf(platform::UsbBackend& usb, libusb_device* device) {
    platform::UsbLocation location;
    location.bus = usb.get_bus_number(device);
    std::array<uint8_t, 8> ports{};  // USB allows at most 7 tiers below the root
    const int count = usb.get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    if (count > 0) {
        location.ports.assign(ports.begin(), ports.begin() + std::min<int>(count, ports.size()));
    } else {
        location.ports.push_back(usb.get_port_number(device));
    }
    return location;
}

Binding* findBinding(const std::string& path) {
    auto it = std::find_if(g_table.begin(), g_table.end(), [&](const Binding& b) { return b.path == path; });
    return it == g_table.end() ? nullptr : &*it;
}

}  // namespace

hid_device* openHidOfUsbDevice(platform::HidBackend& hid, platform::UsbBackend& usb, uint16_t vendorId,
                               uint16_t productId, const wchar_t* serialNumber, libusb_device* device) {
    std::lock_guard lock(g_tableMutex);
    const platform::UsbLocation here = locationOf(usb, device);
    const std::vector<platform::HidDeviceInfo> entries = hid.enumerate(vendorId, productId);

    const platform::HidDeviceInfo* chosen = nullptr;
    for (const platform::HidDeviceInfo& entry : entries) {
        if (entry.vendorId != vendorId || entry.productId != productId) {
            continue;
        }
        const std::optional<platform::UsbLocation> where = hid.location(entry.path.c_str());
        if (where) {
            if (*where != here) {
                continue;
            }
        } else if (const Binding* bound = findBinding(entry.path); bound && bound->location != here) {
            continue;
        }
        if (serialNumber && entry.serialNumber != serialNumber) {
            continue;
        }
        chosen = &entry;
        break;
    }
    if (!chosen) {
        return nullptr;
    }

    if (Binding* bound = findBinding(chosen->path)) {
        // Only reached with a known location: the node now belongs to this port.
        bound->location = here;
    } else if (g_table.size() >= kMaxBoundPaths) {
        log::error("HID path table full, cannot bind {}", chosen->path);
        return nullptr;
    } else {
        g_table.push_back({chosen->path, here});
    }
    return hid.open_path(chosen->path.c_str());
}

int hidVeskRead(platform::HidBackend& hid, hid_device* device, unsigned char* data, int length) {
    if (length < 1 || length > 256 || !device || data[0] == 0) {
        return 0;
    }
    const int result = hid.get_input_report(device, data, static_cast<std::size_t>(length));
    return result < 0 ? 0 : result;
}

void resetHidBindingTable() {
    std::lock_guard lock(g_tableMutex);
    g_table.clear();
}

std::size_t hidBindingCount() {
    std::lock_guard lock(g_tableMutex);
    return g_table.size();
}

}  // namespace FqSlam::detail
