// `FqSlam::Edge`: control of the SLAM that runs on the device, over the device's shared HID channel:
// enable and reset, IMU fusion and pose post-filter, on-device IMU calibration, device queries,
// protect / firmware-update / reset modes, raw I2C, and the HID pose and IMU streams passed through.
#pragma once

#include "transport/edge/include/aec_control.h"
#include "transport/edge/include/bno080.h"
#include "transport/edge/include/hid_channel_slot.h"
#include "transport/hid/include/hid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace FqSlam {

// The five reply bytes 3..7 of the temperature query (each 0..255); all zero on failure.
struct temperature {
    int32_t values[5] = {};
    bool operator==(const temperature&) const = default;
};

// The device's IMU calibration block as read (reply bytes 5..52), unchanged.
struct calibration_imu {
    uint8_t data[48] = {};
    bool operator==(const calibration_imu&) const = default;
};

// Commands are HID output reports on the channel; a command reads and discards one reply, a query
// reads and decodes one. Each request and its reply hold the channel's exchange lock. Without a
// channel (after detachUsb) every operation returns false, -1, an empty text or an all-zero
// record and sends nothing. Failure notices go to standard error.
//
// Thread safety: each operation takes a copy of the channel when it starts, so attachUsb and
// detachUsb may run on another thread; a command whose device leaves meanwhile fails. The pose,
// lost and IMU callbacks run on the HID reader thread.
class Edge {
public:
    // Passed as their integer values; fusion mode 4 selects rotation output 3 (see configureImuFusion).
    enum ImuFusionMode : int32_t {};
    enum UvcStreamMode : int32_t {};
    enum EmbeddedAlgoMode : int32_t {};
    enum RotationDataType : int32_t {};

    using PoseCallback = HID::PoseCallback;
    using ImuCallback = HID::ImuCallback;

    // Stores the channel and hands it to the auto-exposure and IMU-sensor objects; sends nothing.
    explicit Edge(std::shared_ptr<HID> hid);
    virtual ~Edge();
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;

    // Replaces the channel (after a replug); the stored configuration stays and can be re-sent
    // with applyImuFusionConfiguration() and configurePostFilter().
    void attachUsb(std::shared_ptr<HID> hid);
    void detachUsb();

    // "2.0.0-1"
    static std::string version();
    std::string deviceVersion() const;

    AECControl& aecControl() { return m_aec; }
    BNO080& imuSensor() { return m_imuSensor; }

    // ---- modes and streams (the HID channel's operations) ----------------------------------
    bool setEnabled(bool enabled);
    bool setUvcStreamMode(UvcStreamMode mode);
    bool setEmbeddedAlgoMode(EmbeddedAlgoMode mode);
    bool setFlip(bool flip);
    // Type 0 -> rotation output 0, 1 -> 2, 2 -> 1; any other type: false, nothing sent.
    bool setRotationDataType(RotationDataType type);

    int registerPoseCallback(const PoseCallback& callback);
    bool unregisterPoseCallback(int id);
    // Only the poses of lost tracking (status 64..95) reach `callback`; unregister the id with
    // unregisterLostCallback.
    int registerLostCallback(const PoseCallback& callback);
    bool unregisterLostCallback(int id);
    int registerImuCallback(const ImuCallback& callback);
    bool unregisterImuCallback(int id);

    // ---- IMU fusion and post-filter -----------------------------------------------------------
    // 02 E4 23 mode sync, then on firmware before 1.3.3 the offset as one byte (clamped to
    // 0..255), from 1.3.3 on offset × 10 and prediction × 10 as 16 bits LE each. After a written
    // request the rotation output becomes 3 for mode 4, else 0. True when the request was written.
    bool configureImuFusion(ImuFusionMode mode, bool sync, float offset, float prediction);
    bool applyImuFusionConfiguration();
    bool setImuFusionMode(ImuFusionMode mode);
    bool setImuSync(bool sync);
    bool setFishEyeTimestampOffset(float offset);  // clamped to 0..6553.5
    bool setImuFusionPrediction(float prediction);  // clamped to 0..6553.5

    // 02 1D 9A enabled rot trans; each coefficient clamped to 0..1 and sent as min(c × 256, 255).
    bool configurePostFilter(bool enabled, float rotation, float translation);
    bool configurePostFilter();
    bool enablePostFilter();
    bool disablePostFilter();
    bool setPostFilterCoefRotation(float rotation);
    bool setPostFilterCoefTranslation(float translation);

    // ---- on-device SLAM and IMU calibration ---------------------------------------------------
    bool resetEdge();          // also switches 6-DoF tracking on again
    bool resetEdgeKeepPose();
    bool runImuCalib();
    int getImuCalibResult();   // 0..255, or -1
    bool enableImuCalibRectify();
    bool disableImuCalibRectify();
    // On success `version` and `calibration` are set; otherwise both stay untouched.
    bool readImuCalib(int& version, calibration_imu& calibration);

    // ---- queries --------------------------------------------------------------------------------
    temperature getTemperature();
    std::string getBootloaderVersion();
    // The device's 32-bit count × 32, kept in 32 bits and read as signed; -1 on failure.
    int32_t getTimeBase();
    int32_t getLastRecordTimestamp();

    // ---- maintenance ----------------------------------------------------------------------------
    // True when the request was written; the device then stays in protect mode.
    bool gotoProtectMode();
    // Enter protect mode first when this object has not, then send their own request, in one call.
    bool gotoFirmwareUpdateMode();
    bool softwareReset();

    // ---- raw I2C (the first argument is not sent) -----------------------------------------------
    // Lengths 0..60; `out` receives `length` bytes.
    bool readI2C(int bus, unsigned int reg, int length, uint8_t* out);
    // Lengths 0..57.
    bool writeI2C(int bus, unsigned int reg, int length, const uint8_t* data);

private:
    struct FusionSettings {
        ImuFusionMode mode{};
        bool sync = false;
        float offset = 0.f;
        float prediction = 0.f;
    };
    struct PostFilterSettings {
        bool enabled = false;
        float rotation = 0.f;
        float translation = 0.f;
    };

    FusionSettings fusion() const;
    PostFilterSettings postFilter() const;
    bool setImuCalibRectify(bool enabled);
    bool maintenance(uint8_t first, uint8_t second);

    HidChannelSlot m_hid;
    std::atomic<bool> m_protectMode{false};
    mutable std::mutex m_settingsMutex;  // the stored configuration below
    FusionSettings m_fusion;
    PostFilterSettings m_postFilter;
    bool m_imuCalibRectify = false;
    AECControl m_aec;
    BNO080 m_imuSensor;
};

}  // namespace FqSlam
