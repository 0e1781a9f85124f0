// The ToF camera stream of both sensor families: frames to `wq::DepthImage` records, the ToF
// calibration in flash per sensor resolution, the VSC and HID settings, point clouds, the move into
// the SLAM frame, and the RGB-D pairing worker that colours each depth frame.
#pragma once

#include <wq/callback_map.h>
#include <wq/color_image.h>
#include <wq/pose.h>
#include <wq/tof_camera.h>

#include "sdk/core/rate_limited_log.h"
#include "sdk/core/worker_thread.h"
#include "sdk/streams/vsc_subscription.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace FqSlam {
struct tof;
}

namespace wq {

class DeviceDriver;
class TimeServer;
class ColorCamera;

namespace detail {

// Bytes a frame of `kind` needs: w·h·2 for kinds 0 and 2, w·h·4 for kind 1, w·h·12 for kind 3;
// 0 (no requirement) for other kinds. Computed in 64 bits.
std::uint64_t tofFrameBytesNeeded(std::uint32_t kind, std::uint64_t width, std::uint64_t height);

// 16-bit IR pixels to 0..255 in 16-bit slots: ⌊255·((v − min)/(max − min))^(1/γ)⌋, 0 for a flat
// frame. `pixels` values are read as little-endian u16; the result is a new buffer of equal size.
std::shared_ptr<const std::uint8_t> formatIr(const std::uint8_t* pixels, std::size_t count, double gamma);

// The record of one ToF packet, or nothing when it is dropped (empty, too short for its kind, or
// IR while `irEnabled` is false; the first two log). `swapSize` exchanges width and height for
// kinds 1 and 2. The host time is `hostTime_us` × 1e-6. IR frames are formatted with `gamma`.
std::optional<DepthImage> depthImageFromPacket(const FqSlam::tof& packet, bool irEnabled, bool swapSize,
                                               double gamma, std::int64_t hostTime_us);

// The rays (x, y, 1) of every pixel of a model's image, row by row, traced once: a stream's model
// changes only with its calibration, so each frame only scales them. `traced` is 0 where the ray
// fails.
struct RayGrid {
    PolynomialDistortionCameraModel model;
    std::vector<std::array<float, 2>> xy;
    std::vector<std::uint8_t> traced;
};
std::shared_ptr<const RayGrid> makeRayGrid(const PolynomialDistortionCameraModel& model);

// Back-projection of every `step`-th pixel of every `step`-th row through `model`: (x·d, y·d, d)
// with (x, y, 1) the ray and d the pixel (u16 for type 0, float otherwise). Empty pointer, with
// `sizeLine` logged, when the image holds fewer bytes than its pixels need.
std::shared_ptr<PointCloud> backProject(const DepthImage& image, const PolynomialDistortionCameraModel& model,
                                        int step);
// The same through rays traced before (pixels outside the grid's model give no point).
std::shared_ptr<PointCloud> backProject(const DepthImage& image, const RayGrid& rays, int step);
// A type-3 image in metres of `in` (type 0, millimetres) at even rows and columns; the other points
// are 0. False, with the "111Wrong ToF size" line, when `in` is too short.
bool depthToCloudImage(DepthImage& out, const DepthImage& in, const PolynomialDistortionCameraModel& model);
// The points of a type-3 image, moved into the left-handed SLAM frame: with E the ToF extrinsic
// and T the world pose, points of z ≤ 6 become w = T·(E·p) stored as (w.x, −w.y, w.z); x and y are
// negated first when E's first rotation element is negative. Writes into `points` (w·h·3 floats).
void toLeftHandSlamFrame(float* points, std::size_t count, const Transform& extrinsic, const Transform& world);

// The colour image closest in time to `t_s`, closer than 1 s (of equal distances the older), or -1.
// `distance` gets the last distance computed.
int closestColorImage(const std::deque<ColorImage>& images, double t_s, double& distance);

// The ToF model for a depth image of width × height: a model of as many pixels, or on a Sony device
// a VGA model halved for QVGA (or a QVGA model doubled for VGA).
std::optional<PolynomialDistortionCameraModel> tofModelFor(const Calibration& calibration, std::uint64_t width,
                                                           std::uint64_t height, bool sony);

// One RGB-D image: each depth pixel with 0.2 < z < 5 m is lifted through `tofModel`, moved by
// L = tofPose · tofExtrinsic into the world and projected with `colorPose`, `colorExtrinsic` and
// `colorModel` into `rgb` (through `tofRays` when they were traced for `tofModel`); z is NaN for depth types other than 0 and 1 or a short buffer.
DepthColorImage pairDepthColor(const DepthImage& depth, const RgbImage& rgb,
                               const PolynomialDistortionCameraModel& tofModel, const Transform& tofExtrinsic,
                               const PolynomialDistortionCameraModel& colorModel, const Transform& colorExtrinsic,
                               const Transform& tofPose, const Transform& colorPose,
                               const RayGrid* tofRays = nullptr);

}  // namespace detail

// Frames are handled on the VSC publisher thread without any lock of the stream except the
// calibration mutex, taken briefly for a snapshot. The registration mutex makes "first callback →
// subscribe" and "last callback removed → unsubscribe" one step; delivery never takes it. Lock
// order: m_registrationMutex, then m_depthColorMutex, then m_calibrationMutex. The VSC function
// holds the stream weakly and the destructor ends the subscription. Hold the stream by shared_ptr.
class TofCameraImpl : public TofCamera, public CameraEx, public std::enable_shared_from_this<TofCameraImpl> {
public:
    class DepthColorImageThread;

