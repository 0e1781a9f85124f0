// `wq::Device`, `wq::DeviceEx` and `wq::DevicePrivate`: one tracking device with its streams, its
// identity and the operations that act on the device as a whole.
#pragma once

#include <wq/audio.h>
#include <wq/calibration.h>
#include <wq/color_camera.h>
#include <wq/display.h>
#include <wq/external_stream.h>
#include <wq/eyetracking.h>
#include <wq/fisheye_cameras.h>
#include <wq/gesture_stream.h>
#include <wq/imu_sensor.h>
#include <wq/object_detector.h>
#include <wq/orientation_stream.h>
#include <wq/pose.h>
#include <wq/sensor_streams.h>
#include <wq/sgbm_camera.h>
#include <wq/slam.h>
#include <wq/thermal_camera.h>
#include <wq/tof_camera.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wq {

class DeviceImpl;

// 0 devices on USB, 1 the virtual device (recordings and pushed data).
enum DeviceSupport : std::int32_t { DEVICE_SUPPORT_USB = 0, DEVICE_SUPPORT_VIRTUAL = 1 };
// Sent to the plug-event callbacks: 0 after a device was brought up, 1 after it left.
enum PlugEventType : std::int32_t { PLUG_EVENT_PLUGGED = 0, PLUG_EVENT_UNPLUGGED = 1 };
// The SLAM start mode given to the device queries; 1 switches host vision-only SLAM on for the
// devices brought up from then on.
enum SlamStartMode : std::int32_t { SLAM_START_DEFAULT = 0, SLAM_START_VISION_ONLY = 1 };

// What the device puts into its fisheye stream: 0 images, 1 images and keypoints, 2 keypoints,
// 3 nothing.
enum StereoMode : std::int32_t { STEREO_IMAGES = 0, STEREO_IMAGES_AND_KEYPOINTS = 1, STEREO_KEYPOINTS = 2, STEREO_NOTHING = 3 };

// A camera control: byte k of the command word is bits 8k to 8k + 7. Byte 0 is the control,
// byte 2 the class (3: camera control), byte 3 the camera; the arguments follow.
struct DeviceSetting {
    std::uint32_t cmd = 0;
    std::array<std::uint8_t, 24> args{};
};

class Device {
public:
    virtual std::map<std::string, std::string> info() = 0;
    virtual std::shared_ptr<Slam> slam() = 0;
    virtual std::shared_ptr<ImuSensor> imuSensor() = 0;
    virtual std::shared_ptr<EventStream> eventStream() = 0;
    virtual std::shared_ptr<OrientationStream> orientationStream() = 0;
    virtual std::shared_ptr<FisheyeCameras> fisheyeCameras() = 0;
    virtual std::shared_ptr<ColorCamera> colorCamera() = 0;
    virtual std::shared_ptr<TofCamera> tofCamera() = 0;
    virtual std::shared_ptr<SgbmCamera> sgbmCamera() = 0;
    virtual std::shared_ptr<ThermalCamera> thermalCamera() = 0;
    virtual std::shared_ptr<EyetrackingCamera> eyetracking() = 0;
    virtual std::shared_ptr<GazeStream> gaze() = 0;
    virtual std::shared_ptr<IrisStream> iris() = 0;
    virtual std::shared_ptr<GestureStream> gesture() = 0;
    virtual std::shared_ptr<GPSStream> gpsModule() = 0;
    virtual std::shared_ptr<GPSDistanceStream> gpsDistanceModule() = 0;
    virtual std::shared_ptr<TerrestrialMagnetismStream> terrestrialMagnetismModule() = 0;
    virtual std::shared_ptr<ExternalStream> externalSensor() = 0;
    virtual std::shared_ptr<MicStream> mic() = 0;
    virtual std::shared_ptr<Speaker> speaker() = 0;
    virtual std::shared_ptr<Display> display() = 0;
    virtual std::shared_ptr<ObjectDetector> objectDetector() = 0;
    virtual std::shared_ptr<ObjectDetectorRKNN3588> objectDetectorRKNN3588() = 0;
    virtual std::shared_ptr<DeviceStatusStream> deviceStatus() = 0;
    virtual bool sleep(int seconds) = 0;
    virtual bool wakeup() = 0;
    // A camera control of the VSC channel; true at once on the virtual device.
    virtual bool control(const DeviceSetting& setting) = 0;
    // One HID output report, then one 63-byte input report into `result`.
    virtual bool hidWriteAndRead(const std::vector<unsigned char>& command, std::vector<unsigned char>& result) = 0;
    virtual bool uvcWriteAndRead(const std::vector<unsigned char>& command, std::vector<unsigned char>& result) = 0;
    virtual bool vscWriteAndRead(const std::vector<unsigned char>& command, std::vector<unsigned char>& result) = 0;
    virtual bool enableSync(bool enable) = 0;
    // The serial number; "virtual-sn" for the virtual device.
    virtual std::string id() const = 0;
    virtual ~Device() = default;
};

