// The IMU stream of the hand controllers, whose reports arrive over the headset's HID channel.
#pragma once

#include <wq/callback_map.h>
#include <wq/imu_sensor.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace FqSlam {
class HID;
struct hid_raw;
}  // namespace FqSlam

namespace wq {

class DeviceDriver;

// Reports are filtered and delivered on the device's HID reader thread, without any lock of the
// stream. m_registrationMutex makes "first callback → subscribe" and "last callback removed →
// unsubscribe" one step each; it is never held while reports are delivered. The HID subscription
// holds the stream weakly and the destructor ends it, so a report arriving meanwhile is dropped:
// hold the stream by shared_ptr. There is no started state: start and stop only send commands.
class HandleImuSensorImpl : public HandleImuSensor, public std::enable_shared_from_this<HandleImuSensorImpl> {
public:
    explicit HandleImuSensorImpl(std::shared_ptr<DeviceDriver> driver);
    ~HandleImuSensorImpl() override;

    // Switch the controllers' IMU output on (off): the mode command, then up to ten confirmation
    // requests; true once the device confirms.
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const HandleImu&)> callback) override;
    // The HID unsubscription's result once the last callback is removed; false while others
    // remain, for an unknown identifier, and without an HID channel.
    bool unregisterCallback(int id) override;

    // The report filter the HID subscription runs on the reader thread: a report 01 AF 71 goes to
    // every callback as its bytes 3..62; any other report is ignored.
    void onReport(const FqSlam::hid_raw& report);

private:
    bool switchOutput(std::uint8_t mode, std::uint8_t confirmation);

    std::shared_ptr<DeviceDriver> m_driver;
    CallbackMap<const HandleImu&> m_callbackMap;
    std::mutex m_registrationMutex;    // guards the two fields below
    int m_hidUnhandledCallbackId = -1;  // -1 while not subscribed
    // The number of the HID subscription whose reports are delivered (see removeStreamCallback).
    std::atomic<std::uint64_t> m_hidSubscription{0};
    std::weak_ptr<FqSlam::HID> m_subscribedHid;
};

}  // namespace wq
