// A scripted capture layer for the UVC channel: a device list with names and USB locations,
// set-up results per attempt, a frame queue per device, and a log of the calls that matter.
#pragma once

#include "tests/support/hang_guard.h"
#include "transport/platform/capture_layer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {

struct CaptureCall {
    enum Kind {
        ListDevices,
        SetVerbose,
        SetUseCallback,
        SetIdealFramerate,
        SetRequestedFormat,
        SetupDevice,
        GetPixels,
        StopDevice
    };
    Kind kind;
    int device = -1;
    int a = 0;  // SetIdealFramerate: fps; SetRequestedFormat: the format; SetupDevice: width; flags
    int b = 0;  // SetupDevice: height; GetPixels: the buffer size
    bool result = false;  // SetupDevice
};

// Thread-safe. isFrameNew hands out the device's queued frames in order, one per call, once the
// device is set up; on an empty queue it waits in real time for at most the idle wait (1 ms) and
// returns false, and a push ends the wait at once. width and height are those of the last frame
// handed out (before any, the set-up size); getPixels copies that frame. Every call is done with
// the fake once a query from another thread sees its effect (a channel's thread may still be
// deleting its engine after its last call).
class FakeCapture final : public FqSlam::platform::CaptureLayer {
public:
    using CaptureFormat = FqSlam::platform::CaptureFormat;
    using UsbLocation = FqSlam::platform::UsbLocation;

    // ---- the test's side --------------------------------------------------------------------
    // A device at the end of the list; its index.
    int addDevice(std::string name, std::optional<UsbLocation> where = std::nullopt);
    // The results of the next set-up attempts of that device, in order; afterwards they succeed.
    void scriptSetup(int device, std::vector<bool> results);
    void pushFrame(int device, std::vector<uint8_t> bytes, int width, int height);
    // Until every queued frame was handed out and the reader asked again, i.e. it has handled
    // them. False on time-out.
    bool waitFramesConsumed(int device, std::chrono::milliseconds timeout = kHangGuard);
    bool isOpen(int device) const;

    std::vector<CaptureCall> calls() const;
    int count(CaptureCall::Kind kind, int device = -1) const;  // device -1: any
    void clearCalls();

    // ---- CaptureLayer -----------------------------------------------------------------------
    int listDevices(bool silent) override;
    std::string deviceName(int device) override;
    void setUseCallback(bool useCallback) override;
    void setVerbose(bool verbose) override;
    void setIdealFramerate(int device, int framesPerSecond) override;
    void setRequestedFormat(int device, CaptureFormat format) override;
    bool setupDevice(int device, int width, int height) override;
    bool isFrameNew(int device) override;
    int width(int device) override;
    int height(int device) override;
    std::size_t getPixels(int device, uint8_t* buffer, std::size_t size) override;
    void stopDevice(int device) override;
    std::optional<UsbLocation> location(int device) override;

private:
    struct Frame {
        std::vector<uint8_t> bytes;
        int width = 0;
        int height = 0;
    };
    struct Device {
        std::string name;
        std::optional<UsbLocation> where;
        std::deque<bool> setupScript;
        bool open = false;
        int setupWidth = 0;
        int setupHeight = 0;
        std::deque<Frame> queue;
        std::optional<Frame> current;
        uint64_t pops = 0;
        uint64_t idleAfterPops = ~0ull;
    };

    Device* find(int device);
    const Device* find(int device) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Device> m_devices;
    std::vector<CaptureCall> m_calls;
};

// Installs a capture layer process-wide for the lifetime of the object; create it before any channel.
class ScopedCaptureLayer {
public:
    explicit ScopedCaptureLayer(FqSlam::platform::CaptureLayer& layer) { FqSlam::platform::setCaptureLayer(&layer); }
    ~ScopedCaptureLayer() { FqSlam::platform::setCaptureLayer(nullptr); }
    ScopedCaptureLayer(const ScopedCaptureLayer&) = delete;
    ScopedCaptureLayer& operator=(const ScopedCaptureLayer&) = delete;
};

}  // namespace wq::test
