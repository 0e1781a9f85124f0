// The production capture layer: V4L2 capture devices (/dev/video*) streamed through mmap buffers,
// and the sysfs walk from a video node to the USB device behind it.
#pragma once

#include "transport/platform/capture_layer.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FqSlam::platform {

// The (bus, port chain) of the USB device behind video node `node` (videoN): from
// <sysfsRoot>/class/video4linux/videoN/device up to the first folder holding `busnum` and
// `devpath` ("1.4.2" = port 2 of the hub on port 4 of the hub on root port 1). None when the node
// is not on USB or the files do not read.
std::optional<UsbLocation> videoNodeUsbLocation(const std::filesystem::path& sysfsRoot, int node);

class V4l2Capture final : public CaptureLayer {
public:
    explicit V4l2Capture(std::filesystem::path devRoot = "/dev", std::filesystem::path sysfsRoot = "/sys");
    ~V4l2Capture() override;
    V4l2Capture(const V4l2Capture&) = delete;
    V4l2Capture& operator=(const V4l2Capture&) = delete;

    // The videoN nodes whose device capabilities include video capture, in numeric order; the
    // name is the driver's card text.
    int listDevices(bool silent) override;
    std::string deviceName(int device) override;
    void setUseCallback(bool useCallback) override;
    void setVerbose(bool verbose) override;
    void setIdealFramerate(int device, int framesPerSecond) override;
    void setRequestedFormat(int device, CaptureFormat format) override;
    // S_FMT with the requested fourcc (only that fourcc is accepted; the driver's width and
    // height are kept), S_PARM for the frame rate, then mmap streaming.
    bool setupDevice(int device, int width, int height) override;
    // A non-blocking dequeue. The new frame stays in its mapped buffer (held from the driver until
    // the next new frame) and getPixels copies it, rows packed, straight into the caller's buffer.
    bool isFrameNew(int device) override;
    int width(int device) override;
    int height(int device) override;
    std::size_t getPixels(int device, uint8_t* buffer, std::size_t size) override;
    void stopDevice(int device) override;
    std::optional<UsbLocation> location(int device) override;

private:
    struct Node {
        int number = 0;  // N of /dev/videoN
        std::string card;
    };
    struct Mapping {
        void* start = nullptr;
        std::size_t length = 0;
    };
    struct Stream {
        int fd = -1;
        uint32_t fourcc = 0;
        int width = 0;
        int height = 0;
        uint32_t bytesPerLine = 0;
        std::vector<Mapping> buffers;
        int held = -1;               // mapped buffer holding the last frame, -1 none
        std::size_t heldBytes = 0;   // bytes the driver filled in it
        std::vector<uint8_t> frame;  // the last frame, rows packed, when a single buffer was granted
    };
    struct Request {
        CaptureFormat format = CaptureFormat::NV12;
        int framesPerSecond = 60;
    };

    const Node* node(int device) const;
    static std::size_t packedSize(const Stream& stream);
    // The frame's rows packed into out (at most size bytes), zeros where the driver wrote nothing.
    static void copyPacked(const Stream& stream, const uint8_t* source, std::size_t used, uint8_t* out,
                           std::size_t size);
    void requeueHeld(Stream& stream);
    void close(Stream& stream);

    std::filesystem::path m_devRoot;
    std::filesystem::path m_sysfsRoot;
    mutable std::mutex m_mutex;
    bool m_verbose = false;
    std::vector<Node> m_nodes;
    std::map<int, Request> m_requests;  // by device index
    std::map<int, Stream> m_streams;    // open devices, by device index
};

}  // namespace FqSlam::platform
