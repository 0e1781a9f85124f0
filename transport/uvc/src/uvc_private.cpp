/*
 * Runs the frame thread of a channel and decides when it lives. run() opens the capture device
 * through init(), then readFrame() waits for a frame, copies it into a fresh buffer, decodes it
 * and passes the result to the signal's callbacks. m_runMutex covers starting, stopping, attaching
 * and changing settings, and the functions ending in Locked need it held; m_connectionsMutex
 * covers the callback tables. Registration only records what is wanted in m_wantRunning and
 * m_callbackChanges, and a RunLock acts on it. Inside a callback the frame thread just raises
 * m_stopRequested, as it cannot join itself.
 */
#include "transport/uvc/src/uvc_private.h"

#include "transport/hid/include/hid.h"
#include "transport/platform/clock.h"
#include "transport/platform/thread_name.h"
#include "transport/platform/usb_backend.h"
#include "transport/uvc/src/stereo_frame.h"
#include "transport/uvc/src/uvc_log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace FqSlam {

namespace log = wq::uvc::log;
using namespace std::chrono_literals;

namespace {

constexpr int kSetupAttempts = 3;
constexpr int kFramesPerSecond = 60;
constexpr const char* kInitTag = "[FqSlam::UVC_Private::init]";

// The index the capture kit of the original platform gave each format; printed by init.
int formatIndex(platform::CaptureFormat format) {
    switch (format) {
        case platform::CaptureFormat::Y41P: return 12;
        case platform::CaptureFormat::Y8: return 16;
        case platform::CaptureFormat::NV12: break;
    }
    return 9;
}

// Names a USB device by its bus number and the chain of ports leading to it, which tells identical
// devices apart. A null device or a failed port query gives no location, and init() then matches
// no capture device by place.
std::optional<platform::UsbLocation> usbLocation(libusb_device* device) {
    if (device == nullptr) {
        return std::nullopt;
    }
    platform::UsbBackend& usb = platform::usbBackend();
    std::array<uint8_t, 8> ports{};
    const int count = usb.get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    if (count < 0) {
        return std::nullopt;
    }
    return platform::UsbLocation{usb.get_bus_number(device), std::vector<uint8_t>(ports.begin(), ports.begin() + count)};
}

}  // namespace

// Holds m_runMutex. Before letting go it brings the thread in line with the callbacks when they
// changed meanwhile: a thread that found the mutex taken left that to the holder, so that a
// registration never waits for a thread being joined (it may be that very thread's callback).
class UVC_Private::RunLock {
public:
    // Members are initialised in the order they are declared, so m_seen is read after the mutex
    // has been taken and the destructor compares against the count from that moment.
    explicit RunLock(UVC_Private& p) : m_p(p), m_lock(p.m_runMutex), m_seen(p.m_callbackChanges.load()) {}
    // Follows the callbacks once, if the mutex is free.
    RunLock(UVC_Private& p, std::try_to_lock_t)
        : m_p(p), m_lock(p.m_runMutex, std::try_to_lock), m_seen(p.m_callbackChanges.load()), m_followOnce(true) {}
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    ~RunLock() {
        if (!m_lock.owns_lock()) {
            return;
        }
        // Suppose m_seen is 4 and a callback is registered meanwhile: the count becomes 5 and that
        // thread's try_lock fails. The comparison here sees 5, follow() starts the thread if
        // needed, and the next round finds no difference and unlocks.
        for (;;) {
            const uint64_t changes = m_p.m_callbackChanges.load();
            if (changes != m_seen || std::exchange(m_followOnce, false)) {
                m_seen = changes;
                follow();
                continue;
            }
            m_lock.unlock();
            // A change made between the last look and the unlock found the mutex taken.
            if (m_p.m_callbackChanges.load() == m_seen || !m_lock.try_lock()) {
                return;
            }
        }
    }

private:
    void follow() {
        if (!m_p.m_wantRunning.load()) {
            m_p.stopLocked();
        } else if (!m_p.m_running.load() || m_p.m_stopRequested.load()) {
            m_p.startLocked();
        }
    }

