// The device's 3-DoF orientation stream: the host's IMU-only filter fed by the IMU stream (start
// mode 0), answering queries for the present and for given host times.
#pragma once

#include <wq/callback_map.h>
#include <wq/orientation_stream.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace wq {

class DeviceDriver;
class ImuSensorImpl;
class TimeServer;
struct Imu;
namespace imu3dof {
class Filter;
}

// Samples arrive on the device's HID reader thread, its only producer: each is filtered and its
// record built under m_filterMutex, and the callbacks are called after its release, so a callback
// may query the stream. Queries, start and stop take the same lock. The IMU subscription holds the
// stream weakly: hold the stream by shared_ptr.
class OrientationStreamImpl : public OrientationStream, public std::enable_shared_from_this<OrientationStreamImpl> {
public:
    explicit OrientationStreamImpl(std::shared_ptr<DeviceDriver> driver);
    // A stream without driver; it takes its samples from the process's virtual device.
    explicit OrientationStreamImpl(const std::string& serial);
    ~OrientationStreamImpl() override;

    // Always true in start mode 0 (once started it stays so until stop). Modes 1 and 2, the SLAM
    // poses, are not available: an error line and false.
    bool start() override;
    // Empties and drops the filter (so no calibration is written), then lets the IMU stream
    // switch the reports off if nobody else needs them; true.
    bool stop() override;
    int registerCallback(std::function<void(const Orientation&)> callback) override;
    bool unregisterCallback(int id) override;
    bool get(Orientation& orientation, double prediction) override;
    bool getAt(Orientation& orientation, double timestamp) override;

    // Whether the stream keeps the device's IMU reports flowing.
    bool running() const { return m_running.load(); }

private:
    int startMode() const;
    std::shared_ptr<ImuSensorImpl> imuStream() const;
    void init3dofFilter();
    void onSample(const Imu& sample);
    bool unavailableMode(int mode, const char* operation) const;

    std::shared_ptr<TimeServer> m_timeServer;
    std::shared_ptr<DeviceDriver> m_driver;
    std::string m_serialNumber;
    std::string m_calibrationId;  // m_serialNumber made a plain file name
    CallbackMap<const Orientation&> m_callbackMap;
    // The IMU stream the sample handler is registered with, and its identifier there; guarded by
    // m_startMutex, which serialises start, stop and the destructor.
    std::mutex m_startMutex;
    std::weak_ptr<ImuSensorImpl> m_imuStream;
    int m_imuCallbackId = -1;
    std::mutex m_filterMutex;  // guards m_filter; never held while callbacks run
    std::unique_ptr<imu3dof::Filter> m_filter;
    std::atomic<bool> m_running{false};
};

}  // namespace wq
