// The production HID backend: every call forwards to hidapi's hidraw backend; locations come from
// sysfs.
#include "transport/platform/hid_backend.h"

#include "transport/platform/installed.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace FqSlam::platform {

HidBackend::~HidBackend() = default;

namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute file, or none.
std::optional<std::string> readAttribute(const fs::path& file) {
    // A missing or unreadable file leaves the stream failed, which the test below turns into none;
    // so does a file with no content at all.
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) {
        return std::nullopt;
    }
    return text;
}

// Accepts plain decimal from 0 to 255 and nothing else: "12" gives 12, while "", "256", "-1" and
// "2a" give none.
std::optional<uint8_t> parseByte(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is not a digit, so comparing `end` with
    // the end of the text is what rejects "2a".
    if (error != std::errc() || end != text.data() + text.size() || value > 255) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

// devpath is the port chain joined by "." ("2.4"); busnum is decimal.
std::optional<UsbLocation> usbLocationOf(const fs::path& usbDevice) {
    const auto busnum = readAttribute(usbDevice / "busnum");
    const auto devpath = readAttribute(usbDevice / "devpath");
    if (!busnum || !devpath) {
        return std::nullopt;
    }
    UsbLocation location;
    const auto bus = parseByte(*busnum);
    if (!bus) {
        return std::nullopt;
    }
    location.bus = *bus;
    std::string_view rest = *devpath;
    // For "2.4" the first pass takes "2" and leaves "4", the second finds no dot, takes "4" and
    // leaves nothing: ports {2, 4}. One bad number discards the whole location rather than giving
    // a shortened chain.
    while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        const auto port = parseByte(rest.substr(0, dot));
        if (!port) {
            return std::nullopt;
        }
        location.ports.push_back(*port);
        // Without a dot, find gives npos and npos + 1 wraps to 0, so substr would return the same
        // text again and the loop would not end; hence the separate case.
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return location;
}

class HidapiBackend final : public HidBackend {
public:
    std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override {
        // Enumerating and opening are the two ways into hidapi here, so both initialise it first.
        // The calls that take a hid_device need no such step, as their handle comes from
        // open_path.
        initOnce();
        std::vector<HidDeviceInfo> entries;
        hid_device_info* list = hid_enumerate(vendorId, productId);
        for (const hid_device_info* info = list; info; info = info->next) {
            HidDeviceInfo entry;
            // hidapi may leave these strings null, and building a std::string or std::wstring from
            // null is undefined, so null becomes empty.
            entry.path = info->path ? info->path : "";
            entry.vendorId = info->vendor_id;
            entry.productId = info->product_id;
            entry.serialNumber = info->serial_number ? info->serial_number : L"";
            entry.interfaceNumber = info->interface_number;
            entries.push_back(std::move(entry));
        }
        // The entries own copies of the strings by now, so they outlive the list. When nothing
        // matched, the list is null, which hidapi accepts here.
        hid_free_enumeration(list);
        return entries;
    }
    hid_device* open_path(const char* path) override {
        initOnce();
        return hid_open_path(path);
    }
    int write(hid_device* device, const unsigned char* data, std::size_t length) override {
        return hid_write(device, data, length);
    }
    int get_input_report(hid_device* device, unsigned char* data, std::size_t length) override {
        return hid_get_input_report(device, data, length);
    }
    int read_timeout(hid_device* device, unsigned char* data, std::size_t length, int milliseconds) override {
        return hid_read_timeout(device, data, length, milliseconds);
    }
    void close(hid_device* device) override { hid_close(device); }

    // /dev/hidrawN -> /sys/class/hidraw/hidrawN/device is the HID device below the USB
    // interface; the USB device is the first ancestor with busnum and devpath.
    std::optional<UsbLocation> location(const char* path) override {
        if (!path) {
            return std::nullopt;
        }
        // Only the last path component names the sysfs node: "/dev/hidraw3" gives "hidraw3". A
        // path ending in a slash has no such component and yields none.
        const fs::path node = fs::path(path).filename();
        if (node.empty()) {
            return std::nullopt;
        }
        std::error_code error;
        // "device" is a symbolic link. Resolving it first makes parent_path() below climb the real
        // device tree instead of going back to /sys/class/hidraw.
        fs::path current = fs::canonical(fs::path("/sys/class/hidraw") / node / "device", error);
        if (error) {
            return std::nullopt;
        }
        for (; !current.empty() && current != current.root_path(); current = current.parent_path()) {
            // Both files must be present, since usbLocationOf needs both; HID device and interface
            // directories lack them and are passed over. The error_code overload reports trouble
            // as false instead of throwing.
            if (fs::exists(current / "busnum", error) && fs::exists(current / "devpath", error)) {
                return usbLocationOf(current);
            }
        }
        return std::nullopt;
    }

private:
    // hid_init is not thread-safe when hidapi runs it implicitly from several threads at once.
    static void initOnce() {
        static std::once_flag once;
        // Later callers return at once, and callers that arrive during the first hid_init wait
        // until it has finished.
        std::call_once(once, [] { hid_init(); });
    }
};

constinit Installed<HidBackend, HidapiBackend> g_backend;

}  // namespace

HidBackend& hidBackend() { return g_backend.get(); }

void setHidBackend(HidBackend* backend) { g_backend.set(backend); }

}  // namespace FqSlam::platform
