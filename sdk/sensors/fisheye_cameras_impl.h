// The fisheye camera stream: stereo or four-camera images with their keypoints, the fisheye
// calibration (device flash or the calibration file), the per-resolution calibrations, the
// resolution switch, auto exposure, and externally pushed stereo data.
#pragma once

#include <wq/callback_map.h>
#include <wq/device.h>
#include <wq/fisheye_cameras.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace FqSlam {
struct stereo;
class UVC;
class VSC;
}  // namespace FqSlam

namespace wq {

class DeviceDriver;
class TimeServer;

// Lock order: m_registrationMutex, then m_calibrationMutex, then the device object's HID mutex,
// then the HID channel's exchange lock. The calibration lock is held through the first load's
// device reads, so concurrent callers wait for that load and then see its result.
//
// Streams: each callback kind has its own transport registration, made with the kind's first
// callback and ended with its last. m_registrationMutex makes each such decision, the
// registration it makes and the stream content it asks of the device one step; delivery never
// takes it. Whatever may wait for a delivery thread runs after the lock is released, because
// that thread's callbacks may be registering: removing a registration from its channel (marked
// inactive under the lock, so a frame reaches each callback once even while a kind is connected
// again) and sending the content to the device (a UVC mode change restarts the frame thread).
// The content is sent under m_modeMutex, newest wish last; on a delivery thread it is left to
// the thread sending at that moment, or on UVC to the next change from another thread. Transport
// functions hold the object weakly and the destructor ends every registration. Hold the object
// by shared_ptr.
class FisheyeCamerasImpl : public FisheyeCamerasEx {
public:
    explicit FisheyeCamerasImpl(std::shared_ptr<DeviceDriver> driver);
    ~FisheyeCamerasImpl() override;

    bool start() override;
    bool stop() override;
    // −1 (callback not kept) when a transport is needed and the device has no fisheye channel.
    int registerCallback(std::function<void(const FisheyeImages&)> callback) override;
    // False also when the callback was removed but others of its kind remain.
    bool unregisterCallback(int id) override;

    // FisheyeCameras
    int registerAntiDistortionCallback(std::function<void(const FisheyeImages&)> callback) override;
    bool unregisterAntiDistortionCallback(int id) override;
    bool checkAntiDistortionSupport() override;

    // FisheyeCamerasEx streams
    int registerKeyPointsCallback(std::function<void(const FisheyeKeyPoints<4, 32>&)> callback) override;
    int registerKeyPointsCallback(std::function<void(const FisheyeKeyPoints<2, 32>&)> callback) override;
    bool unregisterKeyPointsCallback(int id) override;
    bool unregisterKeyPoints4Callback(int id) override;
    int registerFramesCallback(std::function<void(const Frames&)> callback) override;
    bool unregisterFramesCallback(int id) override;
    FisheyeImages lastImages() override;
    std::int32_t externalStereoInputType() override;
    bool getAecParameters(std::vector<std::int32_t>& parameters) override;
    void setAecParameters(const std::vector<std::int32_t>& parameters) override;
    bool setFramerate(float framerate) override;

    // The hand controllers' instance time-stamps its frames on reception and never changes the
    // device's stereo mode. Marked once, before the object is handed out.
    void markAsHandle() { m_isHandle = true; }
    bool isHandle() const { return m_isHandle; }

    // Camera. calibration() rebuilds its cache from calibrationEx() on every call; copy the
    // result before another thread can call it again.
    const std::vector<Calibration>& calibration() const override;
    // Sends one auto-exposure command; true at once on the virtual device.
    bool setExposure(int aecMode, int exposureGain, float exposureTimeMs) override;

    // FisheyeCamerasEx
    const std::vector<CalibrationEx>& calibrationEx() const override;
    const std::vector<CalibrationEx>& defaultcalibration() const override;
    bool setResolutionMode(ResolutionMode mode) override;

    // The loaded list and the offset (s) as one consistent copy; loads on first use like
    // calibrationEx().
    std::pair<std::vector<CalibrationEx>, double> calibrationSnapshot() const;
    // The calibrations of every resolution the device offers, built after the first good device
    // read (empty before, and on the virtual device).
    std::map<ResolutionMode, std::vector<CalibrationEx>> calibrationsPerResolution() const;
    // Seconds.
    double getImuFisheyeTimestampOffset() const;
    // Always true. An offset (s) of 50000 µs or more in magnitude, or not a number, sets 0. An
    // empty list makes the next calibrationEx() load again.
    bool setCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift);
    // To device flash (2 or 4 cameras), or to the calibration file on the virtual device.
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift);

    // "fisheye_calib.json" in `folder` (joined as given: the folder ends with its separator).
    // The writer takes 2 to 4 cameras with UCM or SEUCM models and leaves an existing file
    // untouched when it refuses them. The reader fills `calibrations` and, when the file has one,
    // `imuFisheyeShift`.
    bool writeFisheyeCalibrationToFile(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift,
                                       const std::string& folder) const;
    bool getFisheyeCalibrationFromFile(std::vector<CalibrationEx>& calibrations, double& imuFisheyeShift,
                                       const std::string& folder) const;

    // The part of the stream the application supplies: 0 images, 1 keypoints, 2 both, 3 nothing.
    // A real device takes 1 only; it then ends the two-camera keypoint registration.
    bool enableExternalStereoInput(DeviceEx::StereoInputType type);
    // Sets 3; reconnects nothing.
    bool disableExternalStereoInput();
    // Records supplied by the application, delivered on the caller's thread by input type.
    void pushStereo(const FisheyeImages& images);
    void pushStereo(const FisheyeKeyPoints<2, 32>& keypoints);
    void push4Cameras(const FisheyeKeyPoints<4, 32>& keypoints);

    // IMU-to-fisheye time shift added to the device time of each frame, µs.
    std::int32_t imuFisheyeTimeShiftUs() const { return m_imuFisheyeTimeShiftUs.load(); }
    // The content the device last accepted (StereoMode).
    std::int32_t stereoMode() const { return m_stereoMode.load(); }

    // One transport registration of a kind. `active` is read by the transport function on the
    // delivery thread; it turns false when the registration is ended.
    struct TransportRegistration {
        enum class Channel { None, Uvc, Vsc, VscB, VscAntiDistortion };
        Channel channel = Channel::None;
        int id = -1;
        std::weak_ptr<FqSlam::UVC> uvc;
        std::weak_ptr<FqSlam::VSC> vsc;
        std::shared_ptr<std::atomic<bool>> active;
    };

