// The HID channel engine behind FqSlam::HID: the bound HID interface, report writing and
// synchronous reading, bring-up identity, mode bytes and their commands, static configuration,
// the reader thread with its callback registries, the report decoders, and the flash parameters
// with the calibration transfers.
#pragma once

#include "transport/hid/include/calibration.h"
#include "transport/hid/include/hid.h"
#include "transport/hid/src/callback_registry.h"
#include "transport/platform/clock.h"
#include "transport/platform/hid_backend.h"
#include "transport/platform/usb_backend.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace FqSlam {

namespace detail {
// A range in g times this is the saturation threshold of the IMU decoders: the largest reading
// is 2047/2048 of full scale.
inline constexpr float kAccelSaturationRatio = 2047.0f / 2048.0f;
// The longest HID report a channel reads or writes; a channel's report length lies in 1..this.
inline constexpr int kMaxReportLength = 128;
}  // namespace detail

// Lock order: m_threadMutex (the reader's std::thread; held while it is joined), then
// m_exchangeMutex (recursive; held from a request to its reply, and while the HID interface is
// opened or closed), then m_stateMutex (the identity fields, a leaf). m_stereoTimestampsMutex and
// the registries' own mutexes are leaves. No lock is held while a callback runs.
class HID_Private {
public:
    HID_Private();
    virtual ~HID_Private();
    HID_Private(const HID_Private&) = delete;
    HID_Private& operator=(const HID_Private&) = delete;

    // Throws std::runtime_error for a null context, handle or device. False (detached) when the
    // report length is outside 1..128 or no HID interface of this device could be opened.
    bool initUsb(libusb_context* context, libusb_device_handle* handle, int reportId, int reportLength);
    void closeHid();
    bool isAttached() const { return m_hid.load() != nullptr; }
    // Bring-up: uuid, version text, accelerometer range. True in every case.
    bool init();

    bool write(const uint8_t* data, int length);
    bool read(uint8_t* buffer, int length);
    bool readToNull(int length);
    int reportLength() const {
        std::lock_guard lock(m_exchangeMutex);
        return m_reportLength;
    }
    std::unique_lock<std::recursive_mutex> lockExchange() {
        return std::unique_lock<std::recursive_mutex>(m_exchangeMutex);
    }

    bool readUuid();
    bool readVersion();
    bool parseHardwareVersion();
    bool parseSoftwareVersion();
    bool parseCodeName();
    // Model of a hardware version; logs the two warnings and gives FQSLAM80 when unknown.
    static HID::Hardware parseHardware(const Version& version);

    libusb_context* context() const { return m_context.load(); }
    libusb_device_handle* handle() const { return m_handle.load(); }
    std::string uuid() const;
    std::string deviceVersion() const;
    std::string codeName() const;
    Version hardwareVersion() const;
    Version softwareVersion() const;
    HID::Hardware hardware() const;
    // Accelerometer saturation threshold of the IMU decoders, in g.
    float accelSaturation() const;
    // ---- reader thread (hid_reader.cpp) ------------------------------------------------------
    // (Re)starts the reader and returns once it runs. From the reader thread itself it only keeps
    // the running reader going.
    void start();
    // Stops the reader and joins it. On the reader thread (a callback removing the last callback)
    // it only asks the loop to end; the next start() or stop() from another thread, or the
    // destructor, joins it.
    void stop();
    bool running() const { return m_running.load(); }
    // Callbacks of all nine kinds.
    int numSlots() const;
    // Polls every 1 ms until the reader runs; a positive timeout (µs) gives up after that long.
    bool waitForStarted(int timeout_us);
    bool onReaderThread() const { return m_readerId.load() == std::this_thread::get_id(); }
    // For a facade destroyed on its own reader thread: the engine lives on until the reader's loop
    // has ended, and the reader thread deletes it then.
    void releaseOnReaderExit(std::unique_ptr<HID_Private> self);

