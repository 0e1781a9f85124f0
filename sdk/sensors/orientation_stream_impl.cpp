/*
 * Produces orientation records from one of two sources, chosen by the start mode. In modes 1 and 2
 * they are SLAM poses, forwarded by onPose() and queried through slamOrientation(); in the other
 * modes IMU samples feed a filter in onSample(), and getAt() queries that filter. start() gets the
 * device sending, then init3dofFilter() creates the filter and registers the handler for the mode.
 * m_startMutex keeps start, stop and destruction apart, and m_filterMutex guards the filter
 * against the threads that deliver samples or ask for orientations. The handlers hold the stream
 * weakly, so it must be owned by a shared_ptr.
 */
#include "sdk/sensors/orientation_stream_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/rate_limited_log.h"
#include "sdk/core/signature.h"
#include "sdk/sensors/imu3dof/filter.h"
#include "sdk/sensors/imu3dof/services.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "sdk/slam/slam_base.h"
#include "sdk/slam/slam_impl.h"
#include "transport/hid/include/hid.h"

#include <wq/imu_sensor.h>
#include <wq/pose.h>
#include <wq/sdk.h>
#include <wq/slam.h>
#include <wq/time_server.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace wq {
namespace {

constexpr double kG = 9.80665;
constexpr double kKelvin = 273.15;
// Rates below this reach the filter as 0 (rad/s).
constexpr double kRateFloor = 0.01;

// Converts to the filter's units: m/s² to g and kelvin to °C, so 9.80665 becomes 1 and 298.15 K
// becomes 25 °C. Rates stay in rad/s.
imu3dof::InertialData inertialData(const Imu& sample) {
    imu3dof::InertialData d;
    d.time = sample.hostTimestamp;
    for (int i = 0; i < 3; ++i) {
        d.accel[i] = sample.accel[i] / kG;
        // Applied per axis and by magnitude: 0.009 becomes 0, while −0.02 and exactly 0.01 pass
        // unchanged. A NaN also passes, because its comparison is false, and onSample() can then
        // recognise the sample as dropped.
        d.gyro[i] = std::abs(sample.gyro[i]) < kRateFloor ? 0.0 : sample.gyro[i];
        d.accelSaturation[i] = sample.accelSaturation[i];
    }
    d.temperature = sample.temperature - kKelvin;
    return d;
}

std::array<double, 3> toArray(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

// The id names the calibration file, so a serial that had to be altered is logged with the
// resulting name; otherwise the file could not be traced back to its device.
std::string fileIdOf(const std::string& serial) {
    bool changed = false;
    std::string id = imu3dof::calibrationFileId(serial, &changed);
    if (changed) {
        log::getLogger()->warn("Device serial \"{}\" is not a plain file name: its dynamic IMU calibration is kept as "
                               "\"{}.wqcd\"",
                               serial, id);
    }
    return id;
}

}  // namespace

OrientationStreamImpl::OrientationStreamImpl(std::shared_ptr<DeviceDriver> driver)
    : m_timeServer(getTimeServer()), m_driver(std::move(driver)) {
    // A missing driver and a virtual device share one serial, and so one calibration id.
    m_serialNumber = m_driver && m_driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL ? m_driver->serialNumber()
                                                                                     : "virtual-sn";
    m_calibrationId = fileIdOf(m_serialNumber);
    log::getLogger()->trace("create OrientationStreamImpl {}", m_serialNumber);
}

OrientationStreamImpl::OrientationStreamImpl(const std::string& serial)
    : m_timeServer(getTimeServer()), m_serialNumber(serial), m_calibrationId(fileIdOf(serial)) {
    log::getLogger()->trace("create OrientationStreamImpl {} virtual", m_serialNumber);
}

OrientationStreamImpl::~OrientationStreamImpl() {
    log::getLogger()->trace("delete OrientationStreamImpl");
    std::lock_guard start(m_startMutex);
    // Removed from the stream the callback was registered with, not from whatever imuStream()
    // returns now, since the id has meaning only there. A handler that still fires finds its weak
    // pointer expired and does nothing.
    if (m_imuCallbackId >= 0) {
        if (const auto imu = m_imuStream.lock()) imu->unregisterCallback(m_imuCallbackId);
    }
    unregisterSlamHandlers();
    // The filter goes with the members; one in a stable period of more than 2 s writes its
    // calibration.
}

// With a driver its mode decides and m_slamStartMode is ignored. The mode is read anew on each
// call, so a change reaches queries at once but the registered handlers only at the next
// init3dofFilter().
int OrientationStreamImpl::startMode() const {
    return m_driver ? static_cast<int>(m_driver->slamStartMode()) : static_cast<int>(m_slamStartMode.load());
}

// The driver's device object's IMU stream, or the virtual device's for a stream without driver.
std::shared_ptr<ImuSensorImpl> OrientationStreamImpl::imuStream() const {
    std::shared_ptr<ImuSensor> imu;
    if (m_driver) {
        if (const auto device = m_driver->deviceImpl()) imu = device->imuSensor();
    } else if (const auto device = getVirtualDevice()) {
        imu = device->imuSensor();
    }
    // An IMU object of another class gives null here, which the callers treat like a missing one.
    return std::dynamic_pointer_cast<ImuSensorImpl>(imu);
}

std::shared_ptr<DevicePrivate> OrientationStreamImpl::devicePrivate() const {
    // The pointer is copied under the lock and used after it, so the device stays alive for the
    // caller without blocking start(). It is null until a start in mode 1 has set it.
    std::lock_guard lock(m_deviceMutex);
    return m_devicePrivate;
}

std::shared_ptr<Slam> OrientationStreamImpl::deviceSlam() const {
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    return device ? device->slam() : nullptr;
}

bool OrientationStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard start(m_startMutex);
    // A second start must not get further: init3dofFilter() would replace the filter and lose its
    // state.
    if (m_running) return true;
    log::getLogger()->debug("Start 3dof stream.");
    const int mode = startMode();
    if (m_driver) {
        const auto imu = imuStream();
        // Reports that already flow for the IMU stream, SLAM or this stream need no further mode
        // command.
        if (imu && !imu->running()) {
            // With the 6-DoF output off the device sends its IMU reports.
            if (const auto hid = m_driver->hid()) hid->setEdge6dofEnabled(false);
        }
        const auto device = m_driver->deviceImpl();
        if (mode == 1) {
            {
                std::lock_guard lock(m_deviceMutex);
                // Set before init3dofFilter(), which fetches the vision-only back-end through
                // devicePrivate().
                m_devicePrivate = device;
            }
            if (device && device->slamVisionOnly()) {
                const auto fisheyes = device->fisheyeCameras();
                // An older registration is removed first, so that this stream never holds more
                // than one of these empty callbacks.
                if (m_fisheyeCallbackId >= 0 && fisheyes) fisheyes->unregisterCallback(m_fisheyeCallbackId);
                m_fisheyeCallbackId = -1;
                // Host SLAM needs the fisheye images flowing whoever else listens.
                if (fisheyes) m_fisheyeCallbackId = fisheyes->registerCallback([](const FisheyeImages&) {});
                if (const auto slam = std::dynamic_pointer_cast<SlamImpl>(device->slam())) slam->start(Slam::Mixed);
            }
        } else if (mode == 2) {
            if (const auto slam = deviceSlam()) slam->start(Slam::Mixed);
        }
    }
    // Comes after the device and SLAM have been started, and before m_running is set; samples may
    // reach the new filter before start() returns.
    init3dofFilter();
    m_running = true;
    return true;
}