    explicit TofCameraImpl(std::shared_ptr<DeviceDriver> driver);
    ~TofCameraImpl() override;

    // Stream
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const DepthImage&)> callback) override;
    // True only when the last callback left and the VSC subscription was ended.
    bool unregisterCallback(int id) override;

    // Camera. calibration() and calibrationEx() return members a later call may replace: copy the
    // result, or use calibrationSnapshot().
    const std::vector<Calibration>& calibration() const override;
    bool setFramerate(float framerate) override;
    bool setExposure(int aecMode, int exposureGain, float exposureTimeMs) override;
    const std::vector<CalibrationEx>& calibrationEx() const override;
    // A copy of what calibrationEx() returns.
    std::vector<CalibrationEx> calibrationSnapshot() const;

    // TofCamera
    int registerColorDepthImageCallback(std::function<void(const DepthColorImage&)> callback) override;
    // Removes one RGB-D callback; the worker stops only when none is left.
    bool unregisterColorDepthImageCallback(int id) override;
    std::shared_ptr<PointCloud> depthImageToPointCloud(const DepthImage& image) const override;
    std::shared_ptr<PointCloud> formatPmdCloudToPointCloudStruct(const DepthImage& image) const override;
    bool setStreamMode(StreamMode mode) override;
    bool setDistanceMode(DistanceMode mode) override;
    Resolution getResolution() override;
    // 0 for vendor 0, 1 for any other answer (a failed query included).
    Manufacturer getManufacturer() override;
    bool setLibWorkMode(SonyTofLibMode mode) override;
    bool enableTofIr(bool enable) override;
    [[noreturn]] bool setMode(int mode) override;
    bool setSonyTofSetting(SonyTofLibMode libMode, Resolution resolution, Framerate framerate) override;
    void setTofIrGamma(double gamma) override;
    void setFilterFile(std::string path) override;

    bool getEnableir() const;
    // 0 before a Sony setting succeeded.
    Framerate getFramerate() const;
    int getSonytoflibMode() const;
    bool getStarted() const;

    // Reads the Sony raw calibration blob (once; a failed read keeps nothing).
    bool readSonyTofRawCalibration();
    bool getSonyIntrinsic(PolynomialDistortionCameraModel& model);
    // Installs the calibration in memory, with the per-resolution list built from its first entry
    // as a flash read builds it.
    void setCalibration(const std::vector<CalibrationEx>& calibrations);
    // Writes it to the device; an empty list is refused.
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations);

    std::shared_ptr<PointCloud> depthImageToFullPointCloud(const DepthImage& image) const;
    bool depthImageToPointCloud(DepthImage& out, const DepthImage& in) const;

    // The frame handler of the VSC subscription.
    void onPacket(const FqSlam::tof& packet);