    int registerUnhandledCallback(const HID::RawCallback& callback);
    bool unregisterUnhandledCallback(int id);
    int registerImu128Callback(const HID::RawCallback& callback);
    bool unregisterImu128Callback(int id);
    int registerImuCallback(const HID::ImuCallback& callback);
    bool unregisterImuCallback(int id);
    int registerPoseCallback(const HID::PoseCallback& callback);
    bool unregisterPoseCallback(int id);
    int registerEventCallback(const HID::EventCallback& callback);
    bool unregisterEventCallback(int id);
    int registerDeviceStatusCallback(const HID::BytesCallback& callback);
    bool unregisterDeviceStatusCallback(int id);
    int registerGPSDataCallback(const HID::BytesCallback& callback);
    bool unregisterGPSDataCallback(int id);
    int registerGPSDistanceDataCallback(const HID::BytesCallback& callback);
    bool unregisterGPSDistanceDataCallback(int id);
    int registerTerrestrialMagnetismDataCallback(const HID::BytesCallback& callback);
    bool unregisterTerrestrialMagnetismDataCallback(int id);

    // One complete report of `length` bytes in a 128-byte buffer, read at `hostTime` (µs).
    void dispatch(const uint8_t* report, int length, int64_t hostTime);

    // ---- decoders (hid_decoders.cpp); `report` is a 128-byte buffer -------------------------
    bool parseImuPackage(const uint8_t* report, int64_t hostTime);
    bool parseImuPackage0x00(const uint8_t* report, int64_t hostTime);
    bool parseImuPackage0xAB(const uint8_t* report, int64_t hostTime);
    bool parseEdgePackage(const uint8_t* report, int64_t hostTime);
    bool parseEdgeDefault(const uint8_t* report, int64_t hostTime);
    bool parseEdge0xAB(const uint8_t* report, int64_t hostTime);
    void parseEvent(int64_t hostTime, int64_t edgeTime, uint8_t b);
    void parseEvent(int64_t hostTime, int64_t edgeTime, uint8_t ignored, uint8_t type, uint8_t state);
    void parseEvent(int64_t hostTime, int64_t edgeTime, uint8_t ignored, uint8_t type, int32_t state);

    // Stereo frame timestamps: at most 200 entries; above that the smallest key goes.
    void addStereoTimeStamp(int32_t key, int64_t value, bool = false);
    int64_t getStereoTimestamp(int32_t key);
    std::size_t stereoTimestampCount() const;

    // Modes and streams.
    bool applyConfig();
    bool setLocOnEdgeMode(bool enabled);
    bool relaunchStreams();
    bool start6DofEdgeStream();
    bool startImuOnlyEdgeStream();
    bool setEdge6dofEnabled(bool enabled);
    bool setUvcMode(uint8_t mode);
    bool setEmbeddedAlgoMode(uint8_t mode);
    bool setFlipMode(bool flip);
    bool setRotationOutput(HID::RotationOutput output);
    bool setAccelRange(HID::AccelRange range);
    bool getAccelRange(float* saturation);
    bool setAec(int a, int b, int c, int d, int e, int f);
    Features getFeatures();
    bool restore();

    // Static configuration.
    bool readStaticDeviceConfig(StaticDeviceConfig* config);
    bool sendStaticDeviceConfig(const StaticDeviceConfig& config);
    bool backupStaticDeviceConfig(const std::string& path);
    bool changeStaticDeviceConfig(const std::string& path);

    // ---- flash parameters (flash_protocol.cpp) -----------------------------------------------
    // Parameter numbers of the calibrations; sent as one byte. Other numbers travel the same way.
    enum FlashParamType : uint8_t {
        RGB_EXTRINSIC = 0,
        TOF_EXTRINSIC = 1,
        RGB_INTRINSIC_1080 = 5,
        RGB_INTRINSIC_720 = 6,
        RGB_INTRINSIC_480 = 7,
        TOF_INTRINSIC = 9,
        DISPLAY_EXTRINSIC = 11,
        IMU_CALIBRATION_1 = 13,
        IMU_CALIBRATION_2 = 14,
        IMU_CALIBRATION_3 = 15,
        STEREO_FISHEYES_PDM = 17,  // 5 packets
        STEREO_DISPLAY = 18,       // 4 packets
        FISHEYES_BUFFER = 19,      // 9 packets and a closing packet
    };
    // One parameter carries at most this many bytes; a packet 48.
    static constexpr int kFlashParamBytes = 58;
    static constexpr int kFlashPacketBytes = 48;