class DeviceEx : public virtual Device {
public:
    // The part of the fisheye stream the application pushes instead of the device. A real device
    // takes STEREO_INPUT_KEYPOINTS only; the virtual device takes every value.
    enum StereoInputType : std::int32_t {
        STEREO_INPUT_IMAGES = 0,
        STEREO_INPUT_KEYPOINTS = 1,
        STEREO_INPUT_IMAGES_AND_KEYPOINTS = 2,
        STEREO_INPUT_NOTHING = 3
    };

    // The last device handed out by the device queries, or the virtual device.
    static std::shared_ptr<DeviceEx> instance;

    virtual std::shared_ptr<Slam> slam2() = 0;
    virtual std::shared_ptr<HandleImuSensor> handleImuSensor() = 0;
    virtual std::shared_ptr<FisheyeCameras> handleFisheyeCameras() = 0;
    virtual void enableImuInput() = 0;
    virtual void disableImuInput() = 0;
    virtual void pushImu(const Imu& imu, bool applyCalibration, bool convertTime) = 0;
    virtual bool enableStereoInput(StereoInputType type) = 0;
    virtual bool disableStereoInput() = 0;
    virtual void pushStereo(const FisheyeImages& images) = 0;
    virtual void pushStereo(const FisheyeKeyPoints<2, 32>& keypoints) = 0;
    virtual void push4Cameras(const FisheyeKeyPoints<4, 32>& keypoints) = 0;
    virtual bool setDisplayCalibration(const std::vector<CalibrationEx>& calibrations) = 0;
    virtual bool setRgbCalibration(const std::vector<CalibrationEx>& calibrations) = 0;
    virtual bool setTofCalibration(const std::vector<CalibrationEx>& calibrations) = 0;
    virtual bool getFisheyeCalibration(std::vector<CalibrationEx>& calibrations, double& imuFisheyeShift) = 0;
    virtual bool setFisheyeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) = 0;
    virtual bool setEyetrackingCalibration(const std::vector<CalibrationEx>& calibrations) = 0;
    virtual bool setImuOffset(int offset) = 0;
    virtual bool setImuMode(int mode) = 0;
    virtual bool setFeMode(StereoMode mode) = 0;
    virtual bool setEdgePrediction(int prediction) = 0;
    virtual std::shared_ptr<Slam> slam3() = 0;
    // The 58 bytes of the device's customer flash area.
    virtual std::string getCustomizeFlash48BytesArray1() = 0;
    // Writes the customer flash area (at most 58 bytes); only within 3 s of
    // setDeviceOffsetStatus().
    virtual bool setCustomizeFlash48BytesArray1(std::string text) = 0;
    virtual void setDeviceOffsetStatus() = 0;
    virtual void pushExternalData(ExternalData& data, Pose& pose) = 0;
    virtual void pushExternalData(ExternalData& data) = 0;
};

