// The device's IMU stream, with the IMU calibration it applies, reads from and writes to the
// device's flash and the calibration file, and the switch of the device's IMU reports.
#pragma once

#include <wq/callback_map.h>
#include <wq/imu_sensor.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FqSlam {
class HID;
struct imu;
}  // namespace FqSlam

namespace wq {

class DeviceDriver;
class TimeServer;
namespace detail {
struct ImuConsumers;
}

// Samples are converted and delivered on the device's HID reader thread without any lock of the
// stream: the calibration is an atomic pointer to an immutable record. m_registrationMutex makes
// "first callback → subscribe" and "last callback removed → unsubscribe" one step each; it is
// never held while samples are delivered. The HID subscription holds the stream weakly, and the
// destructor ends it, so a packet arriving meanwhile is dropped. Hold the stream by shared_ptr.
class ImuSensorImpl : public ImuSensor, public std::enable_shared_from_this<ImuSensorImpl> {
public:
    // `driver` is empty for a stream without device (treated like the virtual device). A real
    // device's calibration is read from its flash; the virtual device's from "imu_calib.json" in
    // the default calibration folder.
    explicit ImuSensorImpl(std::shared_ptr<DeviceDriver> driver);
    // A stream without driver named `serial`; it reads no calibration.
    explicit ImuSensorImpl(const std::string& serial);
    ~ImuSensorImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Imu&)> callback) override;
    // False also when the callback was removed but others remain, and on the virtual device.
    bool unregisterCallback(int id) override;

    // Whether the device's IMU reports flow for this stream, SLAM or the orientation stream.
    bool running();
    // Switches the device's IMU reports off unless a consumer still needs them.
    bool chainStop();
    // An externally produced sample (accel in m/s²), delivered on the caller's thread.
    void pushImu(const Imu& imu, bool applyCalibration, bool convertTime);

    // Reads the calibration from the device's flash (replacing the one held on success), then
    // returns a copy of the one held.
    std::optional<ImuSensorCalibration> calibration();
    // Replaces the calibration held; an undefined one is refused (false, the old one stays).
    bool setCalibration(const ImuSensorCalibration& calibration);
    // Writes the calibration to the device's flash and verifies it by reading it back; the
    // calibration held is not changed.
    bool writeCalibration(const ImuSensorCalibration& calibration);
    // "imu_calib.json" of `directory` (which ends with its separator).
    bool getImuCalibrationFromFile(ImuSensorCalibration& calibration, std::string directory);
    bool writeImuCalibrationToFile(const ImuSensorCalibration& calibration, std::string directory);

private:
    void onPacket(const std::shared_ptr<FqSlam::imu>& packet);
    bool isVirtual() const;
    detail::ImuConsumers consumers() const;
    void hold(const ImuSensorCalibration& calibration);
    bool writeOffsetForm(FqSlam::HID& hid, const std::vector<std::int8_t>& buffer);
    bool writeExtendedForm(FqSlam::HID& hid, const std::vector<std::int8_t>& buffer);

    std::shared_ptr<TimeServer> m_timeServer;
    std::shared_ptr<DeviceDriver> m_driver;
    std::string m_serialNumber;
    CallbackMap<const Imu&> m_callbackMap;
    std::mutex m_registrationMutex;  // guards the two fields below
    int m_hidImuCallbackId = -1;     // -1 while not subscribed
    std::weak_ptr<FqSlam::HID> m_subscribedHid;
    // The number of the HID subscription whose packets are delivered (see removeStreamCallback).
    std::atomic<std::uint64_t> m_hidSubscription{0};
    std::atomic<bool> m_started{false};
    std::atomic<std::shared_ptr<const ImuSensorCalibration>> m_imuCalibration;
};

}  // namespace wq
