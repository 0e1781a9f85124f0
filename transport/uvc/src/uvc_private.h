// The engine of the UVC channel: the borrowed USB binding, the capture device, the frame thread and
// its decoding, the callback signals and the settings.
#pragma once

#include "transport/common/include/byte_buffer.h"
#include "transport/platform/capture_layer.h"
#include "transport/uvc/include/uvc.h"

#include <boost/signals2/signal.hpp>

#include "transport/common/include/callback_gate.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct libusb_device;

namespace FqSlam {

class UVC_Private {
public:
    UVC_Private();
    virtual ~UVC_Private();
    UVC_Private(const UVC_Private&) = delete;
    UVC_Private& operator=(const UVC_Private&) = delete;

    // Stops the thread, binds `hid`'s context, handle and device (throws on a missing one, leaving
    // the channel unbound) and restarts the thread when stereo callbacks exist.
    void attach(std::shared_ptr<HID> hid);
    void detach();

    libusb_context* context() const { return m_context; }
    libusb_device_handle* handle() const { return m_handle; }
    std::shared_ptr<HID> hid() const { return m_hid; }

    UVC::Mode mode() const { return m_mode; }
    void setMode(UVC::Mode mode);
    UVC::RgbResolution rgbResolution() const { return m_rgbResolution; }
    void setRgbResolution(UVC::RgbResolution resolution);
    UVC::StereoMode stereoMode() const { return m_stereoMode.load(); }
    void setStereoMode(UVC::StereoMode mode);
    void setStereoResolutionMode(ResolutionMode resolution);
    ResolutionMode stereoResolution() const { return static_cast<ResolutionMode>(m_stereoResolution.load()); }

    // Safe from any thread, the frame thread included. A registration starts the thread when it
    // is idle, and an unregistration that leaves no stereo callback stops it; when another thread
    // is starting or stopping it at that moment, that thread does so before it lets go.
    int registerStereoCallback(UVC::StereoCallback callback);
    bool unregisterStereoCallback(int id);
    int registerRgbCallback(UVC::RgbCallback callback);
    bool unregisterRgbCallback(int id);
    std::size_t numSlots() const { return m_stereoSignal->num_slots(); }

    // Stops the thread first. Not on the frame thread.
    void start();
    // Prints the stop line, asks the thread to end and joins it (on the frame thread: only asks),
    // then stops the capture device.
    void stop();
    bool waitForStarted(int64_t timeout_us) const;
    bool running() const { return m_running.load(); }
    bool onFrameThread() const;
    // Destroyed from one of its own callbacks: the frame thread deletes the engine when it ends.
    void releaseOnFrameThreadExit(std::unique_ptr<UVC_Private> self);

    // Opens the capture device of this channel's USB device; false when none can be opened.
    bool init();
    // Reads the packet's data block into it, with this channel's resolution for the coordinate test.
    void parseDebugStructure(std::shared_ptr<stereo> packet);

private:
    using StereoSignal = boost::signals2::signal<void(std::shared_ptr<const stereo>)>;
    using RgbSignal = boost::signals2::signal<void(std::shared_ptr<const rgb>)>;
    class RunLock;

    // After a (un)registration: whether the thread should run, then bringing it there.
    void callbacksChanged(bool wantRunning);
    void followCallbacks();
    void startLocked();
    void stopLocked();
    void stopOnFrameThread();
    void run();
    void readFrame();
    // A new buffer of `size` bytes holding the frame (zeros after its delivered byte count, which
    // `delivered` receives when given).
    ByteBuffer readPixels(int device, std::size_t size, std::size_t* delivered = nullptr);
    void decodeStereo(const ByteBuffer& buffer, int64_t n, int stereoMode);
    void decodeRgb(const ByteBuffer& buffer, int64_t n);
    // Logs and returns true on the frame thread, where the calling operation must change nothing.
    bool refuseOnFrameThread(const char* operation) const;
    template <typename T>
    void changeSetting(T& field, T value);

    std::shared_ptr<HID> m_hid;
    libusb_context* m_context = nullptr;
    libusb_device* m_device = nullptr;
    libusb_device_handle* m_handle = nullptr;
    platform::CaptureLayer* m_capture;
    int m_deviceIndex = -1;  // the capture device opened by init, -1 before
    std::thread m_thread;
    std::atomic<std::thread::id> m_frameThreadId{};
    std::atomic<bool> m_stopRequested{true};
    std::atomic<bool> m_running{false};
    UVC::RgbResolution m_rgbResolution{};
    UVC::Mode m_mode = UVC::STEREO;
    std::atomic<UVC::StereoMode> m_stereoMode{UVC::IMAGES_AND_DATA};
    // Held by shared pointer so that a delivery in progress outlives an engine destroyed from a callback.
    std::shared_ptr<StereoSignal> m_stereoSignal = std::make_shared<StereoSignal>();
    std::shared_ptr<RgbSignal> m_rgbSignal = std::make_shared<RgbSignal>();
    // Starting and stopping the thread, and the settings that restart it. Held while the frame
    // thread is joined, so the frame thread never waits for it.
    std::mutex m_runMutex;
    // Counts (un)registrations; with m_wantRunning, what a thread that found m_runMutex taken
    // leaves to its holder.
    std::atomic<uint64_t> m_callbackChanges{0};
    std::atomic<bool> m_wantRunning{false};
    std::mutex m_connectionsMutex;  // the two maps and their last ids; never held while waiting
    std::map<int, wq::GatedConnection> m_stereoConnections;
    std::map<int, wq::GatedConnection> m_rgbConnections;
    int m_lastStereoId = 0;
    int m_lastRgbId = 0;
    std::atomic<int32_t> m_stereoResolution{0};
    std::unique_ptr<UVC_Private> m_self;  // set by releaseOnFrameThreadExit
};

}  // namespace FqSlam
