// The HID channel engine behind FqSlam::HID: the bound HID interface, report writing and
// synchronous reading, bring-up identity, mode bytes and their commands, static configuration.
#pragma once

#include "transport/hid/include/hid.h"
#include "transport/hid/src/platform/hid_backend.h"
#include "transport/usb/src/platform/clock.h"
#include "transport/usb/src/platform/usb_backend.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace FqSlam {

namespace detail {
// A range in g times this is the saturation threshold of the IMU decoders: the largest reading
// is 2047/2048 of full scale.
inline constexpr float kAccelSaturationRatio = 2047.0f / 2048.0f;
}  // namespace detail

// Lock order: m_exchangeMutex (recursive; held from a request to its reply, and while the HID
// interface is opened or closed), then m_stateMutex (the identity fields, a leaf).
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
    // Callbacks of the reader's counted kinds; the reader thread and its registries are not part
    // of this engine yet, so there are none.
    int numSlots() const { return 0; }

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

private:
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
};

}  // namespace FqSlam
