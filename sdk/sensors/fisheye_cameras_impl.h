// The fisheye camera stream: stereo or four-camera images with their keypoints, the fisheye
// calibration (device flash or the calibration file), the per-resolution calibrations, the
// resolution switch, auto exposure, and externally pushed stereo data.
#pragma once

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

namespace wq {

class DeviceDriver;

// Lock order: m_calibrationMutex, then the device object's HID mutex, then the HID channel's
// exchange lock. The calibration lock is held through the first load's device reads, so
// concurrent callers wait for that load and then see its result.
class FisheyeCamerasImpl : public FisheyeCamerasEx {
public:
    explicit FisheyeCamerasImpl(std::shared_ptr<DeviceDriver> driver);
    ~FisheyeCamerasImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const FisheyeImages&)> callback) override;
    bool unregisterCallback(int id) override;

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

    // Only type 1, images with keypoints, is supported.
    bool enableExternalStereoInput(DeviceEx::StereoInputType type);
    bool disableExternalStereoInput();
    void pushStereo(const FisheyeImages& images);
    void pushStereo(const FisheyeKeyPoints<2, 32>& keypoints);
    void push4Cameras(const FisheyeKeyPoints<4, 32>& keypoints);

    // IMU-to-fisheye time shift added to the device time of each frame, µs.
    std::int32_t imuFisheyeTimeShiftUs() const { return m_imuFisheyeTimeShiftUs.load(); }

private:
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

    mutable std::mutex m_mutex;
    bool m_externalStereoInput = false;
};

namespace detail {

// The determinant of the n × n matrix held row by row with a row stride of 3, expanded along the
// first row and rounded to float after each term.
float determinant(std::array<float, 9> matrix, int n);

}  // namespace detail

}  // namespace wq