    UVC_Private& m_p;
    std::unique_lock<std::mutex> m_lock;
    uint64_t m_seen;
    bool m_followOnce = false;
};

// The layer is looked up once, so a later setCaptureLayer affects only channels created after it.
// An installed layer must outlive the channels that use it.
UVC_Private::UVC_Private() : m_capture(&platform::captureLayer()) {}

UVC_Private::~UVC_Private() { stop(); }

// The old binding is cleared before the checks and the new one stored only after all of them. A
// throw therefore leaves the channel with no HID, context, handle or device instead of a mix of
// old and new. A null `hid` is reported as an invalid context.
void UVC_Private::attach(std::shared_ptr<HID> hid) {
    RunLock lock(*this);
    stopLocked();
    m_hid.reset();
    m_context = nullptr;
    m_handle = nullptr;
    m_device = nullptr;
    libusb_context* context = hid ? hid->getContext() : nullptr;
    if (context == nullptr) {
        throw std::runtime_error("Invalid libusb context");
    }
    libusb_device_handle* handle = hid->getHandle();
    if (handle == nullptr) {
        throw std::runtime_error("Invalid libusb handle");
    }
    libusb_device* device = platform::usbBackend().get_device(handle);
    if (device == nullptr) {
        throw std::runtime_error("Failed to get device");
    }
    m_context = context;
    m_handle = handle;
    m_device = device;
    m_hid = std::move(hid);
    if (numSlots() > 0) {
        startLocked();
    }
}

// The binding itself stays until the next attach.
void UVC_Private::detach() { stop(); }

// Callers ask this before they take m_runMutex. Another thread may hold that mutex while it joins
// the frame thread, and a callback waiting for it would then block both for ever.
bool UVC_Private::refuseOnFrameThread(const char* operation) const {
    if (!onFrameThread()) {
        return false;
    }
    log::error("UVC::{} called from a UVC callback: ignored (it would stop the frame thread it runs on)", operation);
    return true;
}

// The frame thread reads these fields without a lock, so it is joined before the field is written
// and started again afterwards. Setting the present value returns early and does not interrupt the
// video. Whether the thread ran has to be noted before stopLocked() ends it.
template <typename T>
void UVC_Private::changeSetting(T& field, T value) {
    RunLock lock(*this);
    if (field == value) {
        return;
    }
    const bool wasRunning = running();
    stopLocked();
    field = value;
    if (wasRunning) {
        startLocked();
    }
}

void UVC_Private::setMode(UVC::Mode mode) {
    if (!refuseOnFrameThread("setMode")) {
        changeSetting(m_mode, mode);
    }
}

void UVC_Private::setRgbResolution(UVC::RgbResolution resolution) {
    if (!refuseOnFrameThread("setRgbResolution")) {
        changeSetting(m_rgbResolution, resolution);
    }
}

void UVC_Private::setStereoResolutionMode(ResolutionMode resolution) {
    if (refuseOnFrameThread("setStereoResolutionMode")) {
        return;
    }
    // Follows the steps of changeSetting, which cannot be used because the field is an atomic
    // integer and its type would not match the value's. The restart is needed since init() chooses
    // the capture size from this value.
    RunLock lock(*this);
    if (m_stereoResolution.load() == resolution) {
        return;
    }
    const bool wasRunning = running();
    stopLocked();
    m_stereoResolution = resolution;
    if (wasRunning) {
        startLocked();
    }
}

