/*
 * Connects five sensor streams to the device's HID channel. Registering a callback hooks a
 * function into that channel: raw GPS and device status bytes pass through as they come, while
 * events, GPS distance and magnetism are converted to their public types first. Starting and
 * stopping is independent of registration and only switches the device's output, by a fixed
 * command for the GPS, GPS distance and magnetism streams and through the IMU reports for events.
 * Without a driver or HID channel, registration gives -1 and unregistration gives false.
 */
#include "sdk/streams/hid_sensor_streams_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/rate_limited_log.h"
#include "sdk/core/signature.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "transport/hid/include/hid.h"

#include <wq/time_server.h>

#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <utility>

namespace wq {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::int64_t kEventClockPeriodUs = 4294967295;  // the device's 32-bit µs counter
// The highest index that gpsDistanceFrom reads is 8, so nine bytes are the least it can accept.
// Reading a further field means raising this too.
constexpr std::size_t kGpsDistanceBytes = 9;
// Taken from the public struct's own array, so the length check and the copy follow when that
// array changes size.
constexpr std::size_t kMagnetismBytes = sizeof(TerrestrialMagnetismData::data);
constexpr std::size_t kCommandBytes = 63;

// One limiter per record kind, so a run of short records of one kind does not silence the error
// for the other.
detail::RateLimitedLog g_shortGpsDistanceLog;
detail::RateLimitedLog g_shortMagnetismLog;

// A 63-byte command from its leading bytes, sent with the device's request/reply exchange.
bool sendCommand(const std::shared_ptr<DeviceDriver>& driver, std::initializer_list<unsigned char> head) {
    const auto device = driver ? driver->deviceImpl() : nullptr;
    if (!device) return false;
    Bytes command(head);
    // Pads with zeros: a six-byte head is followed by 57 zero bytes, a five-byte head by 58.
    command.resize(kCommandBytes, 0);
    // The exchange needs a buffer for the answer, but its content is dropped here; callers learn
    // only whether the exchange succeeded.
    Bytes reply(kCommandBytes, 0);
    return device->hidWriteAndRead(command, reply);
}

std::shared_ptr<FqSlam::HID> hidOf(const std::shared_ptr<DeviceDriver>& driver) {
    return driver ? driver->hid() : nullptr;
}

}  // namespace

// ---- converters ---------------------------------------------------------------------------------

std::optional<GPSDistanceData> detail::gpsDistanceFrom(const std::vector<std::uint8_t>& r) {
    // Must come before the indexing below. Eight bytes are refused, nine are enough, and what
    // follows the ninth byte in a longer record is ignored.
    if (r.size() < kGpsDistanceBytes) {
        // The limiter decides only about the log line; the short record is dropped either way.
        if (g_shortGpsDistanceLog.allow()) {
            log::getLogger()->error("GPS distance record of {} bytes (needs {}): dropped", r.size(), kGpsDistanceBytes);
        }
        return std::nullopt;
    }
    GPSDistanceData d;
    // Low byte first: r[2] = 0x34 and r[3] = 0x12 give 0x1234, that is 4660. The bytes are
    // promoted to int before the shift, so the high byte is not lost.
    d.value0 = r[2] | r[3] << 8;
    d.value1 = r[4] | r[5] << 8;
    d.value2 = r[8];
    return d;
}

std::optional<TerrestrialMagnetismData> detail::terrestrialMagnetismFrom(const std::vector<std::uint8_t>& r) {
    if (r.size() < kMagnetismBytes) {
        if (g_shortMagnetismLog.allow()) {
            log::getLogger()->error("Terrestrial magnetism record of {} bytes (needs {}): dropped", r.size(),
                                    kMagnetismBytes);
        }
        return std::nullopt;
    }
    TerrestrialMagnetismData d;
    // The bytes are copied as they stand, without conversion, so the values are read in the host's
    // byte order. Bytes beyond the array's size are ignored.
    std::memcpy(d.data.data(), r.data(), kMagnetismBytes);
    return d;
}

Event detail::eventFrom(const FqSlam::event& e, std::int64_t hostUs) {
    Event out;
    // Microseconds become seconds, so 1500000 gives 1.5. On kNoTime the field keeps its default,
    // while the device's own timestamp below is filled in regardless.
    if (hostUs != TimeServer::kNoTime) out.hostTimestamp = static_cast<double>(hostUs) * 1e-6;
    out.edgeTimestampUs = e.edgeTimestamp;
    out.type = e.type;
    out.state = e.state;
    return out;
}

// ---- events -------------------------------------------------------------------------------------

EventStreamImpl::EventStreamImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)), m_timeServer(getTimeServer()),
      m_serialNumber(m_driver ? m_driver->serialNumber() : std::string()) {
    // The initialisers above rely on m_driver being declared first in the class: the serial number
    // is read through the member, because the parameter has been moved from by then.
    log::getLogger()->trace("create EventStreamImpl {}", m_serialNumber);
}

EventStreamImpl::~EventStreamImpl() { log::getLogger()->trace("delete EventStreamImpl"); }

