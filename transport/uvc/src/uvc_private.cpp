#include "transport/uvc/src/uvc_private.h"

#include "transport/hid/include/hid.h"
#include "transport/platform/clock.h"
#include "transport/platform/thread_name.h"
#include "transport/platform/usb_backend.h"
#include "transport/uvc/src/stereo_frame.h"
#include "transport/uvc/src/uvc_log.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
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

UVC_Private::UVC_Private() : m_capture(&platform::captureLayer()) {}

UVC_Private::~UVC_Private() { stop(); }

void UVC_Private::attach(std::shared_ptr<HID> hid) {
    stop();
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
        start();
    }
}

void UVC_Private::detach() { stop(); }

bool UVC_Private::refuseOnFrameThread(const char* operation) const {
    if (!onFrameThread()) {
        return false;
    }
    log::error("UVC::{} called from a UVC callback: ignored (it would stop the frame thread it runs on)", operation);
    return true;
}

template <typename T>
void UVC_Private::changeSetting(T& field, T value) {
    if (field == value) {
        return;
    }
    const bool wasRunning = running();
    stop();
    field = value;
    if (wasRunning) {
        start();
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
    if (refuseOnFrameThread("setStereoResolutionMode") || m_stereoResolution.load() == resolution) {
        return;
    }
    const bool wasRunning = running();
    stop();
    m_stereoResolution = resolution;
    if (wasRunning) {
        start();
    }
}

void UVC_Private::setStereoMode(UVC::StereoMode mode) {
    if (refuseOnFrameThread("setStereoMode")) {
        return;
    }
    const bool wasRunning = running();
    stop();
    m_stereoMode = mode;
    if (m_hid) {
        m_hid->setUvcMode(mode == UVC::IMAGES ? 1 : 3);
    }
    if (wasRunning && mode != UVC::NONE) {
        start();
    }
}

namespace {

template <typename Signal, typename Callback>
int connect(Signal& signal, std::map<int, boost::signals2::connection>& connections, int& lastId,
            Callback callback) {
    const int id = ++lastId;
    connections[id] = signal.connect(std::move(callback));
    return id;
}

bool disconnect(std::map<int, boost::signals2::connection>& connections, int id) {
    const auto found = connections.find(id);
    if (found == connections.end()) {
        return false;
    }
    found->second.disconnect();
    connections.erase(found);
    return true;
}

}  // namespace

int UVC_Private::registerStereoCallback(UVC::StereoCallback callback) {
    const int id = connect(*m_stereoSignal, m_stereoConnections, m_lastStereoId, std::move(callback));
    startIfIdle();
    return id;
}

int UVC_Private::registerRgbCallback(UVC::RgbCallback callback) {
    const int id = connect(*m_rgbSignal, m_rgbConnections, m_lastRgbId, std::move(callback));
    startIfIdle();
    return id;
}

// Also when colour callbacks remain: the number of stereo callbacks decides.
bool UVC_Private::unregisterStereoCallback(int id) {
    if (!disconnect(m_stereoConnections, id)) {
        return false;
    }
    stopWithoutStereoCallbacks();
    return true;
}

bool UVC_Private::unregisterRgbCallback(int id) {
    if (!disconnect(m_rgbConnections, id)) {
        return false;
    }
    stopWithoutStereoCallbacks();
    return true;
}

void UVC_Private::startIfIdle() {
    if (!running() && !onFrameThread()) {
        start();
    }
}

void UVC_Private::stopWithoutStereoCallbacks() {
    if (numSlots() == 0) {
        stop();
    }
}

bool UVC_Private::onFrameThread() const { return m_frameThreadId.load() == std::this_thread::get_id(); }

void UVC_Private::start() {
    if (refuseOnFrameThread("start")) {
        return;
    }
    stop();
    m_thread = std::thread(&UVC_Private::run, this);
    while (!m_running.load()) {
        platform::clock().sleep_for(1ms);
    }
}

void UVC_Private::stop() {
    std::cout << "UVC_Private::stop() " << std::endl;
    m_stopRequested = true;
    // From a callback the thread cannot join itself: it ends at its next check, and the next start
    // or stop on another thread, or the destructor, joins it. It reads no frame after this, so its
    // capture device can be stopped at once.
    if (!onFrameThread() && m_thread.joinable()) {
        m_thread.join();
    }
    if (m_deviceIndex >= 0) {
        m_capture->stopDevice(m_deviceIndex);
    }
}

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

void UVC_Private::releaseOnFrameThreadExit(std::unique_ptr<UVC_Private> self) { m_self = std::move(self); }

bool UVC_Private::init() {
    m_capture->setVerbose(false);
    const int count = m_capture->listDevices(true);
    std::vector<int> candidates;
    for (int i = 0; i < count; ++i) {
        const std::string name = m_capture->deviceName(i);
        std::cout << i << "-" << name << std::endl;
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
        if (where && ours && *where == *ours && device < 0) {
            device = candidate;
        }
    }
    if (!anyLocation && !candidates.empty()) {
        device = candidates.front();
    }
    if (device < 0) {
        return false;
    }
    std::cout << kInitTag << " Find device, i is " << device << std::endl;
    m_capture->setUseCallback(true);

    int width = 640;
    int height = 800;
    platform::CaptureFormat format = platform::CaptureFormat::NV12;
    if (m_mode == UVC::STEREO) {
        const UVC::StereoMode stereoMode = m_stereoMode.load();
        std::cout << "m_stereoMode:" << stereoMode << std::endl;
        format = stereoMode == UVC::DATA ? platform::CaptureFormat::Y8 : platform::CaptureFormat::NV12;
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
        ready = init();
    } catch (const std::exception& e) {
        log::error("UVC: opening the capture device failed: {}", e.what());
    }
    if (!ready) {
        std::cerr << "Failed to init UVC device" << std::endl;
    }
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
    m_frameThreadId = std::thread::id();
    m_running = false;
    if (m_self) {
        // The channel was destroyed from a callback: nobody joins this thread, and the engine goes
        // with it.
        m_thread.detach();
        std::unique_ptr<UVC_Private> self = std::move(m_self);
    }
}

void UVC_Private::readFrame() {
    const int device = m_deviceIndex;
    while (!m_stopRequested.load()) {
        if (m_capture->isFrameNew(device)) {
            break;
        }
        platform::clock().sleep_for(500us);
    }
    if (m_stopRequested.load()) {
        return;
    }
    const int width = std::max(0, m_capture->width(device));
    const int height = std::max(0, m_capture->height(device));
    if (m_mode == UVC::STEREO) {
        const int stereoMode = m_stereoMode.load();
        // Zero-filled: a Y8 frame of w × h bytes leaves zeros, not stale bytes, in the rest.
        const std::size_t size = static_cast<std::size_t>(height / 2) * width * 3;
        std::vector<uint8_t> buffer(size);
        m_capture->getPixels(device, buffer.data(), size);
        decodeStereo(buffer.data(), static_cast<int64_t>(size), stereoMode);
    } else {
        std::cout << "h=" << height << '\n' << "w=" << width << std::endl;
        // Room for two bytes per pixel, more than any requested format delivers; the byte count
        // decoded is the frame's own.
        const std::size_t size = static_cast<std::size_t>(height) * width * 2;
        std::vector<uint8_t> buffer(size);
        const std::size_t delivered = m_capture->getPixels(device, buffer.data(), size);
        decodeRgb(buffer.data(), static_cast<int64_t>(std::min(delivered, size)));
    }
}

void UVC_Private::decodeStereo(const uint8_t* buffer, int64_t n, int stereoMode) {
    uvc::StereoFrameInput input;
    input.host_us = static_cast<uint64_t>(platform::clock().now_us());
    input.frame = buffer;
    input.n = n;
    input.stereoMode = stereoMode;
    input.currentStereoMode = m_stereoMode.load();
    input.hasCallbacks = numSlots() > 0;
    input.stereoResolution = &m_stereoResolution;
    std::shared_ptr<stereo> packet = uvc::decodeStereoFrame(input);
    if (packet) {
        const std::shared_ptr<StereoSignal> signal = m_stereoSignal;
        (*signal)(std::move(packet));
    }
}

void UVC_Private::decodeRgb(const uint8_t* buffer, int64_t n) {
    std::shared_ptr<rgb> record = uvc::decodeRgbFrame(buffer, n);
    if (record && m_rgbSignal->num_slots() > 0) {
        const std::shared_ptr<RgbSignal> signal = m_rgbSignal;
        (*signal)(std::move(record));
    }
}

void UVC_Private::parseDebugStructure(std::shared_ptr<stereo> packet) {
    if (packet) {
        uvc::readStereoBlock(*packet, m_stereoResolution.load());
    }
}

}  // namespace FqSlam