// Has no shortcut for an unchanged mode, so calling it again sends the mode to the device again.
// The thread is joined first, so no frame is being decoded while the mode changes. Without a HID
// channel the mode is only stored.
void UVC_Private::setStereoMode(UVC::StereoMode mode) {
    if (refuseOnFrameThread("setStereoMode")) {
        return;
    }
    RunLock lock(*this);
    const bool wasRunning = running();
    stopLocked();
    m_stereoMode = mode;
    if (m_hid) {
        m_hid->setUvcMode(mode == UVC::IMAGES ? 1 : 3);
    }
    if (wasRunning && mode != UVC::NONE) {
        startLocked();
    }
}

namespace {

// The caller holds m_connectionsMutex. lastId only grows, so the id of a removed callback is not
// given to a later one and an outdated id cannot remove the wrong callback.
template <typename Signal, typename Callback>
int connect(Signal& signal, std::map<int, wq::GatedConnection>& connections, int& lastId, Callback callback) {
    const int id = ++lastId;
    connections[id] = wq::connectGated(signal, std::move(callback));
    return id;
}

// The removed connection, still to be released once no lock is held; empty when `id` is unknown.
std::optional<wq::GatedConnection> disconnect(std::map<int, wq::GatedConnection>& connections, int id) {
    const auto found = connections.find(id);
    if (found == connections.end()) {
        return std::nullopt;
    }
    auto removed = std::move(found->second);
    connections.erase(found);
    return removed;
}

}  // namespace

int UVC_Private::registerStereoCallback(UVC::StereoCallback callback) {
    int id = 0;
    {
        std::lock_guard lock(m_connectionsMutex);
        id = connect(*m_stereoSignal, m_stereoConnections, m_lastStereoId, std::move(callback));
        callbacksChanged(true);
    }
    // Called after m_connectionsMutex is released: following may join a frame thread whose
    // callback is itself waiting to register or unregister.
    followCallbacks();
    return id;
}

int UVC_Private::registerRgbCallback(UVC::RgbCallback callback) {
    int id = 0;
    {
        std::lock_guard lock(m_connectionsMutex);
        id = connect(*m_rgbSignal, m_rgbConnections, m_lastRgbId, std::move(callback));
        callbacksChanged(true);
    }
    followCallbacks();
    return id;
}

// Also when colour callbacks remain: the number of stereo callbacks decides.
bool UVC_Private::unregisterStereoCallback(int id) {
    std::optional<wq::GatedConnection> removed;
    {
        std::lock_guard lock(m_connectionsMutex);
        removed = disconnect(m_stereoConnections, id);
        if (!removed) {
            return false;
        }
        // Disconnecting first means numSlots() no longer counts this callback; when it was the
        // last stereo callback, callbacksChanged gets false.
        removed->connection.disconnect();
        callbacksChanged(numSlots() > 0);
    }
    removed->release();
    followCallbacks();
    return true;
}

bool UVC_Private::unregisterRgbCallback(int id) {
    std::optional<wq::GatedConnection> removed;
    {
        std::lock_guard lock(m_connectionsMutex);
        removed = disconnect(m_rgbConnections, id);
        if (!removed) {
            return false;
        }
        removed->connection.disconnect();
        callbacksChanged(numSlots() > 0);
    }
    removed->release();
    followCallbacks();
    return true;
}

// Under m_connectionsMutex, so that the last change decides.
void UVC_Private::callbacksChanged(bool wantRunning) {
    // The wish is stored before the count is raised, so a RunLock that sees the new count also
    // reads this wish or a newer one.
    m_wantRunning = wantRunning;
    m_callbackChanges.fetch_add(1);
}

void UVC_Private::followCallbacks() {
    if (onFrameThread()) {
        // The thread cannot start or join itself, and a thread joining it may hold m_runMutex.
        if (!m_wantRunning.load()) {
            stopOnFrameThread();
        }
        return;
    }
    // The work happens in the destructor, at the closing brace. When the mutex is taken, it
    // returns at once and the caller does not wait.
    RunLock lock(*this, std::try_to_lock);
}