    // `length` bytes of the parameter into `dst` (untouched on failure); no retry.
    bool hidReadFlash(FlashParamType type, uint8_t* dst, int length);
    // Writes and reads back, up to 10 passes; pauses 3 s after every accepted write.
    bool hidWriteFlash(FlashParamType type, const uint8_t* data, int length);
    // Reads that check the values: a proper rotation, focal lengths in (1, 10000).
    bool hidReadFlashExtrinsic(FlashParamType type, transform& out);
    bool hidReadFlashIntrinsic(FlashParamType type, pdm& out);
    bool hidWriteFlashExtrinsic(FlashParamType type, const transform& value);
    bool hidWriteFlashIntrinsic(FlashParamType type, const pdm& value);
    // `packets` (4 or 5) packets of 48 bytes; the image is the first 184 bytes of the parameter.
    bool readPdmPackets(stereo_pdm_calibration_f& image, FlashParamType type, int packets);
    bool writePdmPackets(const stereo_pdm_calibration_f& image, FlashParamType type, int packets);
    // Row-major 3x3: determinant within 1e-4 of 1, and m^T m and m m^T the identity within 1e-4.
    static bool isValidRotation(const float* m);

    // ---- calibration transfers (calibration_transfer.cpp) -------------------------------------
    bool readRGBExtrinsic(transform& out);
    bool writeRGBExtrinsic(const transform& value);
    bool readRGBIntrinsic1080(pdm& out);
    bool writeRGBIntrinsic1080(const pdm& value);
    bool readRGBIntrinsic720(pdm& out);
    bool writeRGBIntrinsic720(const pdm& value);
    bool readRGBIntrinsic480(pdm& out);
    bool writeRGBIntrinsic480(const pdm& value);
    bool readToFExtrinsic(transform& out);
    bool writeToFExtrinsic(const transform& value);
    bool readToFIntrinsic(pdm& out);
    bool writeToFIntrinsic(const pdm& value);
    bool readDisplayExtrinsic(transform& out);
    bool writeDisplayExtrinsic(const transform& value);
    // The display intrinsic is not stored on the device: false, nothing sent.
    bool readDisplayIntrinsic(pdm& out);
    bool writeDisplayIntrinsic(const pdm& value);

    bool readRGBCalibration(rgb_calibration& out);
    bool writeRGBCalibration(const rgb_calibration& value);
    bool readToFCalibration(pdm_calibration& out);
    bool writeToFCalibration(const pdm_calibration& value);
    // Transfer the extrinsic, then report false (no display intrinsic).
    bool readDisplayCalibration(pdm_calibration& out);
    bool writeDisplayCalibration(const pdm_calibration& value);
    bool readStereoPdm(stereo_pdm_calibration& out, FlashParamType type, int packets);
    bool readStereoDisplay(stereo_pdm_calibration& out);
    bool writeStereoDisplay(const stereo_pdm_calibration& value);
    bool readStereoFisheyesPDMCalibration(stereo_pdm_calibration& out);
    bool writeStereoFisheyesPDMCalibration(const stereo_pdm_calibration& value);
    bool readStereoFisheyesCalibration(stereo_fisheyes& out, int& version);
    bool writeStereoFisheyesCalibration(const stereo_fisheyes& value, int version);
    bool readFisheyesBufferCalibration(std::array<uint8_t, 432>& buffer);
    bool writeFisheyesBufferCalibration(const std::array<uint8_t, 432>& buffer);
    bool readImuCalib(std::array<int8_t, 174>& block);
    bool writeImuCalib(const std::array<int8_t, 174>& block);
    bool readImuCalib(std::array<float, 14>& first, std::array<float, 14>& second);
    bool writeImuCalib(const std::array<float, 14>& first, const std::array<float, 14>& second);

private:
    // What the decoders need of the identity, read once per report.
    struct DecoderSettings {
        HID::Hardware hardware;
        Version softwareVersion;
        float accelSaturation;
    };
    DecoderSettings decoderSettings() const;

    void run();
    void stopAndJoin();
    // After an unregistration: stops the reader when no callback of any kind is left.
    void stopWhenUnused(const char* debugText);
    void startIfStopped();
    void keepReaderRunning();
    void deliverUnhandled(const uint8_t* report, int length, int64_t hostTime);
    // To the event callbacks, when there are any.
    void deliverEvent(int64_t hostTime, int64_t edgeTime, int32_t type, int32_t state);
    void handleGps(const uint8_t* report);
    void handleDeviceStatus(const uint8_t* report, int length);
    void downloadDeviceLog(uint32_t count, int length);
    // True at most once per second (transport clock) for each `last` stamp.
    bool throttle(std::atomic<int64_t>& last);

