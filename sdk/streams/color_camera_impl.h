// The colour camera stream of one or two colour cameras: frames from the VSC channel to
// `wq::ColorImage` records, the camera controls, the focus mode, and the colour calibration in the
// device's flash.
#pragma once

#include <wq/callback_map.h>
#include <wq/color_camera.h>

#include "sdk/core/rate_limited_log.h"
#include "sdk/streams/vsc_subscription.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FqSlam {
struct rgb;
}

namespace wq {

class DeviceDriver;
class TimeServer;

namespace detail {

// Bytes a frame of this codec and size needs: w·h·2 for YUYV, w·h + 2·(w/2)·(h/2) for YUV 4:2:0;
// 0 (no requirement) for JPEG and unknown codecs.
std::uint64_t colorFrameBytesNeeded(std::int32_t codec, std::uint64_t width, std::uint64_t height);

// The record of one colour packet, or nothing for a packet that is dropped: empty, of width or
// height 0, or shorter than its codec needs (the last logs "Colour frame {}x{} codec {} has {}
// bytes" at error level when `errors` lets it). The host time stays +∞ while the time server has
// no alignment for the device.
std::optional<ColorImage> colorImageFromPacket(const FqSlam::rgb& packet, TimeServer* timeServer,
                                               const std::string& serial, RateLimitedLog& errors);

}  // namespace detail

// Frames are converted on the VSC publisher thread without any lock of the stream except the
// calibration mutex, held briefly to follow the frame size with the camera model. Each camera's
// registration mutex makes "first callback → subscribe" and "last callback removed → unsubscribe"
// one step; delivery never takes it. The VSC functions hold the stream weakly and the destructor
// ends both subscriptions. Hold the stream by shared_ptr.
class ColorCameraImpl : public ColorCameraEx, public CameraEx {
public:
    explicit ColorCameraImpl(std::shared_ptr<DeviceDriver> driver);
    ~ColorCameraImpl() override;

    // Stream
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const ColorImage&)> callback) override;
    // False for an identifier not held; while others remain, the removal's result; after the
    // last, the VSC channel's.
    bool unregisterCallback(int id) override;

    // ColorCamera
    bool setCompensation(int compensation) override;
    bool setAwb(int awb) override;
    bool setResolution(const Resolution& resolution) override;
    bool isSupportAFRGB() override;
    bool setRGBMode(const Mode& mode) override;
    bool setRGBFocalDistance(std::uint8_t distance) override;
    bool startCameras(int camera) override;
    bool stopCameras(int camera) override;
    bool setCamsResolution(const Resolution& resolution, int camera) override;
    bool setCamsFramerate(float framerate, int camera) override;
    int registerCam2Callback(std::function<void(const ColorImage&)> callback) override;
    bool unregisterCam2Callback(int id) override;

    // Camera. calibration() and calibrationEx() return members that a later call may replace: copy
    // the result, or use calibrationSnapshot().
    const std::vector<Calibration>& calibration() const override;
    bool setFramerate(float framerate) override;
    bool setExposure(int aecMode, int exposureGain, float exposureTimeMs) override;
    using ColorCamera::setResolution;

    // CameraEx
    const std::vector<CalibrationEx>& calibrationEx() const override;
    std::shared_ptr<CameraModel> cameraModel() const override;

    // A copy of the calibration list, read from the device first when none is held.
    std::vector<CalibrationEx> calibrationSnapshot() const;
    // Reads the calibration from flash (5 tries); on success it replaces the list held.
    void readCalibration() const;
    // Replaces the calibration list.
    void setCalibration(const std::vector<CalibrationEx>& calibrations);
    // Writes the colour calibration to the device's flash and verifies it; the list held stays.
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations);
    // Running flags 0..3: the colour video is stopped only when none is left set.
    void setRunning(int flag);
    bool unSetRunning(int flag, std::uint8_t camera);

private:
    // One colour camera's callbacks and VSC subscription.
    struct CameraStream {
        CallbackMap<const ColorImage&> callbacks;
        std::mutex registrationMutex;  // guards subscription
        detail::VscSubscription subscription;
        detail::RateLimitedLog errors;
    };

    int registerOn(int camera, std::function<void(const ColorImage&)> callback);
    bool unregisterOn(int camera, int id);
    void onPacket(int camera, const FqSlam::rgb& packet);
    void followFrameSize(std::size_t width, std::size_t height);
    bool secondCameraSupported() const;
    bool stopWhenIdle(std::uint8_t clearedFlags, std::uint8_t camera);
    bool sendCommand(std::uint8_t command, std::uint8_t value);
    void loadLocked() const;
    void readCalibrationLocked() const;

    std::shared_ptr<TimeServer> m_timeServer;
    std::shared_ptr<DeviceDriver> m_driver;
    std::string m_serialNumber;

    // Guards the calibration list, the cache calibration() returns and the current model.
    mutable std::mutex m_calibrationMutex;
    mutable std::vector<Calibration> m_calibrationCache;
    mutable std::vector<CalibrationEx> m_calibrations;
    std::shared_ptr<CameraModel> m_currentCameraModel;

    CameraStream m_cameras[2];
    std::atomic<std::uint8_t> m_runningFlags{0};
    std::atomic<int> m_rgbMode{2};
};

}  // namespace wq