// Between runs the stored id is the default one, which equals that of no running thread, so the
// answer is then false for every caller.
bool UVC_Private::onFrameThread() const { return m_frameThreadId.load() == std::this_thread::get_id(); }

void UVC_Private::start() {
    if (refuseOnFrameThread("start")) {
        return;
    }
    RunLock lock(*this);
    startLocked();
}

// Also serves as restart, as a previous thread is joined first. The wait lasts until run() has
// finished init(), including its repeated attempts to open the device, and it ends even when
// opening fails.
void UVC_Private::startLocked() {
    stopLocked();
    m_thread = std::thread(&UVC_Private::run, this);
    while (!m_running.load()) {
        platform::clock().sleep_for(1ms);
    }
}

// Follows no callback change made meanwhile: after a detach or in the destructor the thread stays
// stopped.
void UVC_Private::stop() {
    if (onFrameThread()) {
        stopOnFrameThread();
        return;
    }
    // A plain lock and not a RunLock, whose destructor could start the thread again for a callback
    // registered meanwhile.
    std::lock_guard lock(m_runMutex);
    stopLocked();
}

// Harmless without a thread, as nothing is joinable then. The join comes before stopDevice()
// because readFrame() may use the device until the thread ends. m_deviceIndex keeps its value, so
// stopping twice calls stopDevice() twice for the same index.
void UVC_Private::stopLocked() {
    std::cout << "UVC_Private::stop() " << std::endl;
    m_stopRequested = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_deviceIndex >= 0) {
        m_capture->stopDevice(m_deviceIndex);
    }
}

// The thread cannot join itself: it ends at its next check, and the next start or stop on another
// thread, or the destructor, joins it. It reads no frame after this, so its capture device can be
// stopped at once.
void UVC_Private::stopOnFrameThread() {
    std::cout << "UVC_Private::stop() " << std::endl;
    m_stopRequested = true;
    if (m_deviceIndex >= 0) {
        m_capture->stopDevice(m_deviceIndex);
    }
}

// True means that the thread entered its loop, not that a capture device was opened. A timeout of
// 0 or less waits without limit, so with no thread ever started the call does not return. The time
// is checked about once per millisecond and must be exceeded: with 5000, exactly 5000 µs still
// waits.
bool UVC_Private::waitForStarted(int64_t timeout_us) const {
    platform::Clock& clock = platform::clock();
    const int64_t begin = clock.now_us();
    while (!m_running.load()) {
        if (timeout_us > 0 && clock.now_us() - begin > timeout_us) {
            return false;
        }
        clock.sleep_for(1ms);
    }
    return true;
}

// From here on the engine owns itself; run() breaks that cycle as its last step. Only a callback's
// thread may come here, since otherwise nothing would be left to release it.
void UVC_Private::releaseOnFrameThreadExit(std::unique_ptr<UVC_Private> self) { m_self = std::move(self); }

