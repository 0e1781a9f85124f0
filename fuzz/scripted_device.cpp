// The scripted device's backends: only the calls a HID engine makes on a bound device answer;
// every other call reports that the operation is not supported.
#include "fuzz/scripted_device.h"

#include "transport/usb/include/usb_device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace wq::fuzz {

namespace {

// Bus and port are answered by both backends, ScriptedUsb for the device and ScriptedHid::location
// for the path. They must stay equal if the HID interface is to be matched to the USB device by
// its place on the bus.
constexpr std::uint8_t kBus = 1;
constexpr std::uint8_t kPort = 1;
constexpr const char* kHidPath = "/dev/hidraw-scripted";

// Opaque handles: only their addresses are ever used.
char g_context;
char g_device;
char g_handle;
char g_hid;

// The cast pointers are non-null and distinct but have no libusb object behind them, so they may
// be compared and passed back to these backends, never given to the real library.
libusb_context* contextPointer() { return reinterpret_cast<libusb_context*>(&g_context); }
libusb_device* devicePointer() { return reinterpret_cast<libusb_device*>(&g_device); }
libusb_device_handle* handlePointer() { return reinterpret_cast<libusb_device_handle*>(&g_handle); }
hid_device* hidPointer() { return reinterpret_cast<hid_device*>(&g_hid); }

// The bytes are borrowed, not copied. next is the offset of the first byte not yet handed out and
// stays at or below size.
struct Script {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t next = 0;
};
// One script for the whole process, without a lock: setting it while another thread asks for a
// report would be a data race.
Script g_script;

class ScriptedUsb final : public FqSlam::platform::UsbBackend {
public:
    int init(libusb_context** context) override {
        *context = contextPointer();
        return LIBUSB_SUCCESS;
    }
    void exit(libusb_context*) override {}
    // Static, because the caller keeps a pointer to it after the call.
    const libusb_version* get_version() override {
        static const libusb_version version{1, 0, 26, 0, "", ""};
        return &version;
    }
    int has_capability(uint32_t) override { return 0; }
    const char* error_name(int) override { return "LIBUSB_ERROR_NOT_SUPPORTED"; }
    int hotplug_register_callback(libusb_context*, int, int, int, int, int, libusb_hotplug_callback_fn, void*,
                                  libusb_hotplug_callback_handle*) override {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    void hotplug_deregister_callback(libusb_context*, libusb_hotplug_callback_handle) override {}
    int handle_events_timeout_completed(libusb_context*, timeval*, int*) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    // An empty list: the device is not found by enumeration and is reached through the handle that
    // ScriptedDevice::handle() gives out.
    ssize_t get_device_list(libusb_context*, libusb_device*** list) override {
        *list = nullptr;
        return 0;
    }
    void free_device_list(libusb_device**, int) override {}
    // No reference is counted, since the device is a static object that is never released;
    // unref_device does nothing for the same reason.
    libusb_device* ref_device(libusb_device* device) override { return device; }
    void unref_device(libusb_device*) override {}
    int get_device_descriptor(libusb_device*, libusb_device_descriptor*) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    uint8_t get_bus_number(libusb_device*) override { return kBus; }
    uint8_t get_port_number(libusb_device*) override { return kPort; }
    // Follows libusb's convention of returning the number of ports written, here 1, or the
    // overflow error when the array has no room for it.
    int get_port_numbers(libusb_device*, uint8_t* ports, int length) override {
        if (length < 1) {
            return LIBUSB_ERROR_OVERFLOW;
        }
        ports[0] = kPort;
        return 1;
    }
    uint8_t get_device_address(libusb_device*) override { return 2; }
    int open(libusb_device*, libusb_device_handle**) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    void close(libusb_device_handle*) override {}
    libusb_device* get_device(libusb_device_handle* handle) override {
        return handle == handlePointer() ? devicePointer() : nullptr;
    }
    int get_string_descriptor_ascii(libusb_device_handle*, uint8_t, unsigned char*, int) override {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    int wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    int get_active_config_descriptor(libusb_device*, libusb_config_descriptor**) override {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    void free_config_descriptor(libusb_config_descriptor*) override {}
    int claim_interface(libusb_device_handle*, int) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    int release_interface(libusb_device_handle*, int) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    // 0 tells the caller that no kernel driver holds the interface, so there is none to detach, an
    // operation that would fail here.
    int kernel_driver_active(libusb_device_handle*, int) override { return 0; }
    int detach_kernel_driver(libusb_device_handle*, int) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    int attach_kernel_driver(libusb_device_handle*, int) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    int control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t,
                         unsigned int) override {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    int bulk_transfer(libusb_device_handle*, unsigned char, unsigned char*, int, int* transferred,
                      unsigned int) override {
        *transferred = 0;
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    libusb_transfer* alloc_transfer(int) override { return nullptr; }
    int submit_transfer(libusb_transfer*) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    int cancel_transfer(libusb_transfer*) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    void free_transfer(libusb_transfer*) override {}
};

class ScriptedHid final : public FqSlam::platform::HidBackend {
public:
    // The filter arguments are ignored and the same single interface is listed each time, under
    // the default vendor and product identifiers.
    std::vector<FqSlam::platform::HidDeviceInfo> enumerate(uint16_t, uint16_t) override {
        FqSlam::platform::HidDeviceInfo info;
        info.path = kHidPath;
        info.vendorId = FqSlam::kDefaultVendorId;
        info.productId = FqSlam::kDefaultProductId;
        info.interfaceNumber = 3;
        return {info};
    }
    hid_device* open_path(const char*) override { return hidPointer(); }
    // Reports the full length as written and drops the bytes, so the replies depend on the script
    // alone and not on what was requested.
    int write(hid_device*, const unsigned char*, std::size_t length) override { return static_cast<int>(length); }
    // Hands out the script in steps of kReplyBytes. With kReplyBytes + 10 bytes and a large enough
    // buffer, the first call returns a full reply, the second the last 10 bytes followed by zeros,
    // still reported at full length, and the third -1.
    int get_input_report(hid_device*, unsigned char* data, std::size_t length) override {
        if (g_script.next >= g_script.size) {
            return -1;
        }
        const std::size_t take = std::min(ScriptedDevice::kReplyBytes, g_script.size - g_script.next);
        // The copy is limited by the caller's buffer, but next advances by the whole step: a short
        // buffer loses the end of its own reply and the following reply still starts at its own
        // boundary.
        const std::size_t copied = std::min(take, length);
        // Cleared before the copy, so that a short last step leaves zeros behind it and not old
        // contents of the buffer.
        std::memset(data, 0, length);
        std::memcpy(data, g_script.data + g_script.next, copied);
        g_script.next += take;
        return static_cast<int>(std::min(ScriptedDevice::kReplyBytes, length));
    }
    // Fails at once without waiting, so scripted bytes arrive only through get_input_report.
    int read_timeout(hid_device*, unsigned char*, std::size_t, int) override { return -1; }
    void close(hid_device*) override {}
    std::optional<FqSlam::platform::UsbLocation> location(const char*) override {
        return FqSlam::platform::UsbLocation{kBus, {kPort}};
    }
};

// Virtual time: a sleep only moves it on.
class InstantClock final : public FqSlam::platform::Clock {
public:
    int64_t now_us() override { return m_now.load(); }
    // Returns immediately. After a sleep of 2500 µs from the start, now_us() gives 1,002,500 and
    // since_boot_ms() 1002. Without a sleep time stands still, so a loop that waits for a deadline
    // must sleep to reach it.
    void sleep_for(std::chrono::microseconds duration) override { m_now += duration.count(); }
    int64_t since_boot_ms() override { return m_now.load() / 1000; }

private:
    // Starts at one second rather than 0. Atomic, so that several threads may sleep and read the
    // time at once.
    std::atomic<int64_t> m_now{1'000'000};
};

}  // namespace

// The backends are function statics because setUsbBackend, setHidBackend and setClock receive
// their addresses, which must remain valid after the constructor. Constructing a second
// ScriptedDevice installs the same three objects again.
ScriptedDevice::ScriptedDevice() {
    static ScriptedUsb usb;
    static ScriptedHid hid;
    static InstantClock clock;
    FqSlam::platform::setUsbBackend(&usb);
    FqSlam::platform::setHidBackend(&hid);
    FqSlam::platform::setClock(&clock);
}

// Replaces the previous script and starts at its first byte. The caller must keep the data alive
// until the last report has been read from it.
void ScriptedDevice::script(const std::uint8_t* data, std::size_t size) { g_script = {data, size, 0}; }

libusb_context* ScriptedDevice::context() { return contextPointer(); }
libusb_device_handle* ScriptedDevice::handle() { return handlePointer(); }

ScriptedDevice& scriptedDevice() {
    static ScriptedDevice device;
    return device;
}

FqSlam::HID_Private& scriptedHidEngine() {
    // Created on the first call and shared by all later ones, so state left in the engine by one
    // input is still there for the next. It is never deleted, so its destructor does not run at
    // exit.
    static FqSlam::HID_Private* const engine = [] {
        ScriptedDevice& device = scriptedDevice();  // installed before the engine picks up its backends
        auto* made = new FqSlam::HID_Private();
        // When this throws, the static stays uninitialised and the next call runs the lambda
        // again.
        if (!made->initUsb(device.context(), device.handle(), 1, 63)) {
            throw std::runtime_error("the scripted HID interface does not open");
        }
        return made;
    }();
    return *engine;
}

}  // namespace wq::fuzz