// Internal operations of the device object: calibrations in the device and in files, and the host
// SLAM back-ends. Applications reach them by casting.
class DevicePrivate : public virtual DeviceEx {
public:
    // Read at bring-up; set by the application (the first one also by start mode 1).
    static std::atomic<bool> s_slamVisionOnlyEnabled;
    static std::atomic<bool> s_slamHostOnlyEnabled;
    static std::atomic<bool> s_slamEnableEdgeLocHostMapping;

    virtual bool getImuCalibration(ImuSensorCalibration& calibration);
    virtual bool setImuCalibration(const ImuSensorCalibration& calibration);
    virtual bool writeImuCalibration(const ImuSensorCalibration& calibration);
    virtual bool writeDisplayCalibration(const std::vector<CalibrationEx>& calibrations);
    virtual bool writeRgbCalibration(const std::vector<CalibrationEx>& calibrations);
    virtual bool writeTofCalibration(const std::vector<CalibrationEx>& calibrations);
    virtual bool setTofIrEnabled(bool enabled);
    virtual bool writeFisheyeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift);
    virtual double getImuFisheyeTimestampOffset();
    virtual bool writeEyetrackingCalibration(const std::vector<Calibration>& calibrations);
    virtual bool writeImuCalibrationToFile(const ImuSensorCalibration& calibration);
    virtual bool getImuCalibrationFromFile(ImuSensorCalibration& calibration);
    virtual bool writeFisheyeCalibrationToFile(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift);
    virtual bool getFisheyeCalibrationFromFile(std::vector<CalibrationEx>& calibrations, double& imuFisheyeShift);

    // Create the host SLAM back-ends of a device (vision only; full host SLAM with its surface
    // options, voxel size, depth limits and decimation factor). False when the device has no SLAM
    // stream.
    static bool initSlamVisionOnly(std::shared_ptr<DeviceImpl> device, bool onlineLoopClosure);
    static bool initSlamHostOnly(std::shared_ptr<DeviceImpl> device, bool onlineLoopClosure, bool surface,
                                 bool surfacePlanes, bool surfaceInstant, bool surfaceInstantPlanes,
                                 bool surfaceTexturing, bool surfaceMultiResolutionMesh,
                                 bool surfaceMobileObjects, bool surfaceUseFisheyes,
                                 bool surfaceUseFisheyeTexturing, double surfaceMinVoxelSize,
                                 double surfaceNearDepthLimit, double surfaceFarDepthLimit,
                                 int surfacePointCloudDecimationFactor);

    // The vision-only back-end's pose filter: switch, then the translation (m/s) and rotation
    // (rad/s) speed limits.
    struct SlamVisionOnlyParams {
        bool enabled = false;
        double translationThreshold = 0.0;
        double rotationThreshold = 0.0;
    };
    // Applied to the vision-only back-end when it exists, also while it delivers poses.
    void setSlamVisionOnlyParams(const SlamVisionOnlyParams& params);

    std::shared_ptr<SlamBase> slamVisionOnly() const { return m_slamVisionOnly; }
    std::shared_ptr<SlamBase> slamHostOnly() const { return m_slamHostOnly; }
    // The host-only back-end as a SLAM stream (fisheye images and the host feature detector, for a
    // source without device keypoints); empty when the device has none. Its callbacks stay with
    // the back-end, which a later initSlamHostOnly replaces.
    std::shared_ptr<Slam> slamHostOnlyStream() const;
    // Host mapping with localisation on the device, created on the first call (the same one
    // afterwards); empty for a device without driver.
    virtual std::shared_ptr<SlamBase> slamEdgeLocHostMap();

    // The folder of the device object's calibration files ("/sdcard/" unless set): the IMU and
    // fisheye files of the file operations, and the virtual device's "display_calib.json".
    std::string calibrationFolder;

protected:
    DevicePrivate();

    std::shared_ptr<SlamBase> m_slamVisionOnly;
    std::shared_ptr<SlamBase> m_slamHostOnly;
    std::shared_ptr<SlamBase> m_slamEdgeLocHostMap;
};

}  // namespace wq
