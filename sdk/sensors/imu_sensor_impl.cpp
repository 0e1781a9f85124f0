/*
 * Delivers IMU samples to registered callbacks and manages the calibration applied to them.
 * Packets come from the HID subscription through onPacket(), application samples through
 * pushImu(); both load the calibration pointer once, convert, and signal the same callback map.
 * The first callback on a USB device opens the HID subscription, separately from start() and
 * stop(), which switch the device's reports. That switch is shared with SLAM, the orientation
 * stream and the event stream, so consumers() gathers their states before a command is chosen. A
 * calibration can be held in memory, kept in flash or stored in a file, and writing to flash or
 * file does not change the one held.
 */
#include "sdk/sensors/imu_sensor_impl.h"

#include "sdk/core/calibration_folder.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/hid_stream_removal.h"
#include "sdk/sensors/imu_calibration_bytes.h"
#include "sdk/sensors/imu_calibration_file.h"
#include "sdk/sensors/imu_sample_conversion.h"
#include "sdk/sensors/orientation_stream_impl.h"
#include "sdk/slam/slam_impl.h"
#include "sdk/streams/hid_sensor_streams_impl.h"
#include "slam/calibration/imu_calibration_offset.h"
#include "transport/hid/include/hid.h"

#include <wq/time_server.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