// Picks the capture device of this channel, chooses size and format from the mode and opens it.
// False means that no device matched or that every attempt failed; the thread then runs without
// reading frames.
bool UVC_Private::init() {
    m_capture->setVerbose(false);
    const int count = m_capture->listDevices(true);
    std::vector<int> candidates;
    for (int i = 0; i < count; ++i) {
        const std::string name = m_capture->deviceName(i);
        std::cout << i << "-" << name << std::endl;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        if (name.rfind("Nembra", 0) == 0) {
            candidates.push_back(i);
        }
    }
    // Several devices may be plugged: when the layer knows where its capture devices sit, only the
    // one on this channel's USB device is ours; otherwise the first by name.
    const auto ours = usbLocation(m_device);
    bool anyLocation = false;
    int device = -1;
    for (const int candidate : candidates) {
        const auto where = m_capture->location(candidate);
        anyLocation = anyLocation || where.has_value();
        // With two devices on bus 1, at ports 2 and 3, and the channel bound to port 3, the second
        // is taken.
        if (where && ours && *where == *ours && device < 0) {
            device = candidate;
        }
    }
    // Falling back to the first name is allowed only when no candidate has a known location. If
    // locations are known and none matches, init() fails, because the video would come from some
    // other device.
    if (!anyLocation && !candidates.empty()) {
        device = candidates.front();
    }
    if (device < 0) {
        return false;
    }
    std::cout << kInitTag << " Find device, i is " << device << std::endl;
    m_capture->setUseCallback(true);

    // The height covers more than one picture: 640 × 800 in NV12 is 768000 bytes, which is two 640
    // × 400 images of 256000 bytes and as much again for the data. In the same way 1280 × 1600
    // gives 3072000 bytes.
    int width = 640;
    int height = 800;
    platform::CaptureFormat format = platform::CaptureFormat::NV12;
    if (m_mode == UVC::STEREO) {
        const UVC::StereoMode stereoMode = m_stereoMode.load();
        std::cout << "m_stereoMode:" << stereoMode << std::endl;
        format = stereoMode == UVC::DATA ? platform::CaptureFormat::Y8 : platform::CaptureFormat::NV12;
        // Comes last in the stereo choice so that it also overrides the Y8 format picked for DATA
        // mode.
        if (m_stereoResolution.load() == RESOLUTION_1280x800) {
            width = 1280;
            height = 1600;
            format = platform::CaptureFormat::NV12;
        }
    } else if (m_mode == UVC::RGB) {
        width = 1920;
        height = 1080;
        format = platform::CaptureFormat::Y41P;
    }
    m_capture->setIdealFramerate(device, kFramesPerSecond);
    m_capture->setRequestedFormat(device, format);
    for (int attempt = 0; attempt < kSetupAttempts; ++attempt) {
        const bool opened = m_capture->setupDevice(device, width, height);
        std::ostream& out = opened ? std::cout : std::cerr;
        out << kInitTag << (opened ? " Success" : " Failed") << " to open the video device " << device << '\n'
            << kInitTag << " Width " << width << '\n'
            << kInitTag << " Height " << height << '\n'
            << kInitTag << " Format " << formatIndex(format) << std::endl;
        if (opened) {
            m_deviceIndex = device;
            return true;
        }
    }
    return false;
}

void UVC_Private::run() {
    m_frameThreadId = std::this_thread::get_id();
    platform::setCurrentThreadName("wq_sdk_uvc");
    bool ready = false;
    try {
        // An exception that left the thread function would end the process, so a failure here
        // counts as not ready and the loop still starts.
        ready = init();
    } catch (const std::exception& e) {
        log::error("UVC: opening the capture device failed: {}", e.what());
    }
    if (!ready) {
        std::cerr << "Failed to init UVC device" << std::endl;
    }
    // stopLocked() left the flag raised, so it must be lowered before the loop. It has to happen
    // before m_running is set: startLocked() holds m_runMutex until then, and a stop requested
    // right after it returns would otherwise be erased here.
    m_stopRequested = false;
    m_running = true;
    while (!m_stopRequested.load()) {
        if (ready) {
            try {
                readFrame();
            } catch (const std::exception& e) {
                log::error("UVC: frame dropped: {}", e.what());
            }
        }
        platform::clock().sleep_for(1ms);
    }
    // Reset before the engine can be destroyed below, so that the destructor's stop() takes the
    // ordinary path and not the one for callbacks.
    m_frameThreadId = std::thread::id();
    m_running = false;
    if (m_self) {
        // The channel was destroyed from a callback: nobody joins this thread, and the engine goes
        // with it.
        m_thread.detach();
        // Moving the pointer to a local destroys the engine at the closing brace, so no member may
        // be touched after it. The detach has to come earlier: with m_thread still joinable, the
        // destructor would try to join the very thread it runs on.
        std::unique_ptr<UVC_Private> self = std::move(m_self);
    }
}

