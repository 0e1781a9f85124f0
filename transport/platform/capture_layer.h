// The seam between the UVC transport and the platform's video capture: one virtual per operation
// the channel needs of a capture layer, plus where a capture device sits on the USB bus.
#pragma once

#include "transport/platform/hid_backend.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace FqSlam::platform {

// The pixel formats a channel asks for: NV12 (4:2:0, w × h × 3 / 2 bytes), Y8 (grey, w × h) and
// Y41P (packed 4:1:1, w × h × 3 / 2).
enum class CaptureFormat { NV12, Y8, Y41P };

// Devices are addressed by their index in the last listDevices(). The production layer (V4L2,
// built into fqslam-uvc-sdk) is thread-safe; several channels use it at once, each on its own
// device.
class CaptureLayer {
public:
    virtual ~CaptureLayer();

    // Lists the capture devices again; their count. `silent`: print nothing.
    virtual int listDevices(bool silent) = 0;
    // Name of a listed device, empty for an index outside the list.
    virtual std::string deviceName(int device) = 0;
    // Frames are grabbed into the layer's own buffer as they arrive.
    virtual void setUseCallback(bool useCallback) = 0;
    virtual void setVerbose(bool verbose) = 0;

    // Requests for the next setupDevice of that device.
    virtual void setIdealFramerate(int device, int framesPerSecond) = 0;
    virtual void setRequestedFormat(int device, CaptureFormat format) = 0;
    // Opens the device in that size and starts streaming; true on success.
    virtual bool setupDevice(int device, int width, int height) = 0;
    // True once per newly grabbed frame; never blocks.
    virtual bool isFrameNew(int device) = 0;
    // The size actually opened.
    virtual int width(int device) = 0;
    virtual int height(int device) = 0;
    // Copies the last frame (raw, no colour swap, no flip) into `buffer`, at most `size` bytes;
    // returns the byte count of the delivered frame, which may exceed `size`.
    virtual std::size_t getPixels(int device, uint8_t* buffer, std::size_t size) = 0;
    virtual void stopDevice(int device) = 0;

    // The USB device behind a capture device, or none when the platform cannot tell.
    virtual std::optional<UsbLocation> location(int device) = 0;
};

// The layer every UVC channel uses; V4L2 unless a test installed another one. Channels pick it up
// when they are created, so install a layer before creating any channel.
CaptureLayer& captureLayer();

// Installs `layer` process-wide (nullptr restores V4L2). The caller keeps it alive while in use.
void setCaptureLayer(CaptureLayer* layer);

}  // namespace FqSlam::platform