namespace wq {
namespace {

// The IMU reports off: output report 02 BD DF 00; the device answers with one reply.
const std::vector<std::uint8_t> kImuReportsOff = {0x02, 0xBD, 0xDF, 0x00};
constexpr int kReplyLength = 63;

// An empty pointer counts as not running, so the result of a failed dynamic_pointer_cast can be
// passed straight in.
template <typename T>
bool isRunning(const std::shared_ptr<T>& object) {
    return object && object->running();
}

}  // namespace

ImuSensorImpl::ImuSensorImpl(std::shared_ptr<DeviceDriver> driver)
    : m_timeServer(getTimeServer()), m_driver(std::move(driver)) {
    // The parameter has been moved from by now, so the body must use m_driver.
    if (m_driver && m_driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL) {
        m_serialNumber = m_driver->serialNumber();
        log::getLogger()->trace("create ImuSensorImpl {}", m_serialNumber);
        // Called for its side effect: a successful flash read stores the calibration in
        // m_imuCalibration. An empty result only warns, and the stream then works without a host
        // calibration.
        if (!calibration()) {
            log::getLogger()->warn("Cannot load IMU calibration");
        }
    } else {
        m_serialNumber = "virtual-sn";
        // The file is optional: a virtual device without one keeps the calibration its feeder
        // gives it (a recording's, or none).
        const std::string folder = detail::defaultCalibrationFolder();
        // With the error_code overload an unreadable path does not throw out of the constructor;
        // it counts as a missing file.
        std::error_code error;
        if (!std::filesystem::exists(folder + detail::kImuCalibrationFileName, error)) {
            log::getLogger()->info("No IMU calibration file {}{}: the virtual device keeps the one it is given", folder,
                                   detail::kImuCalibrationFileName);
        } else {
            ImuSensorCalibration fromFile;
            if (detail::readImuCalibrationFile(fromFile, folder) && fromFile.defined()) {
                hold(fromFile);
            }
        }
    }
}

// m_driver stays empty, so isVirtual() is true and start() sends nothing to a device.
ImuSensorImpl::ImuSensorImpl(const std::string& serial) : m_timeServer(getTimeServer()), m_serialNumber(serial) {
    log::getLogger()->trace("create ImuSensorImpl {}", m_serialNumber);
}

ImuSensorImpl::~ImuSensorImpl() {
    log::getLogger()->trace("delete ImuSensorImpl");
    // The HID object is held weakly and may already be gone; its registration went with it, and
    // nothing is left to undo.
    if (m_hidImuCallbackId >= 0) {
        if (const auto hid = m_subscribedHid.lock()) hid->unregisterImuCallback(m_hidImuCallbackId);
    }
}

bool ImuSensorImpl::isVirtual() const { return !m_driver || m_driver->deviceSupport() == DEVICE_SUPPORT_VIRTUAL; }

// The other consumers are reached through the device object; one missing, or of another class,
// counts as not running.
detail::ImuConsumers ImuSensorImpl::consumers() const {
    detail::ImuConsumers c;
    c.isVirtual = isVirtual();
    // A virtual stream reports its other flags as false, whatever m_started holds; this also keeps
    // an empty m_driver from being dereferenced below.
    if (c.isVirtual) return c;
    c.started = m_started.load();
    const std::shared_ptr<DeviceImpl> device = m_driver->deviceImpl();
    if (!device) return c;
    // One running SLAM object out of the three is enough to need the reports.
    for (const auto& slam : {device->slam(), device->slam2(), device->slam3()}) {
        c.slamRunning = c.slamRunning || isRunning(std::dynamic_pointer_cast<SlamImpl>(slam));
    }
    c.orientationRunning = isRunning(std::dynamic_pointer_cast<OrientationStreamImpl>(device->orientationStream()));
    c.eventsRunning = isRunning(std::dynamic_pointer_cast<EventStreamImpl>(device->eventStream()));
    return c;
}

bool ImuSensorImpl::start() {
    log::getLogger()->info("{}", "bool __cdecl wq::ImuSensorImpl::start(void)");
    const auto decision = detail::decideImuSwitch(detail::ImuSwitchOperation::Start, consumers());
    if (decision.send == detail::ImuSwitchDecision::Nothing) {
        // SLAM or orientation already keeps the reports on, so no command is needed, but the flag
        // must be set: when that consumer stops later, its chainStop() then sees this stream and
        // leaves the reports on.
        if (decision.markStarted) m_started = true;
        return decision.result;
    }
    // m_driver is not empty here, because a stream without driver is virtual and Start has nothing
    // to send for it.
    const auto hid = m_driver->hid();
    if (hid) {
        // With the 6-DoF output off the device sends its IMU reports.
        m_started = hid->setEdge6dofEnabled(false);
    }
    return m_started;
}

bool ImuSensorImpl::stop() {
    log::getLogger()->info("{}", "bool __cdecl wq::ImuSensorImpl::stop(void)");
    if (isVirtual()) return true;
    // Cleared before chainStop(), which reads it through consumers(). Still set, it would count
    // this stream as a consumer and the off report would not be sent.
    m_started = false;
    return chainStop();
}

bool ImuSensorImpl::chainStop() {
    const auto decision = detail::decideImuSwitch(detail::ImuSwitchOperation::ChainStop, consumers());
    if (decision.send == detail::ImuSwitchDecision::Nothing) return decision.result;
    const auto hid = m_driver->hid();
    if (!hid) return false;
    // The reply is this command's: no other exchange may take it in between.
    const auto exchange = hid->lockExchange();
    // The reply is read even after a failed write, while the exchange lock is still held, and it
    // is not judged: the result is that of the write alone.
    const bool written = hid->write(kImuReportsOff);
    hid->readToNull(kReplyLength);
    return written;
}

bool ImuSensorImpl::running() {
    return detail::decideImuSwitch(detail::ImuSwitchOperation::Running, consumers()).result;
}

int ImuSensorImpl::registerCallback(std::function<void(const Imu&)> callback) {
    log::getLogger()->info(
        "{}", "int __cdecl wq::ImuSensorImpl::registerCallback(class std::function<void __cdecl(struct wq::Imu const &)>)");
    // Held over the check, the HID subscription and the insertion, so that two threads registering
    // first callbacks cannot both subscribe.
    std::lock_guard lock(m_registrationMutex);
    if (!m_callbackMap.hasRegistered() && m_hidImuCallbackId < 0 && m_driver &&
        m_driver->deviceSupport() == DEVICE_SUPPORT_USB) {
        if (const auto hid = m_driver->hid()) {
            // weak_from_this() is empty unless a shared_ptr owns the stream, and packets would
            // then be dropped. The weak capture also keeps the HID object from prolonging the
            // stream's life.
            std::weak_ptr<ImuSensorImpl> self = weak_from_this();
            // The number is captured by value and compared for each packet. Once m_hidSubscription
            // has moved on, a late packet of the older subscription no longer matches and is
            // dropped.
            const std::uint64_t subscription = m_hidSubscription.load();
            m_hidImuCallbackId = hid->registerImuCallback([self, subscription](const std::shared_ptr<FqSlam::imu>& packet) {
                const auto stream = self.lock();
                if (stream && stream->m_hidSubscription.load() == subscription) stream->onPacket(packet);
            });
            m_subscribedHid = hid;
        }
    }
    // Added after the HID subscription; a packet arriving in between is converted but not
    // signalled, since the map is still empty.
    const int id = m_callbackMap.registerCallback(std::move(callback));
    log::getLogger()->trace("Register IMU callback #{}.", id);
    return id;
}

// Removal works on the same mutex, HID callback id, weak HID pointer and subscription number that
// registerCallback() uses; the lambda only supplies the IMU-specific way to end the HID
// registration.
bool ImuSensorImpl::unregisterCallback(int id) {
    log::getLogger()->info("{}", "bool __cdecl wq::ImuSensorImpl::unregisterCallback(int)");
    return detail::removeStreamCallback(m_callbackMap, id, m_registrationMutex, m_driver && m_driver->hid(), m_hidImuCallbackId,
                                        m_subscribedHid, m_hidSubscription,
                                        [](FqSlam::HID& hid, int hidId) { return hid.unregisterImuCallback(hidId); });
}

void ImuSensorImpl::onPacket(const std::shared_ptr<FqSlam::imu>& packet) {
    if (!packet) return;
    // This local pointer keeps the record alive for the whole conversion, even if hold() replaces
    // it meanwhile. It is null when no calibration is held, and the packet's own values are then
    // used.
    const std::shared_ptr<const ImuSensorCalibration> held = m_imuCalibration.load();
    const Imu sample = detail::convertImuPacket(*packet, held.get(), *m_timeServer, m_serialNumber,
                                                detail::ImuTimeOrderDiagnostic::process());
    // Tested after the conversion, so the time-order diagnostic also receives packets nobody
    // listens to.
    if (m_callbackMap.hasRegistered()) m_callbackMap.sendSignal(sample);
}

// Neither m_started nor the device is consulted: a pushed sample is delivered even while the
// stream is stopped. It is also not passed to the time-order diagnostic.
void ImuSensorImpl::pushImu(const Imu& imu, bool applyCalibration, bool convertTime) {
    const std::shared_ptr<const ImuSensorCalibration> held = m_imuCalibration.load();
    const Imu sample =
        detail::convertPushedImu(imu, applyCalibration, convertTime, held.get(), *m_timeServer, m_serialNumber);
    m_callbackMap.sendSignal(sample);
}

// ---- calibration -----------------------------------------------------------------------------

void ImuSensorImpl::hold(const ImuSensorCalibration& calibration) {
    // A new record replaces the pointer and the old one is never edited, because a reader thread
    // may still be converting with it.
    m_imuCalibration.store(std::make_shared<const ImuSensorCalibration>(calibration));
}

// Each failure below is logged and falls through to the end, so a failed read still returns the
// calibration held before, or nothing if there was none.
std::optional<ImuSensorCalibration> ImuSensorImpl::calibration() {
    const auto& logger = log::getLogger();
    const auto hid = m_driver ? m_driver->hid() : nullptr;
    std::array<std::int8_t, detail::kFlashBlockBytes> block{};
    if (!hid) {
        logger->error("No HID to load ImuSensorCalibration");
    } else if (!hid->readImuCalib(block)) {
        logger->error("Firmware cannot load ImuSensorCalibration");
    } else if (detail::int32At(block.data()) == 1) {
        // The first four bytes tell the forms apart: integer 1 marks the extended form, whose 132
        // bytes are taken with that tag. In the offset form they are a float, and the bits of
        // integer 1 would be about 1.4e-45 there.
        const ImuSensorCalibration read(std::vector<std::int8_t>(block.begin(), block.begin() + detail::kExtendedBufferBytes));
        if (read.defined()) {
            hold(read);
        } else {
            logger->error("Converting buffer to ImuSensorCalibration1 failed");
        }
    } else {
        // Parameter 14 holds the accelerometer half, parameter 13 the gyroscope half.
        std::vector<std::int8_t> buffer(detail::kOffsetBufferBytes);
        // The flash order is the reverse of the buffer order: gyroscope first in flash,
        // accelerometer first in the buffer. Copying the block straight through would swap the two
        // sensors.
        std::copy_n(block.begin() + detail::kFlashParamBytes, detail::kHalfBytes, buffer.begin());
        std::copy_n(block.begin(), detail::kHalfBytes, buffer.begin() + detail::kHalfBytes);
        const ImuSensorCalibration read(buffer);
        if (read.defined()) {
            hold(read);
        } else {
            logger->error("Converting buffer to ImuSensorCalibration0 failed");
        }
    }
    const auto held = m_imuCalibration.load();
    return held ? std::optional<ImuSensorCalibration>(*held) : std::nullopt;
}

bool ImuSensorImpl::setCalibration(const ImuSensorCalibration& calibration) {
    if (!calibration.defined()) {
        log::getLogger()->error("ImuSensorCalibration not defined");
        return false;
    }
    // Held in memory only. A sample whose conversion has already loaded the old pointer finishes
    // with the old calibration; later ones use this.
    hold(calibration);
    return true;
}

bool ImuSensorImpl::writeCalibration(const ImuSensorCalibration& calibration) {
    if (!calibration.defined()) {
        log::getLogger()->error("ImuSensorCalibration not defined");
        return false;
    }
    // buffer() throws on an undefined calibration, hence the check before it.
    const std::vector<std::int8_t> buffer = calibration.buffer();
    const auto hid = m_driver ? m_driver->hid() : nullptr;
    // The serialized size alone selects the flash layout: 112 bytes for the offset form, 132 for
    // the extended one. Without a HID the result is false before the pointer is dereferenced.
    if (buffer.size() == detail::kOffsetBufferBytes) return hid && writeOffsetForm(*hid, buffer);
    if (buffer.size() == detail::kExtendedBufferBytes) return hid && writeExtendedForm(*hid, buffer);
    log::getLogger()->warn("writeCalibration check buffer size: {}", buffer.size());
    return false;
}

// Parameter 13 takes the gyroscope half, parameter 14 the accelerometer half. The transfer's own
// verdict is not used: the halves read back must equal those written, and the model rebuilt from
// them must give the written buffer again.
bool ImuSensorImpl::writeOffsetForm(FqSlam::HID& hid, const std::vector<std::int8_t>& buffer) {
    // The buffer starts with the accelerometer half, while the HID calls take the gyroscope first;
    // keep the argument order in step with these names.
    const detail::OffsetFloats values = detail::offsetFloats(buffer);
    std::array<float, detail::kHalfFloats> accel{};
    std::array<float, detail::kHalfFloats> gyro{};
    std::copy_n(values.begin(), detail::kHalfFloats, accel.begin());
    std::copy_n(values.begin() + detail::kHalfFloats, detail::kHalfFloats, gyro.begin());
    hid.writeImuCalib(gyro, accel);

    std::array<float, detail::kHalfFloats> gyroBack{};
    std::array<float, detail::kHalfFloats> accelBack{};
    if (!hid.readImuCalib(gyroBack, accelBack)) return false;
    detail::OffsetFloats back{};
    std::copy(accelBack.begin(), accelBack.end(), back.begin());
    std::copy(gyroBack.begin(), gyroBack.end(), back.begin() + detail::kHalfFloats);
    // The rebuilt model must serialize to identical bytes, which is stricter than the float
    // comparison: 0.0 equals −0.0 as a float but not as bytes. A NaN fails already in the float
    // comparison.
    fq::ImuCalibrationOffset fresh;
    fresh.init_from_buffer(detail::offsetBuffer(back));
    return std::equal(gyro.begin(), gyro.end(), gyroBack.begin()) &&
           std::equal(accel.begin(), accel.end(), accelBack.begin()) && fresh.buffer() == buffer;
}

// The buffer must be 132 bytes, as writeCalibration() ensures, since the copy has no bound of its
// own. The tag calibration() looks for is part of those bytes and is not added here.
bool ImuSensorImpl::writeExtendedForm(FqSlam::HID& hid, const std::vector<std::int8_t>& buffer) {
    std::array<std::int8_t, detail::kFlashBlockBytes> block{};  // bytes 132..173 stay zero
    std::copy(buffer.begin(), buffer.end(), block.begin());
    hid.writeImuCalib(block);
    std::array<std::int8_t, detail::kFlashBlockBytes> back{};
    // The whole block is compared, zero tail included, so a partly written block is reported as
    // false.
    return hid.readImuCalib(back) && back == block;
}

// Fills only the caller's object; pass it to setCalibration() to have the stream apply it.
bool ImuSensorImpl::getImuCalibrationFromFile(ImuSensorCalibration& calibration, std::string directory) {
    return detail::readImuCalibrationFile(calibration, directory);
}

bool ImuSensorImpl::writeImuCalibrationToFile(const ImuSensorCalibration& calibration, std::string directory) {
    return detail::writeImuCalibrationFile(calibration, directory);
}

}  // namespace wq