    bool start6DofEdgeStream(uint8_t edgeByte);
    // Writes `command` and discards one 63-byte reply; the outcome of the write.
    bool sendCommand(std::initializer_list<uint8_t> command);

    platform::HidBackend& m_hidBackend;
    platform::UsbBackend& m_usb;
    platform::Clock& m_clock;

    mutable std::recursive_mutex m_exchangeMutex;
    mutable std::mutex m_stateMutex;

    std::atomic<libusb_context*> m_context{nullptr};
    std::atomic<libusb_device*> m_device{nullptr};
    std::atomic<libusb_device_handle*> m_handle{nullptr};
    std::atomic<hid_device*> m_hid{nullptr};  // null = detached; changed under m_exchangeMutex

    // Identity, under m_stateMutex.
    std::string m_uuid;
    std::string m_deviceVersion;
    Version m_hardwareVersion;
    Version m_softwareVersion;
    std::string m_codeName;
    HID::Hardware m_hardware = HID::FQSLAM80;
    float m_accelSaturation = 1.9990234375f;  // 2 g x 2047/2048

    // Mode bytes, under m_exchangeMutex; kept across detach and attach.
    bool m_edge6dof = false;
    uint8_t m_uvcMode = 1;
    uint8_t m_embeddedAlgoMode = 0;
    bool m_flipMode = false;
    HID::RotationOutput m_rotationOutput{};

    // Under m_exchangeMutex.
    int m_reportLength = 63;
    int m_reportId = 1;

    // Reader thread.
    std::mutex m_threadMutex;
    std::thread m_thread;
    std::atomic<bool> m_stop{true};
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_readerId{};
    std::mutex m_startMutex;  // with m_started: start() waits for the thread to run
    std::condition_variable m_started;
    bool m_threadStarted = false;   // under m_startMutex
    bool m_stopFromReader = false;  // under m_startMutex: the last stop came from a callback
    std::unique_ptr<HID_Private> m_self;  // set only on the reader thread, see releaseOnReaderExit
    std::atomic<int64_t> m_lastNoHidLog{INT64_MIN};

    detail::CallbackRegistry<const std::shared_ptr<hid_raw>&> m_unhandledSignal;
    detail::CallbackRegistry<const std::shared_ptr<hid_raw>&> m_imu128Signal;
    detail::CallbackRegistry<const std::shared_ptr<imu>&> m_imuSignal;
    detail::CallbackRegistry<const std::shared_ptr<pose>&> m_poseSignal;
    detail::CallbackRegistry<const std::shared_ptr<event>&> m_eventSignal;
    detail::CallbackRegistry<const std::vector<uint8_t>&> m_deviceStatusSignal;
    detail::CallbackRegistry<const std::vector<uint8_t>&> m_gpsDataSignal;
    detail::CallbackRegistry<const std::vector<uint8_t>&> m_gpsDistanceSignal;
    detail::CallbackRegistry<const std::vector<uint8_t>&> m_magnetismSignal;

    // Reader-thread state; survives stop and start.
    std::array<uint8_t, 80> m_gpsRecord{};
    bool m_gpsComplete = false;
    uint64_t m_statusCount = 0;
    const std::string m_deviceLogPath = "./nembraLog/glass_log.txt";  // relative to the working directory
    std::optional<int64_t> m_lastImuTime;
    std::optional<int64_t> m_lastImuAbTime;
    std::optional<int64_t> m_lastPoseTime;
    std::optional<int64_t> m_lastPoseAbTime;
    uint64_t m_posesBuilt = 0;
    std::atomic<int64_t> m_lastZeroScaleWarning{INT64_MIN};
    std::atomic<int64_t> m_lastBadTimeWarning{INT64_MIN};
    std::atomic<int64_t> m_lastPoseTimeWarning{INT64_MIN};

    mutable std::mutex m_stereoTimestampsMutex;
    std::map<int32_t, int64_t> m_stereoTimestamps;
};

}  // namespace FqSlam