// Replaces the filter and moves the handlers to the current source. start() calls it with
// m_startMutex held, which also protects the callback ids changed here.
void OrientationStreamImpl::init3dofFilter() {
    auto fresh = std::make_unique<imu3dof::Filter>(m_calibrationId, "./");
    {
        // Only the pointer swap is locked, so a sample being processed finishes on the old filter
        // and the next one meets the new one.
        std::lock_guard lock(m_filterMutex);
        std::swap(fresh, m_filter);
    }
    fresh.reset();  // the old filter, outside the lock: it may write its calibration

    const int mode = startMode();
    if (mode == 1 || mode == 2) {
        std::weak_ptr<OrientationStreamImpl> self = weak_from_this();
        const auto handler = [self](const Pose& pose) {
            if (const auto stream = self.lock()) stream->onPose(pose);
        };
        // Without this a repeated call would leave the earlier handler registered, and each pose
        // would be delivered twice.
        unregisterSlamHandlersOfPose();
        if (mode == 1) {
            const auto device = devicePrivate();
            if (const auto backend = device ? device->slamVisionOnly() : nullptr) {
                m_poseCallbackId = backend->registerCallback(handler);
                // Kept together with the id, because the id is valid only for this object.
                m_poseBackend = backend;
            }
            log::getLogger()->trace("3dof IMU only filter reset {} {}.", m_callbackMap.hasRegistered(),
                                    m_poseCallbackId);
        } else if (const auto slam = deviceSlam()) {
            m_poseCallbackId = slam->registerCallback(handler);
            m_poseSlam = slam;
        }
        // The IMU handler is not registered in modes 1 and 2; orientations come from the poses
        // there.
        return;
    }

    const auto imu = imuStream();
    if (!imu) return;
    // stop() leaves the IMU handler registered, so the next start meets the old one here. Without
    // its removal each sample would enter the filter twice.
    if (m_imuCallbackId >= 0) {
        if (const auto previous = m_imuStream.lock()) previous->unregisterCallback(m_imuCallbackId);
    }
    std::weak_ptr<OrientationStreamImpl> self = weak_from_this();
    m_imuCallbackId = imu->registerCallback([self](const Imu& sample) {
        if (const auto stream = self.lock()) stream->onSample(sample);
    });
    m_imuStream = imu;
    log::getLogger()->trace("3dof IMU only filter reset {} {}.", m_callbackMap.hasRegistered(), m_imuCallbackId);
}

