// `wq::DeviceImpl`: the device object: one stream object per feature of the device, the SLAM
// object, and the operations on the device as a whole (HID exchanges, camera controls, stereo
// mode, edge IMU settings, calibrations, the customer flash area, pushed data).
#pragma once

#include <wq/device.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wq {

class DeviceDriver;
class ImuSensorImpl;
class OrientationStreamImpl;
class EventStreamImpl;
class FisheyeCamerasImpl;
class TofCameraImpl;
class SlamImpl;
class ColorCameraImpl;
class DisplayImpl;
class ObjectDetectorImpl;
class ObjectDetectorRKNN3588Impl;
class SgbmCameraImpl;
class EyetrackingCameraImpl;
class GazeDataImpl;
class IrisDataImpl;
class GestureStreamImpl;
class HandleImuSensorImpl;
class DeviceStatusStreamImpl;
class GPSStreamImpl;
class GPSDistanceStreamImpl;
class TerrestrialMagnetismStreamImpl;
class ExternalStreamImpl;

// True when the first n bytes of a and b are equal. When either is shorter than n the two must
// have the same length, and then all of a is compared. True for n ≤ 0.
bool vsame(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int n);

// A device is real when it has a driver that is not the virtual driver; otherwise it is virtual
// (recordings and pushed data). Stream pointers are read and replaced under m_streamsMutex;
// stream objects are never destroyed while it is held.
class DeviceImpl : public DevicePrivate {
public:
    // -1 not read yet, 0 the default family, 1 Sony.
    enum TofVendor : std::int32_t { TOF_VENDOR_UNKNOWN = -1, TOF_VENDOR_DEFAULT = 0, TOF_VENDOR_SONY = 1 };

    // `driver` may be empty (a virtual device without driver); `serial` names the device in its
    // log lines.
    DeviceImpl(std::shared_ptr<DeviceDriver> driver, const std::string& serial);
    ~DeviceImpl() override;

    std::shared_ptr<DeviceDriver> deviceDriver() const { return m_driver; }
    // The serial number the object was built for.
    const std::string& serial() const { return m_serial; }
    // Releases the host SLAM back-ends, then the stream objects (the controller streams, status
    // and GPS stay).
    void clear();

    // Device
    std::map<std::string, std::string> info() override;
    std::shared_ptr<Slam> slam() override;
    std::shared_ptr<ImuSensor> imuSensor() override;
    std::shared_ptr<EventStream> eventStream() override;
    std::shared_ptr<OrientationStream> orientationStream() override;
    std::shared_ptr<FisheyeCameras> fisheyeCameras() override;
    std::shared_ptr<ColorCamera> colorCamera() override;
    std::shared_ptr<TofCamera> tofCamera() override;
    std::shared_ptr<SgbmCamera> sgbmCamera() override;
    std::shared_ptr<ThermalCamera> thermalCamera() override;
    std::shared_ptr<EyetrackingCamera> eyetracking() override;
    std::shared_ptr<GazeStream> gaze() override;
    std::shared_ptr<IrisStream> iris() override;
    std::shared_ptr<GestureStream> gesture() override;
    std::shared_ptr<GPSStream> gpsModule() override;
    std::shared_ptr<GPSDistanceStream> gpsDistanceModule() override;
    std::shared_ptr<TerrestrialMagnetismStream> terrestrialMagnetismModule() override;
    std::shared_ptr<ExternalStream> externalSensor() override;
    std::shared_ptr<MicStream> mic() override;
    std::shared_ptr<Speaker> speaker() override;
    std::shared_ptr<Display> display() override;
    std::shared_ptr<ObjectDetector> objectDetector() override;
    std::shared_ptr<ObjectDetectorRKNN3588> objectDetectorRKNN3588() override;
    std::shared_ptr<DeviceStatusStream> deviceStatus() override;
    bool sleep(int seconds) override;
    bool wakeup() override;
    bool control(const DeviceSetting& setting) override;
    bool hidWriteAndRead(const std::vector<unsigned char>& command, std::vector<unsigned char>& result) override;
    bool uvcWriteAndRead(const std::vector<unsigned char>& command, std::vector<unsigned char>& result) override;
    bool vscWriteAndRead(const std::vector<unsigned char>& command, std::vector<unsigned char>& result) override;
    bool enableSync(bool enable) override;
    std::string id() const override;
    std::shared_ptr<SlamBase> slamEdgeLocHostMap() override;