bool EventStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    // A repeated start sends nothing to the device. A failed one leaves the flag false, so the
    // next call tries again.
    if (m_running) return true;
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    // The cast gives null when there is no IMU sensor or it is of another class; start then goes
    // the HID way below.
    const auto imu = device ? std::dynamic_pointer_cast<ImuSensorImpl>(device->imuSensor()) : nullptr;
    if (imu && imu->running()) {
        m_running = true;
    } else {
        // With the 6-DoF output off the device sends its IMU reports, and the events in them.
        const auto hid = hidOf(m_driver);
        m_running = hid && hid->setEdge6dofEnabled(false);
    }
    return m_running;
}

bool EventStreamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    // Cleared before chainStop, so running() already reads false while the IMU stream decides
    // whether the reports are still needed.
    m_running = false;
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    if (const auto imu = device ? std::dynamic_pointer_cast<ImuSensorImpl>(device->imuSensor()) : nullptr) {
        imu->chainStop();
    }
    return true;
}

int EventStreamImpl::registerCallback(std::function<void(const Event&)> callback) {
    const auto hid = hidOf(m_driver);
    if (!hid) return -1;
    return hid->registerEventCallback(
        [server = m_timeServer, serial = m_serialNumber, f = std::move(callback)](const std::shared_ptr<FqSlam::event>& e) {
            // A null event is dropped before the time server sees it.
            if (!e) return;
            const std::int64_t host =
                server->newSensorData(serial, "event", e->edgeTimestamp, e->hostTimestamp, kEventClockPeriodUs);
            f(detail::eventFrom(*e, host));
        });
}

bool EventStreamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    return hid && hid->unregisterEventCallback(id);
}

// ---- device status ------------------------------------------------------------------------------

DeviceStatusStreamImpl::DeviceStatusStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

DeviceStatusStreamImpl::~DeviceStatusStreamImpl() = default;

// The device sends its status reports unasked: there is nothing to switch.
bool DeviceStatusStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    return false;
}

// As with start, false means that nothing was switched, not that something failed; registered
// callbacks stay connected.
bool DeviceStatusStreamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    return false;
}

int DeviceStatusStreamImpl::registerCallback(std::function<void(const std::vector<std::uint8_t>&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    return hid ? hid->registerDeviceStatusCallback(std::move(callback)) : -1;
}

bool DeviceStatusStreamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    return hid && hid->unregisterDeviceStatusCallback(id);
}

// ---- GPS ----------------------------------------------------------------------------------------

GPSStreamImpl::GPSStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

GPSStreamImpl::~GPSStreamImpl() = default;

bool GPSStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    // The command in stop differs from this one only in its sixth byte, and the GPS distance pair
    // differs from the GPS pair only in the fifth.
    return sendCommand(m_driver, {0x02, 0xAB, 0xF0, 0x01, 0x00, 0x01});
}

bool GPSStreamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    return sendCommand(m_driver, {0x02, 0xAB, 0xF0, 0x01, 0x00, 0x00});
}

int GPSStreamImpl::registerCallback(std::function<void(const std::vector<std::uint8_t>&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    return hid ? hid->registerGPSDataCallback(std::move(callback)) : -1;
}

bool GPSStreamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    return hid && hid->unregisterGPSDataCallback(id);
}

// ---- GPS distance -------------------------------------------------------------------------------

GPSDistanceStreamImpl::GPSDistanceStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

GPSDistanceStreamImpl::~GPSDistanceStreamImpl() = default;

bool GPSDistanceStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    return sendCommand(m_driver, {0x02, 0xAB, 0xF0, 0x01, 0x01, 0x01});
}

bool GPSDistanceStreamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    return sendCommand(m_driver, {0x02, 0xAB, 0xF0, 0x01, 0x01, 0x00});
}

int GPSDistanceStreamImpl::registerCallback(std::function<void(const GPSDistanceData&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    if (!hid) return -1;
    return hid->registerGPSDistanceDataCallback([f = std::move(callback)](const std::vector<std::uint8_t>& record) {
        // A record that is too short yields no value, so the user function is not called for it.
        if (const auto d = detail::gpsDistanceFrom(record)) f(*d);
    });
}

bool GPSDistanceStreamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    return hid && hid->unregisterGPSDistanceDataCallback(id);
}

// ---- terrestrial magnetism ----------------------------------------------------------------------

TerrestrialMagnetismStreamImpl::TerrestrialMagnetismStreamImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

TerrestrialMagnetismStreamImpl::~TerrestrialMagnetismStreamImpl() = default;

bool TerrestrialMagnetismStreamImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    return sendCommand(m_driver, {0x02, 0xBD, 0xE0, 0x01, 0x01});
}

bool TerrestrialMagnetismStreamImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    return sendCommand(m_driver, {0x02, 0xBD, 0xE0, 0x01, 0x00});
}

int TerrestrialMagnetismStreamImpl::registerCallback(std::function<void(const TerrestrialMagnetismData&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    if (!hid) return -1;
    return hid->registerTerrestrialMagnetismDataCallback(
        [f = std::move(callback)](const std::vector<std::uint8_t>& record) {
            // Printed ahead of the length check, so records that are then dropped show up here as
            // well.
            std::cout << "get registerTerrestrialMagnetismDataCallback result, size " << record.size() << std::endl;
            if (const auto d = detail::terrestrialMagnetismFrom(record)) f(*d);
        });
}

bool TerrestrialMagnetismStreamImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const auto hid = hidOf(m_driver);
    return hid && hid->unregisTerterrestrialMagnetismDataCallback(id);
}

}  // namespace wq
