// The flat C interface: one library-wide USB discovery object and one HID channel, both guarded by
// one mutex that is never held while a channel is built, destroyed or used.
#include "transport/hid/include/fqslam_hid.h"

#include "transport/hid/include/hid.h"
#include "transport/platform/clock.h"
#include "transport/usb/include/usb.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

static_assert(std::is_standard_layout_v<FqSlam::hid_raw>);
static_assert(offsetof(FqSlam::hid_raw, data) == 8 && offsetof(FqSlam::hid_raw, complete) == 136,
              "the C view of hid_raw in fqslam_hid.h must keep this layout");
static_assert(sizeof(Version) == 12 && std::is_trivially_copyable_v<Version>);

namespace {

using namespace std::chrono_literals;
using FqSlam::HID;
using FqSlam::USB;
using FqSlam::USB_Device;

constexpr auto kPollPeriod = 100ms;

struct FlatState {
    std::mutex mutex;
    std::shared_ptr<USB> usb;
    std::shared_ptr<HID> hid;
    std::string deviceVersion;  // the copy fqslam_hid_deviceVersion hands out
    std::atomic<fqslam_hid_callback> imu128Callback{nullptr};
    std::atomic<fqslam_hid_callback> unhandledCallback{nullptr};
};

// Never destroyed: adapters may still run on a reader thread while the process exits.
FlatState& state() {
    static auto* instance = new FlatState;
    return *instance;
}

std::shared_ptr<HID> channel() {
    std::lock_guard lock(state().mutex);
    return state().hid;
}

// Installs a new discovery object; the previous one is destroyed outside the lock, since its
// discovery thread may be waiting for the lock in a plug callback.
void installUsb(std::shared_ptr<USB> usb) {
    std::shared_ptr<USB> previous;
    {
        std::lock_guard lock(state().mutex);
        previous = std::exchange(state().usb, std::move(usb));
    }
}

int initWith(int reportId, int reportLength, int timeoutMs) {
    try {
        auto usb = std::make_shared<USB>(false);
        installUsb(usb);
        // Only the library's current discovery object may install a channel: one that was replaced,
        // or released by fqslam_hid_uninit, may still be scanning on its thread.
        const USB* owner = usb.get();
        const auto isCurrent = [owner] { return state().usb.get() == owner; };
        usb->registerPlugCallback([reportId, reportLength, isCurrent](USB_Device device) {
            {
                std::lock_guard lock(state().mutex);
                if (state().hid || !isCurrent()) {
                    return;
                }
            }
            try {
                auto created = std::make_shared<HID>(device.context, device.handle, reportId, reportLength);
                std::lock_guard lock(state().mutex);
                if (!state().hid && isCurrent()) {
                    state().hid = std::move(created);
                    return;
                }
            } catch (const std::exception& e) {
                std::cerr << "HID channel not created: " << e.what() << std::endl;
            }
        });
        usb->start();

        FqSlam::platform::Clock& clock = FqSlam::platform::clock();
        const int64_t begin = clock.now_us();
        while (!channel()) {
            if (timeoutMs >= 0 && clock.now_us() - begin >= int64_t{timeoutMs} * 1000) {
                break;
            }
            clock.sleep_for(kPollPeriod);
        }
        return channel() ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int registerRaw(std::atomic<fqslam_hid_callback>& stored, fqslam_hid_callback callback,
                int (HID::*registration)(const HID::RawCallback&)) {
    const std::shared_ptr<HID> hid = channel();
    if (!hid) {
        return -1;
    }
    stored = callback;
    return ((*hid).*registration)([&stored](const std::shared_ptr<FqSlam::hid_raw>& report) {
        if (fqslam_hid_callback current = stored.load()) {
            current(report.get());
        }
    });
}

}  // namespace

extern "C" {

int fqslam_hid_init(int timeout_ms) {
return initWith(1, 63, timeout_ms); }

int fqslam_hid_init_ex(int report_id, int report_length, int timeout_ms) {
    if (report_length < 1 || report_length > 128) {
        return -1;
    }
    return initWith(report_id, report_length, timeout_ms);
}

int fqslam_hid_init_with_fd(int fd) {
    try {
        auto usb = std::make_shared<USB>(false);
        installUsb(usb);
        const USB_Device device = usb->wrapDevice(fd);
        if (!device.handle) {
            return -1;
        }
        auto created = std::make_shared<HID>(device.context, device.handle, 1, 63);
        std::shared_ptr<HID> previous;
        {
            std::lock_guard lock(state().mutex);
            previous = std::exchange(state().hid, std::move(created));
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

void fqslam_hid_uninit(void) {
    std::shared_ptr<HID> hid;
    std::shared_ptr<USB> usb;
    {
        std::lock_guard lock(state().mutex);
        hid = std::move(state().hid);
        usb = std::move(state().usb);
        state().deviceVersion.clear();
    }
    hid.reset();  // the channel first: it uses the discovery object's USB handle
    usb.reset();
}

int fqslam_hid_read(uint8_t* data, int length) {
    const std::shared_ptr<HID> hid = channel();
    return hid && hid->read(data, length) ? 1 : 0;
}

int fqslam_hid_write(uint8_t* data, int length) {
    const std::shared_ptr<HID> hid = channel();
    return hid && hid->write(data, length) ? 1 : 0;
}

const char* fqslam_hid_deviceVersion(void) {
    const std::shared_ptr<HID> hid = channel();
    std::string text = hid ? hid->deviceVersion() : std::string();
    std::lock_guard lock(state().mutex);
    state().deviceVersion = std::move(text);
    return state().deviceVersion.c_str();
}

Version fqslam_hid_hardwareVersion(void) {
    const std::shared_ptr<HID> hid = channel();
    return hid ? hid->hardwareVersion() : Version();
}

Version fqslam_hid_softwareVersion(void) {
    const std::shared_ptr<HID> hid = channel();
    return hid ? hid->softwareVersion() : Version();
}

int fqslam_hid_registerImu128Callback(fqslam_hid_callback callback) {
    return registerRaw(state().imu128Callback, callback, &HID::registerImu128Callback);
}

int fqslam_hid_unregisterImu128Callback(int id) {
    const std::shared_ptr<HID> hid = channel();
    return hid && hid->unregisterImu128Callback(id) ? 1 : 0;
}

int fqslam_hid_registerUnhandledCallback(fqslam_hid_callback callback) {
    return registerRaw(state().unhandledCallback, callback, &HID::registerUnhandledCallback);
}

int fqslam_hid_unregisterUnhandledCallback(int id) {
    const std::shared_ptr<HID> hid = channel();
    return hid && hid->unregisterUnhandledCallback(id) ? 1 : 0;
}

int fqslam_get_uuid(char* dst, int length) {
    if (!dst || length <= 0) {
        return 0;
    }
    if (!channel() && fqslam_hid_init(-1) != 0) {
        std::cerr << "Init HID failed!" << std::endl;
        return 0;
    }
    const std::shared_ptr<HID> hid = channel();
    const std::string uuid = hid ? hid->uuid() : std::string();
    if (uuid.empty()) {
        return 0;
    }
    std::strncpy(dst, uuid.c_str(), static_cast<std::size_t>(length));
    return 1;
}

}  // extern "C"
