// The fisheye camera stream: stereo or four-camera images with their keypoints, the fisheye
// calibration, and externally pushed stereo data.
#pragma once

#include <wq/device.h>
#include <wq/fisheye_cameras.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wq {

class DeviceDriver;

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

    // The installed calibration; replaced only by setCalibration (not while a reader holds it).
    virtual const std::vector<CalibrationEx>& calibrationEx() const;
    // µs, the IMU-to-fisheye time shift that goes with the calibration.
    double getImuFisheyeTimestampOffset() const;
    // Refuses an offset of 50000 µs or more.
    bool setCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift);
    // Writes to the device (or the virtual device's calibration file).
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift);

    // Only type 1, images with keypoints, is supported.
    bool enableExternalStereoInput(DeviceEx::StereoInputType type);
    bool disableExternalStereoInput();
    void pushStereo(const FisheyeImages& images);
    void pushStereo(const FisheyeKeyPoints<2, 32>& keypoints);
    void push4Cameras(const FisheyeKeyPoints<4, 32>& keypoints);

private:
    std::shared_ptr<DeviceDriver> m_driver;
    bool m_isHandle = false;
    mutable std::mutex m_mutex;
    std::vector<CalibrationEx> m_calibrations;
    double m_imuFisheyeShift = 0.0;
    bool m_externalStereoInput = false;
};

}  // namespace wq