void UVC_Private::readFrame() {
    const int device = m_deviceIndex;
    // Looks for the stop request on every round, so a device that delivers nothing delays a stop
    // by only about one poll of 500 µs.
    while (!m_stopRequested.load()) {
        if (m_capture->isFrameNew(device)) {
            break;
        }
        platform::clock().sleep_for(500us);
    }
    if (m_stopRequested.load()) {
        return;
    }
    // A negative size would turn into a huge unsigned byte count. As 0 it gives an empty buffer,
    // which the decoders reject.
    const int width = std::max(0, m_capture->width(device));
    const int height = std::max(0, m_capture->height(device));
    // Each frame is read once, into a buffer of its own that the decoded packet then shares.
    if (m_mode == UVC::STEREO) {
        const int stereoMode = m_stereoMode.load();
        // Three bytes for every two pixels: 640 × 800 gives 400 × 640 × 3 = 768000. The decoder
        // recognises the layout by this exact number.
        const std::size_t size = static_cast<std::size_t>(height / 2) * width * 3;
        const ByteBuffer frame = readPixels(device, size);
        decodeStereo(frame, static_cast<int64_t>(size), stereoMode);
    } else {
        std::cout << "h=" << height << '\n' << "w=" << width << std::endl;
        // Room for two bytes per pixel, more than any requested format delivers; the byte count
        // decoded is the frame's own.
        const std::size_t size = static_cast<std::size_t>(height) * width * 2;
        std::size_t delivered = 0;
        const ByteBuffer frame = readPixels(device, size, &delivered);
        // Passes on the delivered count and not the buffer size, because decodeRgbFrame knows
        // frames by their exact size: a 1920 × 1080 frame has 3110400 bytes in a buffer of
        // 4147200.
        decodeRgb(frame, static_cast<int64_t>(std::min(delivered, size)));
    }
}

ByteBuffer UVC_Private::readPixels(int device, std::size_t size, std::size_t* delivered) {
    ByteBuffer frame = makeByteBuffer(size);
    const std::size_t count = m_capture->getPixels(device, frame.get(), size);
    // Zeros, not stale bytes, after a frame shorter than the buffer (a Y8 frame of w × h bytes).
    if (count < size) {
        std::memset(frame.get() + count, 0, size - count);
    }
    if (delivered != nullptr) {
        *delivered = count;
    }
    return frame;
}

void UVC_Private::decodeStereo(const ByteBuffer& buffer, int64_t n, int stereoMode) {
    uvc::StereoFrameInput input;
    input.host_us = static_cast<uint64_t>(platform::clock().now_us());
    input.frame = buffer.get();
    input.owner = buffer;
    input.n = n;
    input.stereoMode = stereoMode;
    input.currentStereoMode = m_stereoMode.load();
    input.hasCallbacks = numSlots() > 0;
    // Handed over as a pointer because the first frame with images may set the channel's
    // resolution. That value then stays across restarts and is what init() reads next time.
    input.stereoResolution = &m_stereoResolution;
    std::shared_ptr<stereo> packet = uvc::decodeStereoFrame(input);
    if (packet) {
        const std::shared_ptr<StereoSignal> signal = m_stereoSignal;
        (*signal)(std::move(packet));
    }
}

void UVC_Private::decodeRgb(const ByteBuffer& buffer, int64_t n) {
    std::shared_ptr<rgb> record = uvc::decodeRgbFrame(buffer.get(), n, buffer);
    if (record && m_rgbSignal->num_slots() > 0) {
        const std::shared_ptr<RgbSignal> signal = m_rgbSignal;
        (*signal)(std::move(record));
    }
}

// Reads the block of a finished packet again, with the channel's present resolution. It writes
// into the packet, so no other thread may be using it.
void UVC_Private::parseDebugStructure(std::shared_ptr<stereo> packet) {
    if (packet) {
        uvc::readStereoBlock(*packet, m_stereoResolution.load());
    }
}

}  // namespace FqSlam
