#include "sdk/sensors/orientation_stream_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/rate_limited_log.h"
#include "sdk/core/signature.h"
#include "sdk/sensors/imu3dof/filter.h"
#include "sdk/sensors/imu3dof/services.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "transport/hid/include/hid.h"

#include <wq/imu_sensor.h>
#include <wq/sdk.h>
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

imu3dof::InertialData inertialData(const Imu& sample) {
    imu3dof::InertialData d;
    d.time = sample.hostTimestamp;
    for (int i = 0; i < 3; ++i) {
        d.accel[i] = sample.accel[i] / kG;
        d.gyro[i] = std::abs(sample.gyro[i]) < kRateFloor ? 0.0 : sample.gyro[i];
        d.accelSaturation[i] = sample.accelSaturation[i];
    }
    d.temperature = sample.temperature - kKelvin;
    return d;
}

std::array<double, 3> toArray(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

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
    if (m_imuCallbackId >= 0) {
        if (const auto imu = m_imuStream.lock()) imu->unregisterCallback(m_imuCallbackId);
    }
    // The filter goes with the members; one in a stable period of more than 2 s writes its
    // calibration.
}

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
    return std::dynamic_pointer_cast<ImuSensorImpl>(imu);
}

// Orientations from SLAM poses (modes 1 and 2) need the SLAM object's pose queries, which this
// SDK does not offer yet: say so, and report no orientation.
bool OrientationStreamImpl::unavailableMode(int mode, const char* operation) const {
    // Queries may come at any rate: their lines are limited.
    static detail::RateLimitedLog queryLog;
    if (std::string_view(operation) != "start" && !queryLog.allow()) return false;
    log::getLogger()->error("3dof stream {}: start mode {} (orientation from SLAM poses) is not available", operation,
                            mode);
    return false;
}

bool OrientationStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard start(m_startMutex);
    if (m_running) return true;
    log::getLogger()->debug("Start 3dof stream.");
    const int mode = startMode();
    if (mode != 0) return unavailableMode(mode, "start");
    if (m_driver) {
        const auto imu = imuStream();
        if (imu && !imu->running()) {
            // With the 6-DoF output off the device sends its IMU reports.
            if (const auto hid = m_driver->hid()) hid->setEdge6dofEnabled(false);
        }
    }
    init3dofFilter();
    m_running = true;
    return true;
}

void OrientationStreamImpl::init3dofFilter() {
    auto fresh = std::make_unique<imu3dof::Filter>(m_calibrationId, "./");
    {
        std::lock_guard lock(m_filterMutex);
        std::swap(fresh, m_filter);
    }
    fresh.reset();  // the old filter, outside the lock: it may write its calibration

    const auto imu = imuStream();
    if (!imu) return;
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
    m_running = false;
    if (const auto imu = imuStream()) imu->chainStop();
    return true;
}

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
        if (!m_filter) return;
        const imu3dof::InertialData data = inertialData(sample);
        m_filter->update(data);
        // A sample the filter drops (no host time yet, a non-finite value) gives no record: its
        // time would ask the filter for a prediction to +∞.
        const bool dropped = !std::isfinite(data.time) || !data.accel.allFinite() || !data.gyro.allFinite();
        if (!dropped && m_callbackMap.hasRegistered()) {
            const imu3dof::State3Dof s = m_filter->get3dofAt(sample.hostTimestamp);
            record.emplace(s.quaternion, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<std::int64_t>::min());
            record->hostTimestamp = s.time;
            record->edgeTimestampUs = sample.edgeTimestampUs;
            record->setAngularVelocity(toArray(s.angularVelocity));
        }
    }
    if (record) m_callbackMap.sendSignal(*record);
}

bool OrientationStreamImpl::getAt(Orientation& orientation, double timestamp) {
    const int mode = startMode();
    if (mode != 0) return unavailableMode(mode, "getAt");
    std::lock_guard lock(m_filterMutex);
    if (!m_filter) return false;
    const imu3dof::State3Dof s = m_filter->get3dofAt(timestamp);
    // −∞: no state; −1 (for any other time asked): the history could not be searched.
    if (!std::isfinite(s.time) || (s.time == -1 && timestamp != -1)) return false;
    orientation.setQuaternion(s.quaternion);
    orientation.hostTimestamp = s.time;
    orientation.edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    orientation.setAngularVelocity(toArray(s.angularVelocity));
    return true;
}

bool OrientationStreamImpl::get(Orientation& orientation, double prediction) {
    const int mode = startMode();
    if (mode != 0) return unavailableMode(mode, "get");
    // Whole microseconds of the time server, the base of the samples' host times.
    const double now = static_cast<double>(m_timeServer->getServerTimeNow()) * 1e-6;
    return getAt(orientation, now + prediction);
}

}  // namespace wq