    // DeviceEx
    std::shared_ptr<Slam> slam2() override;
    std::shared_ptr<HandleImuSensor> handleImuSensor() override;
    std::shared_ptr<FisheyeCameras> handleFisheyeCameras() override;
    void enableImuInput() override;
    void disableImuInput() override;
    void pushImu(const Imu& imu, bool applyCalibration, bool convertTime) override;
    bool enableStereoInput(StereoInputType type) override;
    bool disableStereoInput() override;
    void pushStereo(const FisheyeImages& images) override;
    void pushStereo(const FisheyeKeyPoints<2, 32>& keypoints) override;
    void push4Cameras(const FisheyeKeyPoints<4, 32>& keypoints) override;
    bool setDisplayCalibration(const std::vector<CalibrationEx>& calibrations) override;
    bool setRgbCalibration(const std::vector<CalibrationEx>& calibrations) override;
    bool setTofCalibration(const std::vector<CalibrationEx>& calibrations) override;
    bool getFisheyeCalibration(std::vector<CalibrationEx>& calibrations, double& imuFisheyeShift) override;
    bool setFisheyeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) override;
    bool setEyetrackingCalibration(const std::vector<CalibrationEx>& calibrations) override;
    bool setImuOffset(int offset) override;
    bool setImuMode(int mode) override;
    bool setFeMode(StereoMode mode) override;
    bool setEdgePrediction(int prediction) override;
    std::shared_ptr<Slam> slam3() override;
    std::string getCustomizeFlash48BytesArray1() override;
    bool setCustomizeFlash48BytesArray1(std::string text) override;
    void setDeviceOffsetStatus() override;
    void pushExternalData(ExternalData& data, Pose& pose) override;
    void pushExternalData(ExternalData& data) override;

    // DevicePrivate
    bool getImuCalibration(ImuSensorCalibration& calibration) override;
    bool setImuCalibration(const ImuSensorCalibration& calibration) override;
    bool writeImuCalibration(const ImuSensorCalibration& calibration) override;
    bool writeDisplayCalibration(const std::vector<CalibrationEx>& calibrations) override;
    bool writeRgbCalibration(const std::vector<CalibrationEx>& calibrations) override;
    bool writeTofCalibration(const std::vector<CalibrationEx>& calibrations) override;
    bool setTofIrEnabled(bool enabled) override;
    bool writeFisheyeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) override;
    double getImuFisheyeTimestampOffset() override;
    bool writeImuCalibrationToFile(const ImuSensorCalibration& calibration) override;
    bool getImuCalibrationFromFile(ImuSensorCalibration& calibration) override;
    bool writeFisheyeCalibrationToFile(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) override;
    bool getFisheyeCalibrationFromFile(std::vector<CalibrationEx>& calibrations, double& imuFisheyeShift) override;

    // The ToF sensor, asked of the device on first use; while the device gives no answer both
    // stay -1 and every call asks again.
    int getTofType();
    TofVendor getTofVendor();

protected:
    bool getTofTypeFromHid();

private:
    bool isReal() const;
    void releaseSlamBackends();
    // Takes the object out under m_streamsMutex and destroys it after: its destructor may reach
    // the device.
    template <typename T>
    void releaseOutsideLock(std::shared_ptr<T>& field) {
        std::shared_ptr<T> taken;
        {
            std::lock_guard lock(m_streamsMutex);
            taken = std::move(field);
        }
    }
    template <typename T>
    std::shared_ptr<T> get(const std::shared_ptr<T>& field) const {
        std::lock_guard lock(m_streamsMutex);
        return field;
    }
    // The object of `field`, made by `make` on the first call.
    template <typename T, typename Make>
    std::shared_ptr<T> firstCall(std::shared_ptr<T>& field, Make make) {
        std::lock_guard lock(m_streamsMutex);
        if (!field) {
            field = make();
        }
        return field;
    }
    void createRealDeviceStreams();

    // Stream pointers; the first-call objects (display, slam2, slam3, the controller streams) are
    // created under m_streamsMutex.
    std::shared_ptr<ImuSensorImpl> m_imuSensor;
    std::shared_ptr<OrientationStreamImpl> m_orientationStream;
    std::shared_ptr<EventStreamImpl> m_eventStream;
    std::shared_ptr<FisheyeCamerasImpl> m_fisheyeCameras;
    std::shared_ptr<TofCameraImpl> m_tofCamera;
    std::shared_ptr<SlamImpl> m_slam;
    std::shared_ptr<SlamImpl> m_slam2;
    std::shared_ptr<SlamImpl> m_slam3;
    std::shared_ptr<ColorCameraImpl> m_colorCamera;
    std::shared_ptr<DisplayImpl> m_display;
    std::shared_ptr<ObjectDetectorImpl> m_objectDetector;
    std::shared_ptr<ObjectDetectorRKNN3588Impl> m_objectDetectorRKNN3588;
    std::shared_ptr<SgbmCameraImpl> m_sgbmCamera;
    std::shared_ptr<ThermalCamera> m_thermalCamera;
    std::shared_ptr<EyetrackingCameraImpl> m_eyetracking;
    std::shared_ptr<GazeDataImpl> m_gaze;
    std::shared_ptr<IrisDataImpl> m_iris;
    std::shared_ptr<MicStream> m_mic;
    std::shared_ptr<Speaker> m_speaker;
    std::shared_ptr<GestureStreamImpl> m_gesture;
    std::shared_ptr<HandleImuSensorImpl> m_handleImuSensor;
    std::shared_ptr<FisheyeCamerasImpl> m_handleFisheyeCameras;
    std::shared_ptr<DeviceStatusStreamImpl> m_deviceStatus;
    std::shared_ptr<GPSStreamImpl> m_gpsModule;
    std::shared_ptr<GPSDistanceStreamImpl> m_gpsDistanceModule;
    std::shared_ptr<TerrestrialMagnetismStreamImpl> m_terrestrialMagnetismModule;
    std::shared_ptr<ExternalStreamImpl> m_externalSensor;
    mutable std::mutex m_streamsMutex;

    // Held from request to reply by hidWriteAndRead, before the HID channel's exchange lock.
    std::mutex m_hidMutex;
    std::shared_ptr<DeviceDriver> m_driver;
    std::map<std::string, std::string> m_infoMap;
    std::atomic<std::int32_t> m_tofVendor{TOF_VENDOR_UNKNOWN};
    std::atomic<std::int32_t> m_tofType{-1};
    std::string m_serial;

    // The window that setDeviceOffsetStatus opens for the customer flash write.
    std::mutex m_offsetStatusMutex;
    bool m_offsetStatusPending = false;
    std::int64_t m_offsetStatusTime_ns = 0;
    std::int64_t m_customizeWriteTime_ns = 0;
};

}  // namespace wq