private:
    enum class Kind { Images, AntiDistortion, KeyPoints2, KeyPoints4, Frames };
    using PacketHandler = void (FisheyeCamerasImpl::*)(const FqSlam::stereo&);

    // Streams; the first two run with m_registrationMutex held.
    bool connect(Kind kind, TransportRegistration::Channel channel, PacketHandler handler);
    bool connectStereoKind(Kind kind);
    template <typename Callbacks>
    bool unregisterStereoKind(Kind kind, Callbacks& callbacks, int id, bool updatesMode, bool realDeviceOnly);
    // Records the content the callbacks need (under m_registrationMutex); applyStereoMode sends
    // it after the lock is released.
    void requestStereoModeLocked();
    void applyStereoMode();
    int registered(std::unique_lock<std::mutex>& lock, int id);
    static TransportRegistration takeRegistration(TransportRegistration& registration);
    bool disconnect(TransportRegistration registration);
    bool endRegistration(TransportRegistration registration);
    TransportRegistration& registration(Kind kind);
    TransportRegistration::Channel stereoChannel() const;
    bool isRealDevice() const;
    std::int64_t serverTimeUs(const FqSlam::stereo& packet) const;
    void onImages(const FqSlam::stereo& packet);
    void onAntiDistortion(const FqSlam::stereo& packet);
    void onKeyPoints2(const FqSlam::stereo& packet);
    void onKeyPoints4(const FqSlam::stereo& packet);
    void onFrames(const FqSlam::stereo& packet);

    // Each runs with m_calibrationMutex held.
    void loadLocked() const;
    std::vector<CalibrationEx> readCalibration() const;
    std::map<ResolutionMode, std::vector<CalibrationEx>> fetchCalibrationsForAllResolutions() const;
    void setCalibrationLocked(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) const;
    void applyDeviceTimeShift(std::int32_t shiftUs) const;
    // Hands the pixel count of one image to the video transport of the fisheye channel; false
    // when it is not one the transports decode.
    bool setTransportResolution(std::int64_t pixels) const;

    static bool checkRotation(const CalibrationEx& calibration);
    static bool checkTranslation(const CalibrationEx& calibration);
    static bool checkTranslationMaxValue(const CalibrationEx& calibration);

    std::shared_ptr<DeviceDriver> m_driver;
    bool m_isHandle = false;
    // The virtual device's calibration file lives here.
    std::string m_calibrationFolder;

    mutable std::mutex m_calibrationMutex;
    mutable std::vector<CalibrationEx> m_calibrations;
    mutable std::vector<CalibrationEx> m_defaultCalibrations;
    mutable std::vector<Calibration> m_calibrationCache;
    mutable std::map<ResolutionMode, std::vector<CalibrationEx>> m_calibrationsPerResolution;
    // Read per frame without the lock.
    mutable std::atomic<std::int32_t> m_imuFisheyeTimeShiftUs{0};
    std::string m_ucmJsonTemplate;
    std::string m_seucmJsonTemplate;

    std::shared_ptr<TimeServer> m_timeServer;
    CallbackMap<const FisheyeImages&> m_imagesCallbacks;
    CallbackMap<const FisheyeImages&> m_antiDistortionCallbacks;
    CallbackMap<const FisheyeKeyPoints<2, 32>&> m_keyPointsCallbacks;
    CallbackMap<const FisheyeKeyPoints<4, 32>&> m_keyPoints4Callbacks;
    CallbackMap<const Frames&> m_framesCallbacks;
    std::mutex m_registrationMutex;  // guards the five registrations
    std::mutex m_modeMutex;          // sending the content to the device
    std::atomic<std::int32_t> m_wantedStereoMode{STEREO_NOTHING};
    std::atomic<std::uint64_t> m_stereoModeRequests{0};
    TransportRegistration m_imagesTransport;
    TransportRegistration m_antiDistortionTransport;
    TransportRegistration m_keyPointsTransport;
    TransportRegistration m_keyPoints4Transport;
    TransportRegistration m_framesTransport;
    std::atomic<std::int32_t> m_stereoMode{STEREO_NOTHING};
    std::atomic<std::int32_t> m_externalStereoInputType{3};

    std::mutex m_lastImagesMutex;
    FisheyeImages m_lastImages;
    std::mutex m_lastImagesRegistrationMutex;  // makes the first lastImages() register once
    std::atomic<int> m_lastImagesCallbackId{-1};
};

namespace detail {

// The determinant of the n × n matrix held row by row with a row stride of 3, expanded along the
// first row and rounded to float after each term.
float determinant(std::array<float, 9> matrix, int n);

}  // namespace detail

}  // namespace wq
