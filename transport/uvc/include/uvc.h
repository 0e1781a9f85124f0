// `FqSlam::UVC`: the video channel of one tracking device: a frame thread that reads the device's
// stereo (or colour) video, cuts it into camera images with their keypoint block, and calls back.
#pragma once

#include "transport/common/include/stereo.h"
#include "transport/common/include/stream_records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct libusb_context;
struct libusb_device_handle;

namespace spdlog {
class logger;
}

namespace FqSlam {

class HID;
class UVC_Private;

// The channel is bound to the USB device of a shared HID channel: it borrows its libusb context and
// handle and tells the device what to stream through it. Video is read through the process-wide
// capture layer (transport/platform/capture_layer.h) from the capture device of that USB device.
//
// The frame thread "wq_sdk_uvc" runs while a stereo callback is registered; it runs every callback
// of the channel, one frame after the other. Registration may come from any thread, the frame
// thread included, and never waits for a frame thread being stopped: the thread stopping it starts
// it again when a callback registered meanwhile. Setters, attach and detach, which restart the
// thread, run one at a time. From inside a callback, registering, unregistering (the last stereo
// callback included) and destroying the channel are allowed; setters, attachUsb and detachUsb log
// an error and change nothing there.
class UVC {
public:
    enum Mode : int32_t { STEREO = 0, RGB = 1 };
    enum RgbResolution : int32_t {};
    // What the device puts into a stereo frame; 2 to 5 all mean images followed by the data block.
    enum StereoMode : int32_t { NONE = 0, IMAGES = 1, IMAGES_AND_DATA = 3, DATA = 6 };

    using StereoCallback = std::function<void(std::shared_ptr<const stereo>)>;
    using RgbCallback = std::function<void(std::shared_ptr<const rgb>)>;

    // Throws std::runtime_error "Invalid libusb context", "Invalid libusb handle" or "Failed to get
    // device" when the HID channel lacks one of them.
    explicit UVC(std::shared_ptr<HID> hid);
    virtual ~UVC();
    UVC(const UVC&) = delete;
    UVC& operator=(const UVC&) = delete;

    // After a replug: stops the frame thread, binds the new HID channel (same checks and errors as
    // the constructor; on error the thread stays stopped) and restarts the thread when stereo
    // callbacks exist.
    void attachUsb(std::shared_ptr<HID> hid);
    // Stops the frame thread; settings and callbacks stay.
    void detachUsb();

    libusb_context* getContext() const;
    libusb_device_handle* getHandle() const;
    std::shared_ptr<HID> hid() const;
    std::shared_ptr<spdlog::logger> getLogger() const;

    Mode mode() const;
    void setMode(const Mode& mode);
    RgbResolution rgbResolution() const;
    void setRgbResolution(const RgbResolution& resolution);
    StereoMode stereoMode() const;
    // Sends UVC mode 1 to the device for IMAGES, 3 for every other mode; restarts a running frame
    // thread unless the mode is NONE.
    void setStereoMode(StereoMode mode);
    void setStereoResolutionMode(ResolutionMode resolution);
    // The pixel count of one image that stereo frames are decoded for (RESOLUTION_NONE: unset).
    ResolutionMode stereoResolutionMode() const;

    // Ids count from 1 per kind. The first registration of either kind starts the frame thread;
    // unregistering the last stereo callback stops it, even while colour callbacks remain.
    int registerStereoCallback(StereoCallback callback);
    bool unregisterStereoCallback(int id);
    int registerRgbCallback(RgbCallback callback);
    bool unregisterRgbCallback(int id);

    // Until the frame thread runs; with a positive `timeout_us`, false once that many µs passed.
    bool waitForStarted(int64_t timeout_us = 0) const;

    static std::string version();

protected:
    // Sets stereo mode DATA.
    void init();
    // Starts the frame thread when stereo callbacks exist.
    void restore();

private:
    std::unique_ptr<UVC_Private> m_p;
};

}  // namespace FqSlam
