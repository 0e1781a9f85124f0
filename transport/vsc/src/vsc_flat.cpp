// The flat C interface: one library-wide USB discovery object, HID channel and VSC channel, all
// guarded by one mutex that is never held while a channel is built, destroyed or used.
#include "transport/vsc/include/fqslam_vsc.h"

#include "transport/hid/include/hid.h"
#include "transport/platform/clock.h"
#include "transport/usb/include/usb.h"
#include "transport/vsc/include/vsc.h"

#include <atomic>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

// Callers see this struct through the C interface, so its layout is part of the contract. A change
// in the header that moves a field stops the build here instead of giving callers shifted values.
static_assert(sizeof(fqslam_vsc_image_info) == 16 && std::is_standard_layout_v<fqslam_vsc_image_info>);
static_assert(offsetof(fqslam_vsc_image_info, size) == 8 && offsetof(fqslam_vsc_image_info, timestamp) == 12);
static_assert(sizeof(wqusb_data_t) == 26);

namespace {

using namespace std::chrono_literals;
using FqSlam::HID;
using FqSlam::USB;
using FqSlam::USB_Device;
using FqSlam::VSC;

// The wait in initWith is checked once per period, so it can run past the timeout: with 250 ms the
// checks fall at about 0, 100, 200 and 300 ms, and the last one gives up.
constexpr auto kPollPeriod = 100ms;
// The device's JPEG header holds the image size, big-endian, at these offsets.
constexpr std::size_t kJpegWidthOffset = 459;
constexpr std::size_t kJpegHeightOffset = 471;

// The mutex guards the three pointers, not the objects behind them. The two callbacks are atomic
// because the delivery functions read them without taking the mutex.
struct FlatState {
    std::mutex mutex;
    std::shared_ptr<USB> usb;
    std::shared_ptr<HID> hid;
    std::shared_ptr<VSC> vsc;
    std::atomic<fqslam_vsc_frame_callback> rgbCallback{nullptr};
    std::atomic<fqslam_vsc_frame_callback> tofCallback{nullptr};
};

// Never destroyed: adapters may still run on a publisher thread while the process exits.
FlatState& state() {
    static auto* instance = new FlatState;
    return *instance;
}

// Returns a copy of the pointer, so the caller's channel stays alive after the lock is released,
// even if fqslam_vsc_uninit runs meanwhile. Null means that no channel is published.
std::shared_ptr<VSC> channel() {
    std::lock_guard lock(state().mutex);
    return state().vsc;
}

// Builds the channels of one plugged device: the HID channel and the VSC channel on it, or the VSC
// channel alone.
struct Channels {
    // Members are destroyed in reverse order, so a pair that is not published drops its VSC
    // channel before the HID channel it was built on.
    std::shared_ptr<HID> hid;
    std::shared_ptr<VSC> vsc;
};

// Returns 0 once a channel is published and -1 on timeout or on an exception. A negative timeout
// waits without limit; 0 looks once after the start. After a timeout the discovery object stays in
// place, so a later plug can still publish a channel.
int initWith(bool withHid, int timeoutMs) {
    try {
        if (channel()) {
            // A new discovery object would close the running channel's handle.
            return 0;
        }
        auto usb = std::make_shared<USB>(false);
        std::shared_ptr<USB> previous;
        {
            std::lock_guard lock(state().mutex);
            // Stored before start(), because the plug callback gives up when the stored object is
            // not its owner.
            previous = std::exchange(state().usb, usb);
        }
        previous.reset();  // outside the lock: its discovery thread may be waiting for it
        // Only the current discovery object may publish channels: a replaced one may still scan.
        const USB* owner = usb.get();
        // The owner is captured as a raw pointer and only compared. Capturing the shared pointer
        // would make the discovery object hold a reference to itself through its own callback.
        usb->registerPlugCallback([owner, withHid](USB_Device device) {
            {
                // This first look avoids opening channels that could not be published. The lock
                // ends with the block, so the constructors below run without it.
                std::lock_guard lock(state().mutex);
                if (state().vsc || state().usb.get() != owner) {
                    return;
                }
            }
            Channels built;
            try {
                if (withHid) {
                    built.hid = std::make_shared<HID>(device.context, device.handle, 1, 63);
                    built.vsc = std::make_shared<VSC>(built.hid);
                } else {
                    built.vsc = std::make_shared<VSC>(device.context, device.handle);
                }
            } catch (const std::exception& error) {
                // A failed build ends only this plug event; initWith keeps polling until its
                // timeout, and a later plug may succeed.
                std::cerr << "VSC channel not created: " << error.what() << std::endl;
                return;
            }
            std::lock_guard lock(state().mutex);
            // Checked again because another plug, an init or an uninit may have changed the state
            // while the channels were built. Both pointers are set under one lock, so nobody sees
            // the VSC channel without its HID channel.
            if (!state().vsc && state().usb.get() == owner) {
                state().hid = std::move(built.hid);
                state().vsc = std::move(built.vsc);
            }
            // Channels that lost go when `built` does, after the lock.
        });
        usb->start();

        FqSlam::platform::Clock& clock = FqSlam::platform::clock();
        const int64_t begin = clock.now_us();
        while (!channel()) {
            // The product is formed in 64 bits: 3000000 ms is 3000000000 µs, more than a 32-bit
            // int holds.
            if (timeoutMs >= 0 && clock.now_us() - begin >= int64_t{timeoutMs} * 1000) {
                break;
            }
            clock.sleep_for(kPollPeriod);
        }
        // Asks once more, since a channel may have been published after the last poll.
        return channel() ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// The first byte is the high one: 0x02 0x80 gives 512 + 128 = 640.
uint16_t bigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

void deliverRgb(const FqSlam::rgb& frame) {
    // Loaded once, so the null check and the call below use the same function even if another
    // registration replaces it in between.
    const fqslam_vsc_frame_callback callback = state().rgbCallback.load();
    if (callback == nullptr) {
        return;
    }
    fqslam_vsc_image_info info{};
    info.camera = static_cast<uint16_t>(frame.source == 1 ? 1 : 0);
    info.codec = static_cast<uint16_t>(frame.codec >= 0 && frame.codec <= 3 ? frame.codec : 0);
    info.width = static_cast<uint16_t>(frame.width);
    info.height = static_cast<uint16_t>(frame.height);
    info.size = frame.dataSize;
    info.timestamp = static_cast<uint32_t>(frame.deviceTimestamp);
    // The height occupies bytes 471 and 472, so 473 bytes are enough for both reads. Shorter
    // frames and other codecs keep the size given by the frame.
    if (frame.codec == FqSlam::rgb::JPEG && frame.data && frame.dataSize >= kJpegHeightOffset + 2) {
        const uint16_t width = bigEndian16(frame.data.get() + kJpegWidthOffset);
        const uint16_t height = bigEndian16(frame.data.get() + kJpegHeightOffset);
        std::cout << width << " == " << info.width << std::endl;
        std::cout << height << " == " << info.height << std::endl;
        info.width = width;
        info.height = height;
    }
    // The info is a local variable and the bytes belong to the frame, so the callback must copy
    // whatever it needs after it returns.
    callback(frame.data.get(), &info);
}

void deliverTof(const FqSlam::tof& frame) {
    const fqslam_vsc_frame_callback callback = state().tofCallback.load();
    if (callback == nullptr) {
        return;
    }
    fqslam_vsc_image_info info{};
    info.camera = static_cast<uint16_t>(frame.kind == 4 ? 4 : 0);
    info.width = static_cast<uint16_t>(frame.width);
    info.height = static_cast<uint16_t>(frame.height);
    info.size = frame.dataSize;
    info.timestamp = static_cast<uint32_t>(frame.deviceTimestamp);
    callback(frame.data.get(), &info);
}

}  // namespace

extern "C" {

int fqslam_vsc_init(int timeout_ms) { return initWith(true, timeout_ms); }

int fqslam_vsc_init_no_hid(int timeout_ms) { return initWith(false, timeout_ms); }

// Emptying the pointers under the lock makes channel() return null at once, and a plug callback
// still running then fails its owner check. Without a previous init this does nothing.
void fqslam_vsc_uninit(void) {
    std::shared_ptr<VSC> vsc;
    std::shared_ptr<HID> hid;
    std::shared_ptr<USB> usb;
    {
        std::lock_guard lock(state().mutex);
        vsc = std::move(state().vsc);
        hid = std::move(state().hid);
        usb = std::move(state().usb);
    }
    vsc.reset();  // the channels first: they use the discovery object's USB handle
    hid.reset();
    usb.reset();
}

// Returns 1 when the channel accepts the data, and 0 for null data, a missing channel or a
// refusal.
int fqslam_vsc_camControl(const wqusb_data_t* data) {
    const std::shared_ptr<VSC> vsc = channel();
    return data != nullptr && vsc && vsc->camControl(data) ? 1 : 0;
}

int fqslam_vsc_setRgbResolution(int resolution) {
    const std::shared_ptr<VSC> vsc = channel();
    return vsc && vsc->setRgbResolution(static_cast<VSC::RgbResolution>(resolution), 0) ? 1 : 0;
}

int fqslam_vsc_setTofStreamMode2(int mode) {
    const std::shared_ptr<VSC> vsc = channel();
    return vsc && vsc->setTofMode(mode) ? 1 : 0;
}

void fqslam_vsc_setVscType(int type) {
    // Without a channel the type is dropped and the caller is not told.
    if (const std::shared_ptr<VSC> vsc = channel()) {
        vsc->setVscType(type);
    }
}

int fqslam_vsc_registerRgbCallback(fqslam_vsc_frame_callback callback) {
    const std::shared_ptr<VSC> vsc = channel();
    if (!vsc || callback == nullptr) {
        return -1;
    }
    // Stored before the adapter is registered, so the first frame already finds the function. The
    // returned id is the one to pass to the unregister call.
    state().rgbCallback = callback;
    return vsc->registerRgbCallback([](std::shared_ptr<const FqSlam::rgb> frame) { deliverRgb(*frame); });
}

int fqslam_vsc_registerTofCallback(fqslam_vsc_frame_callback callback) {
    const std::shared_ptr<VSC> vsc = channel();
    if (!vsc || callback == nullptr) {
        return -1;
    }
    state().tofCallback = callback;
    return vsc->registerTofCallback([](std::shared_ptr<const FqSlam::tof> frame) { deliverTof(*frame); });
}

int fqslam_vsc_unregisterRgbCallback(int id) {
    const std::shared_ptr<VSC> vsc = channel();
    return vsc && vsc->unregisterRgbCallback(id) ? 1 : 0;
}

int fqslam_vsc_unregisterTofCallback(int id) {
    const std::shared_ptr<VSC> vsc = channel();
    return vsc && vsc->unregisterTofCallback(id) ? 1 : 0;
}

}  // extern "C"
