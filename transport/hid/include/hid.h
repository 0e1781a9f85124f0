// `FqSlam::HID`: the HID control channel of one tracking device: binding to the device's HID
// interface, command and reply reports, bring-up identity, modes and features, static configuration,
// calibrations in flash, and the reader thread that decodes the device's input reports.
#pragma once

#include "transport/hid/include/calibration.h"
#include "transport/hid/include/features.h"
#include "transport/hid/include/hid_records.h"
#include "transport/hid/include/static_device_config.h"
#include "transport/hid/include/version.h"
#include "transport/usb/include/usb_device.h"

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace FqSlam {

class HID_Private;

// Reports are HID reports of `reportLength` bytes (63 for every device of the system): output
// reports start with 0x02, input reports with the report id (1); multi-byte fields little-endian.
//
// Every channel has one recursive exchange mutex. write() and read() take it, and every command
// of this class that expects a reply holds it from the request to the reply. Code that sends its
// own request and reads the reply holds lockExchange() across both, so that no other thread's
// exchange takes its reply. The mutex is never held across the protocol's waits.
class HID {
public:
    // Hardware model, from the hardware version in the device's version text.
    enum Hardware : int32_t {
        FQSLAM80 = 0,  // 1.0, and any unknown version
        FQSLAMTOF80 = 1,
        FQSLAM45 = 2,
        GRAYFINCH = 3,
        TORMA45A32 = 4,
        TORMA80A42 = 5,
        TORMA80A32 = 6,
        TORMA80A22 = 7,
        TORMA80A12 = 8,
        V1_0_9 = 9,
        V1_0_10 = 10,
        KelPlus = 11,  // 1.11
    };
    // Rotation output format of the 6-DoF stream; callers use 0..3, sent to the device unchanged.
    enum RotationOutput : int32_t {};
    // Accelerometer full-scale range; the value is the range in g.
    enum AccelRange : int32_t {
        AccelRange2G = 2,
        AccelRange4G = 4,
        AccelRange8G = 8,
        AccelRange16G = 16,
    };

    // Binds to the HID interface of the device behind `handle` and runs the bring-up (see
    // attachUsb). Throws std::runtime_error for a null context, handle or device; any other
    // failure leaves the channel detached.
    HID(libusb_context* context, libusb_device_handle* handle, int reportId, int reportLength);
    virtual ~HID();
    HID(const HID&) = delete;
    HID& operator=(const HID&) = delete;

    // Detaches, opens the HID interface of this USB device, reads uuid, versions and the static
    // configuration, and re-sends the mode bytes. False when no interface could be opened or the
    // report length is outside 1..128.
    bool attachUsb(libusb_context* context, libusb_device_handle* handle, int reportId, int reportLength);
    // Closes the HID interface. Mode bytes, uuid and versions are kept for the next attach.
    void detachUsb();
    bool isAttached() const;

    libusb_context* getContext() const;
    libusb_device_handle* getHandle() const;
    std::shared_ptr<spdlog::logger> getLogger() const;

    std::string uuid() const;
    std::string deviceVersion() const;  // the whole version text, e.g. "V2.3P5|GRAYFINCH|x|V1.3"
    std::string codeName() const;
    Version hardwareVersion() const;
    Version softwareVersion() const;  // firmware
    Hardware hardware() const;

    // One output report: `data` (byte 0 = 0x02) zero-padded or cut to the report length.
    bool write(const uint8_t* data, int length);
    bool write(std::vector<uint8_t> data);
    // One input report by get-input-report; copies min(length, report length) bytes.
    bool read(uint8_t* buffer, int length);
    // Reads one reply of `length` bytes (negative: 128) and discards it.
    bool readToNull(int length);
    // Holds the exchange mutex for a request and its reply; empty without an engine.
    std::unique_lock<std::recursive_mutex> lockExchange();

    // Mode bytes: each setter stores its byte, sends the mode command and restarts the streams.
    bool setEdge6dofEnabled(bool enabled);
    bool setUvcMode(uint8_t mode);
    bool setEmbeddedAlgoMode(uint8_t mode);
    bool setFlipMode(bool flip);
    bool setRotationOutput(RotationOutput output);
    // Localisation on the device; not remembered, the mode bytes stay.
    bool setLocOnEdgeMode(bool enabled);
    // Stores the range in the static configuration when it differs (effective after a replug).
    bool setAccelRange(AccelRange range);
    // Auto-exposure: the low byte of each argument, in order.
    bool setAec(int a, int b, int c, int d, int e, int f);
    // All zero when the request fails.
    Features getFeatures();

    // Callbacks of the input reports. They run on the channel's reader thread "wq_sdk_hid", one
    // report at a time; a slow callback delays every later report. Registering any callback
    // starts the reader; unregistering the last one (of any kind) stops it. Ids count from 1 per
    // kind and are never reused; -1 when the channel has no engine. Unregistering an id that is not
    // registered for that kind returns false. A callback may unregister callbacks, itself included.
    using RawCallback = std::function<void(const std::shared_ptr<hid_raw>&)>;
    using ImuCallback = std::function<void(const std::shared_ptr<imu>&)>;
    using PoseCallback = std::function<void(const std::shared_ptr<pose>&)>;
    using EventCallback = std::function<void(const std::shared_ptr<event>&)>;
    using BytesCallback = std::function<void(const std::vector<uint8_t>&)>;

    // Reports no decoder claims.
    int registerUnhandledCallback(const RawCallback& callback);
    bool unregisterUnhandledCallback(int id);
    // Raw IMU reports (01 00).
    int registerImu128Callback(const RawCallback& callback);
    bool unregisterImu128Callback(int id);
    int registerImuCallback(const ImuCallback& callback);
    bool unregisterImuCallback(int id);
    int registerPoseCallback(const PoseCallback& callback);
    bool unregisterPoseCallback(int id);
    int registerEventCallback(const EventCallback& callback);
    bool unregisterEventCallback(int id);
    // The first 63 bytes of each status report (01 AF).
    int registerDeviceStatusCallback(const BytesCallback& callback);
    bool unregisterDeviceStatusCallback(int id);
    // The 80-byte GPS record assembled from its two halves.
    int registerGPSDataCallback(const BytesCallback& callback);
    bool unregisterGPSDataCallback(int id);
    // The 9-byte GPS distance record (starts with "YY").
    int registerGPSDistanceDataCallback(const BytesCallback& callback);
    bool unregisterGPSDistanceDataCallback(int id);
    // The 40-byte terrestrial magnetism record.
    int registerTerrestrialMagnetismDataCallback(const BytesCallback& callback);
    bool unregisTerterrestrialMagnetismDataCallback(int id);

    // Saves the device's static configuration as a key/value text file.
    bool backupStaticDeviceConfig(const std::string& path);
    // Sends the configuration of such a file; it takes effect after a replug.
    bool changeStaticDeviceConfig(const std::string& path);

    // Calibrations in the device's flash. Values travel as floats and are stored rounded. The
    // colour, ToF and display writes compare the record read back with the one given, in double
    // precision, so a record not exact in single precision reports false; the stereo PDM writes
    // (display and fisheyes) compare the stored float image, so such a record reports true once
    // the rounded values read back. Every write pauses 3 s
    // (transport clock) after the device accepts it and is confirmed by reading it back; the
    // exchange mutex is not held during the pause. Reads check rotations and focal lengths and
    // leave the destination untouched on failure, except the colour and ToF reads, which keep
    // the parts read before the failing one. All return false without a device.
    bool readRGBCalibration(rgb_calibration& calibration);
    bool writeRGBCalibration(const rgb_calibration& calibration);
    bool readToFCalibration(pdm_calibration& calibration);
    bool writeToFCalibration(const pdm_calibration& calibration);
    bool readToFExtrinsic(transform& extrinsic);
    // The device stores no display intrinsic: these transfer the extrinsic, then return false.
    bool readDisplayCalibration(pdm_calibration& calibration);
    bool writeDisplayCalibration(const pdm_calibration& calibration);
    bool readDisplayExtrinsic(transform& extrinsic);
    bool readStereoDisplayCalibration(stereo_pdm_calibration& calibration);
    bool writeStereoDisplayCalibration(const stereo_pdm_calibration& calibration);
    bool readStereoFisheyesPDMCalibration(stereo_pdm_calibration& calibration);
    bool writeStereoFisheyesPDMCalibration(const stereo_pdm_calibration& calibration);
    // With the format version stored beside the cameras (the IMU-to-fisheye time shift, µs).
    bool readStereoFisheyesCalibration(stereo_fisheyes& calibration);
    bool readStereoFisheyesCalibration(stereo_fisheyes& calibration, int& version);
    bool writeStereoFisheyesCalibration(const stereo_fisheyes& calibration, int version = 0);
    // The raw fisheye calibration buffer; untouched unless all of it was read.
    bool readFisheyesBufferCalibration(std::array<uint8_t, 432>& buffer);
    bool writeFisheyesBufferCalibration(std::array<uint8_t, 432> buffer);
    // IMU block: bytes 0..3 a little-endian format version; version 1 uses all 174 bytes, others
    // the first 116 (the rest of the caller's array is then left as it was).
    bool readImuCalib(std::array<int8_t, 174>& block);
    bool writeImuCalib(const std::array<int8_t, 174>& block);
    bool readImuCalib(std::array<float, 14>& first, std::array<float, 14>& second);
    bool writeImuCalib(const std::array<float, 14>& first, const std::array<float, 14>& second);

    // "1.7.0-1"
    static std::string version();
    // The device's uuid over a temporary channel (10 tries, 500 ms apart), or the default
    // "NEMBRA123456789". Throws std::runtime_error for a null device.
    static std::string getUuidWorkaround(const USB_Device* device);

protected:
    bool init();
    // Re-sends the mode bytes and starts the reader when callbacks are registered.
    bool restore();
    // Device time of the stereo frame with this key, taken out of the table; 0 when unknown.
    int64_t getStereoTimestamp(int32_t key);

private:
    std::unique_ptr<HID_Private> m_p;
};

// The name of a model ("GRAYFINCH"); empty for a value outside the table.
std::string toString(HID::Hardware hardware);
std::ostream& operator<<(std::ostream& out, HID::Hardware hardware);

// USB discovery's serial-number override: a default-type device whose descriptor serial is "0.0"
// is named by its uuid read over HID (after 1 s); every other device keeps its descriptor serial.
// Throws std::runtime_error for a null device.
std::string workaround_getNembraSerialNumberWithHid(const USB_Device* device);

}  // namespace FqSlam