private:
    void readCalibration() const;
    // The model for an image of `pixels`, or nothing (one error line) without a calibration.
    std::optional<PolynomialDistortionCameraModel> modelForPixels(std::uint64_t pixels) const;
    void convertCloudToLeftHandSlamCoordinate(DepthImage& image) const;
    // The rays of `model`, traced again only when the model changed.
    std::shared_ptr<const detail::RayGrid> raysOf(const PolynomialDistortionCameraModel& model) const;
    void endPoseSubscription();
    bool sonyIqOnlyRefuses(int libMode) const;
    bool sendSonySetting(std::uint8_t libMode, std::uint8_t resolution, std::uint8_t framerate);

    std::shared_ptr<TimeServer> m_timeServer;
    std::shared_ptr<DeviceDriver> m_driver;
    CallbackMap<const DepthImage&> m_callbacks;

    std::mutex m_registrationMutex;  // guards m_subscription
    detail::VscSubscription m_subscription;

    // Guards the four calibration lists and the raw blob.
    mutable std::mutex m_calibrationMutex;
    static std::vector<CalibrationEx> resolutionCalibrations(const CalibrationEx& entry, bool sony);

    mutable std::vector<CalibrationEx> m_calibrations;
    mutable std::vector<Calibration> m_calibrationCache;
    mutable std::vector<CalibrationEx> m_resolutionCalibrations;
    mutable std::vector<CalibrationEx> m_currentCalibration;
    std::vector<std::uint8_t> m_sonyRawCalibration;
    std::atomic<bool> m_sonyTofInitialised{false};

    std::mutex m_poseMutex;  // guards m_slamPose and m_poseCallbackId
    Pose m_slamPose;
    int m_poseCallbackId = -1;

    std::atomic<std::int32_t> m_streamMode{0};
    std::atomic<std::int32_t> m_sonytoflibMode{-1};
    std::atomic<std::int32_t> m_resolution{-1};
    std::atomic<std::int32_t> m_framerate{0};
    mutable std::atomic<std::int32_t> m_manufacturer{-1};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_enableIr{false};
    std::atomic<double> m_irGamma{2.8};

    std::mutex m_depthColorMutex;  // guards m_depthColorThread
    std::unique_ptr<DepthColorImageThread> m_depthColorThread;

    mutable std::mutex m_rayMutex;  // guards m_rays; taken alone
    mutable std::shared_ptr<const detail::RayGrid> m_rays;
    mutable detail::RateLimitedLog m_errors;
    static constexpr std::int32_t m_qvgaPixels = 76800;
    static constexpr std::int32_t m_vgaPixels = 307200;
};

// Pairs each depth frame with the colour frame nearest in time, on its own thread. Lock order:
// the worker's own mutex (around process), then m_colorMutex, then m_depthMutex.
class TofCameraImpl::DepthColorImageThread : public WorkerThread {
public:
    DepthColorImageThread(TofCameraImpl* owner, std::shared_ptr<ColorCamera> colorCamera,
                          const Calibration& colorCalibration, const Calibration& tofCalibration);
    ~DepthColorImageThread() override;

    void addDepthImage(const DepthImage& image);
    void addColorImage(const ColorImage& image);
    void updateCalib(const Calibration& colorCalibration, const Calibration& tofCalibration);

    int registerCallback(std::function<void(const DepthColorImage&)> callback);
    bool unregisterCallback(int id);
    bool hasCallbacks() const { return m_callbacks.hasRegistered(); }

protected:
    void process() override;
    bool wakeUpCondition() override;

private:
    // What the stream callbacks reach the worker through: the destructor clears `worker` under
    // `mutex`, so that no callback still running on another thread can enter a destroyed worker.
    struct Gate {
        std::mutex mutex;
        DepthColorImageThread* worker = nullptr;
    };

    void pair();

    std::shared_ptr<DepthImage> m_depthImage;
    std::mutex m_depthMutex;
    std::deque<ColorImage> m_colorImages;  // the three latest
    std::mutex m_colorMutex;
    std::mutex m_calibrationMutex;  // guards the two calibrations; taken alone
    Calibration m_colorCalibration;
    Calibration m_tofCalibration;
    TofCameraImpl* m_tof;
    std::weak_ptr<ColorCamera> m_colorCamera;
    int m_depthCallbackId = -1;
    int m_colorCallbackId = -1;
    CallbackMap<const DepthColorImage&> m_callbacks;
    std::shared_ptr<Gate> m_gate;
    // Resolutions whose missing calibration was logged (width << 32 | height), ToF and colour.
    std::shared_ptr<const detail::RayGrid> m_tofRays;  // of the last ToF model; worker thread only
    std::uint64_t m_loggedTofResolution = 0;
    std::uint64_t m_loggedColorResolution = 0;
    detail::RateLimitedLog m_warnings;
};

}  // namespace wq