// The pose handler is removed from the object it was registered with (the vision-only back-end in
// mode 1, the device's SLAM object in mode 2).
void OrientationStreamImpl::unregisterSlamHandlersOfPose() {
    if (m_poseCallbackId >= 0) {
        if (m_poseBackend) m_poseBackend->unregisterCallback(m_poseCallbackId);
        if (m_poseSlam) m_poseSlam->unregisterCallback(m_poseCallbackId);
    }
    // Id and owners are cleared together, which makes a second call harmless and keeps an old id
    // from being used on another object.
    m_poseCallbackId = -1;
    m_poseBackend.reset();
    m_poseSlam.reset();
}

void OrientationStreamImpl::unregisterSlamHandlers() {
    unregisterSlamHandlersOfPose();
    if (m_fisheyeCallbackId >= 0) {
        // The cameras are looked up again through the driver; if the device is gone, only the id
        // is forgotten.
        const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
        if (const auto fisheyes = device ? device->fisheyeCameras() : nullptr) {
            fisheyes->unregisterCallback(m_fisheyeCallbackId);
        }
        m_fisheyeCallbackId = -1;
    }
}

// Ends delivery but does not stop a SLAM object that start() has started. The IMU handler also
// stays registered; its samples are discarded in onSample() while there is no filter.
bool OrientationStreamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard start(m_startMutex);
    log::getLogger()->debug("Stop 3dof stream");
    {
        // Emptied first, so that dropping it writes no calibration.
        std::lock_guard lock(m_filterMutex);
        if (m_filter) m_filter->clear();
        m_filter.reset();
    }
    unregisterSlamHandlers();
    // Must come before chainStop(), which asks through the device object whether the orientation
    // stream runs. If it still did, the IMU reports would stay on.
    m_running = false;
    if (const auto imu = imuStream()) imu->chainStop();
    return true;
}

// Independent of start(): a callback may be registered before it and survives stop(), because the
// map is not cleared there.
int OrientationStreamImpl::registerCallback(std::function<void(const Orientation&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    const int id = m_callbackMap.registerCallback(std::move(callback));
    log::getLogger()->trace("3dof IMU only callback #{} is registered.", id);
    return id;
}

bool OrientationStreamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const bool removed = m_callbackMap.unregisterCallback(id);
    log::getLogger()->trace("3dof IMU only callback #{} is unregistered ({}).", id, removed);
    return removed;
}

