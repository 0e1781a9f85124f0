// The device's 3-DoF orientation stream: the host's IMU-only filter fed by the IMU stream (start
// mode 0), or the rotation of the SLAM poses (modes 1 and 2), answering queries for the present and
// for given host times.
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
class DevicePrivate;
class ImuSensorImpl;
class Slam;
class SlamBase;
struct Pose;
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

    // Always true (once started it stays so until stop). Start mode 1 also starts the device's
    // SLAM object in mode 1 on its vision-only back-end and keeps the fisheye images flowing; mode
    // 2 starts the device's SLAM object in mode 1.
    bool start() override;
    // Empties and drops the filter (so no calibration is written), then lets the IMU stream
    // switch the reports off if nobody else needs them; true.
    bool stop() override;
    int registerCallback(std::function<void(const Orientation&)> callback) override;
    bool unregisterCallback(int id) override;
    // In start modes 1 and 2 the rotation and times of the SLAM pose (the vision-only back-end's,
    // or the device's SLAM object's); false, the record untouched, when SLAM has no pose.
    bool get(Orientation& orientation, double prediction) override;
    bool getAt(Orientation& orientation, double timestamp) override;

    // Whether the stream keeps the device's IMU reports flowing.
    bool running() const { return m_running.load(); }

private:
    int startMode() const;
    std::shared_ptr<ImuSensorImpl> imuStream() const;
    void init3dofFilter();
    void onSample(const Imu& sample);
    void onPose(const Pose& pose);
    // The SLAM answer of start modes 1 and 2 (`at`: a host time, else a prediction).
    bool slamOrientation(int mode, Orientation& orientation, double argument, bool at);
    std::shared_ptr<DevicePrivate> devicePrivate() const;
    std::shared_ptr<Slam> deviceSlam() const;
    // Remove the pose handler (and the fisheye keep-alive callback); m_startMutex held.
    void unregisterSlamHandlersOfPose();
    void unregisterSlamHandlers();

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
    // The pose handler's registration, with whichever SLAM object or back-end holds it, and the
    // fisheye keep-alive callback; guarded by m_startMutex.
    std::shared_ptr<SlamBase> m_poseBackend;
    std::shared_ptr<Slam> m_poseSlam;
    int m_poseCallbackId = -1;
    int m_fisheyeCallbackId = -1;
    // The device object of a start in mode 1; written by start, read by the queries.
    mutable std::mutex m_deviceMutex;
    std::shared_ptr<DevicePrivate> m_devicePrivate;
    std::mutex m_filterMutex;  // guards m_filter; never held while callbacks run
    std::unique_ptr<imu3dof::Filter> m_filter;
    std::atomic<bool> m_running{false};
};

}  // namespace wq