void OrientationStreamImpl::onSample(const Imu& sample) {
    std::optional<Orientation> record;
    {
        std::lock_guard lock(m_filterMutex);
        // No filter exists before the first start and after stop().
        if (!m_filter) return;
        const imu3dof::InertialData data = inertialData(sample);
        // Fed even without listeners, because getAt() answers from the filter's state.
        m_filter->update(data);
        // A sample the filter drops (no host time yet, a non-finite value) gives no record: its
        // time would ask the filter for a prediction to +∞.
        const bool dropped = !std::isfinite(data.time) || !data.accel.allFinite() || !data.gyro.allFinite();
        if (!dropped && m_callbackMap.hasRegistered()) {
            const imu3dof::State3Dof s = m_filter->get3dofAt(sample.hostTimestamp);
            // The infinite host time and the smallest device time are placeholders until the next
            // lines set both. The host time is that of the filter's state, the device time that of
            // the sample.
            record.emplace(s.quaternion, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<std::int64_t>::min());
            record->hostTimestamp = s.time;
            record->edgeTimestampUs = sample.edgeTimestampUs;
            record->setAngularVelocity(toArray(s.angularVelocity));
        }
    }
    // Sent after the filter lock is released: a callback may call getAt(), which takes
    // m_filterMutex itself, and a slow one must not hold up queries.
    if (record) m_callbackMap.sendSignal(*record);
}

// Passes the pose's rotation and both of its times on, without touching the filter. No angular
// velocity is set, unlike in onSample().
void OrientationStreamImpl::onPose(const Pose& pose) {
    if (!m_callbackMap.hasRegistered()) return;
    Orientation record(pose.rotation, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<std::int64_t>::min());
    record.hostTimestamp = pose.hostTimestamp;
    record.edgeTimestampUs = pose.edgeTimestampUs;
    m_callbackMap.sendSignal(record);
}

// With `at` the argument is an absolute host time, otherwise a prediction interval; both go to the
// SLAM object unchanged. Mode 1 asks the vision-only back-end, any other mode the device's first
// SLAM object.
bool OrientationStreamImpl::slamOrientation(int mode, Orientation& orientation, double argument, bool at) {
    Pose pose;
    bool found = false;
    if (mode == 1) {
        const auto device = devicePrivate();
        const auto backend = device ? device->slamVisionOnly() : nullptr;
        if (!backend) return false;
        found = at ? backend->getPoseAt(pose, argument) : backend->getPose(pose, argument);
    } else {
        const auto slam = deviceSlam();
        if (!slam) return false;
        found = at ? slam->getPoseAt(pose, argument) : slam->getPose(pose, argument);
    }
    // Without a pose the record stays as it was: a default pose is no orientation.
    if (!found) return false;
    orientation.setRotation(pose.rotation);
    orientation.hostTimestamp = pose.hostTimestamp;
    orientation.edgeTimestampUs = pose.edgeTimestampUs;
    return true;
}

bool OrientationStreamImpl::getAt(Orientation& orientation, double timestamp) {
    const int mode = startMode();
    if (mode == 1 || mode == 2) {
        std::lock_guard lock(m_filterMutex);
        return slamOrientation(mode, orientation, timestamp, true);
    }
    std::lock_guard lock(m_filterMutex);
    // Before start() and after stop() there is nothing to ask, and the caller's record stays
    // unchanged.
    if (!m_filter) return false;
    const imu3dof::State3Dof s = m_filter->get3dofAt(timestamp);
    // −∞: no state; −1 (for any other time asked): the history could not be searched.
    if (!std::isfinite(s.time) || (s.time == -1 && timestamp != -1)) return false;
    orientation.setQuaternion(s.quaternion);
    orientation.hostTimestamp = s.time;
    // A state computed for an arbitrary time belongs to no single device packet, so the device
    // time gets its smallest value.
    orientation.edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    orientation.setAngularVelocity(toArray(s.angularVelocity));
    return true;
}

// A prediction is relative to now. SLAM receives it as it is, while the filter needs an absolute
// time: with the server at 2,500,000 µs and a prediction of 0.02 s, getAt() is asked for 2.52 s.
bool OrientationStreamImpl::get(Orientation& orientation, double prediction) {
    const int mode = startMode();
    if (mode == 1 || mode == 2) return slamOrientation(mode, orientation, prediction, false);
    // Whole microseconds of the time server, the base of the samples' host times.
    const double now = static_cast<double>(m_timeServer->getServerTimeNow()) * 1e-6;
    return getAt(orientation, now + prediction);
}

}  // namespace wq
