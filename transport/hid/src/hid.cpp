/*
 * Forwards the public HID calls to the engine held in m_p and manages that engine's life.
 * Attaching stops and closes the old channel, opens the new one, then runs init and restore, and
 * starts the reader if callbacks are registered. Raw reads and the exchange lock go through here
 * as well, so that callers can share the channel with the engine's own exchanges. The functions
 * near the end open a short-lived engine of their own to find a device's serial number.
 */
#include "transport/hid/include/hid.h"

#include "transport/hid/src/hex_text.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace FqSlam {

namespace log = wq::hid::log;
using namespace std::chrono_literals;

namespace {
// Ten failed attempts with a 500 ms pause after each add up to 5 seconds.
constexpr int kUuidWorkaroundAttempts = 10;
constexpr auto kUuidWorkaroundPause = 500ms;
constexpr auto kSerialWorkaroundDelay = 1000ms;
constexpr const char* kDefaultUuid = "NEMBRA123456789";
}  // namespace

HID::HID(libusb_context* context, libusb_device_handle* handle, int reportId, int reportLength)
    : m_p(std::make_unique<HID_Private>()) {
    // If initUsb returns false the object still exists without a channel, and attachUsb can be
    // called later. No reader is started here, since callbacks can be registered only after
    // construction.
    if (m_p->initUsb(context, handle, reportId, reportLength)) {
        m_p->init();
        m_p->restore();
    }
}

HID::~HID() {
    detachUsb();
    log::debug("called ~HID() and delete m_p");
    if (m_p->onReaderThread()) {
        // Destroyed from one of its own callbacks: the reader finishes the report at hand, then
        // deletes the engine itself.
        HID_Private* engine = m_p.get();
        // The raw pointer is taken first because the call gives away m_p. Without the handover,
        // the member's destructor would delete the engine while its reader thread is still running
        // inside it.
        engine->releaseOnReaderExit(std::move(m_p));
    }
}

bool HID::attachUsb(libusb_context* context, libusb_device_handle* handle, int reportId, int reportLength) {
    log::debug("called HID::attachUsb");
    // The old reader has to end before initUsb replaces the channel it uses. If the new channel
    // then fails to open, the object stays detached.
    detachUsb();
    if (!m_p->initUsb(context, handle, reportId, reportLength)) {
        return false;
    }
    m_p->init();
    m_p->restore();
    // Callbacks belong to the engine, which outlives a detach, so those registered earlier get
    // data again without being registered anew.
    if (m_p->numSlots() > 0) {
        m_p->start();
    }
    return true;
}

void HID::detachUsb() {
    log::debug("called HID::detachUsb");
    // The reader stops before the channel closes, so it does not read from a closed one.
    m_p->stop();
    m_p->closeHid();
}

bool HID::isAttached() const { return m_p->isAttached(); }
bool HID::init() { return m_p->init(); }
bool HID::restore() {
    const bool restored = m_p->restore();
    // The reader is started whether or not the restore succeeded; the return value tells only
    // about the restore.
    if (m_p->numSlots() > 0) {
        m_p->start();
    }
    return restored;
}
// m_p can be empty once the destructor has handed the engine over. Here that gives 0; the register
// functions return -1 and the unregister functions false.
int64_t HID::getStereoTimestamp(int32_t key) { return m_p ? m_p->getStereoTimestamp(key) : 0; }

// -1 cannot be confused with a real id, because CallbackRegistry numbers from 1.
int HID::registerUnhandledCallback(const RawCallback& callback) {
    return m_p ? m_p->registerUnhandledCallback(callback) : -1;
}
bool HID::unregisterUnhandledCallback(int id) { return m_p && m_p->unregisterUnhandledCallback(id); }
int HID::registerImu128Callback(const RawCallback& callback) {
    return m_p ? m_p->registerImu128Callback(callback) : -1;
}
bool HID::unregisterImu128Callback(int id) { return m_p && m_p->unregisterImu128Callback(id); }
int HID::registerImuCallback(const ImuCallback& callback) { return m_p ? m_p->registerImuCallback(callback) : -1; }
bool HID::unregisterImuCallback(int id) { return m_p && m_p->unregisterImuCallback(id); }
int HID::registerPoseCallback(const PoseCallback& callback) { return m_p ? m_p->registerPoseCallback(callback) : -1; }
bool HID::unregisterPoseCallback(int id) { return m_p && m_p->unregisterPoseCallback(id); }
int HID::registerEventCallback(const EventCallback& callback) {
    return m_p ? m_p->registerEventCallback(callback) : -1;
}
bool HID::unregisterEventCallback(int id) { return m_p && m_p->unregisterEventCallback(id); }
int HID::registerDeviceStatusCallback(const BytesCallback& callback) {
    return m_p ? m_p->registerDeviceStatusCallback(callback) : -1;
}
bool HID::unregisterDeviceStatusCallback(int id) { return m_p && m_p->unregisterDeviceStatusCallback(id); }
int HID::registerGPSDataCallback(const BytesCallback& callback) {
    return m_p ? m_p->registerGPSDataCallback(callback) : -1;
}
bool HID::unregisterGPSDataCallback(int id) { return m_p && m_p->unregisterGPSDataCallback(id); }
int HID::registerGPSDistanceDataCallback(const BytesCallback& callback) {
    return m_p ? m_p->registerGPSDistanceDataCallback(callback) : -1;
}
bool HID::unregisterGPSDistanceDataCallback(int id) { return m_p && m_p->unregisterGPSDistanceDataCallback(id); }
int HID::registerTerrestrialMagnetismDataCallback(const BytesCallback& callback) {
    return m_p ? m_p->registerTerrestrialMagnetismDataCallback(callback) : -1;
}
bool HID::unregisTerterrestrialMagnetismDataCallback(int id) {
    return m_p && m_p->unregisterTerrestrialMagnetismDataCallback(id);
}

libusb_context* HID::getContext() const { return m_p->context(); }
libusb_device_handle* HID::getHandle() const { return m_p->handle(); }
std::shared_ptr<spdlog::logger> HID::getLogger() const { return log::getLogger(); }

std::string HID::uuid() const { return m_p->uuid(); }
std::string HID::deviceVersion() const { return m_p->deviceVersion(); }
std::string HID::codeName() const { return m_p->codeName(); }
Version HID::hardwareVersion() const { return m_p->hardwareVersion(); }
Version HID::softwareVersion() const { return m_p->softwareVersion(); }
HID::Hardware HID::hardware() const { return m_p->hardware(); }

bool HID::write(const uint8_t* data, int length) { return m_p->write(data, length); }
bool HID::write(std::vector<uint8_t> data) {
    // The size is capped before the cast, as a larger value would not fit an int and could turn
    // negative.
    return m_p->write(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT32_MAX)));
}

bool HID::read(uint8_t* buffer, int length) {
    // Tested before the null check below, so buffer may be null here; firstFourBytes then returns
    // zeros.
    if (length > detail::kMaxReportLength) {
        const auto bytes = firstFourBytes(buffer, length);
        log::error("HID read size error: {} {} {} {}", bytes[0], bytes[1], bytes[2], bytes[3]);
        return false;
    }
    if (!buffer || length <= 0) {
        log::warn("Invalid size to read");
        return false;
    }
    // The engine reads a whole report whatever the caller asked for, so reading straight into a
    // shorter buffer would overrun it.
    std::array<uint8_t, detail::kMaxReportLength> scratch{};
    auto lock = m_p->lockExchange();
    // The engine reads whole reports; the caller gets as much as it asked for.
    const int reportLength = m_p->reportLength();
    if (!m_p->read(scratch.data(), reportLength)) {
        return false;
    }
    // With 63-byte reports, a request for 16 bytes gets the first 16 and the rest of the report is
    // dropped. A request longer than the report still returns true, and the end of the buffer is
    // left untouched.
    std::memcpy(buffer, scratch.data(), static_cast<std::size_t>(std::min(length, reportLength)));
    return true;
}

bool HID::readToNull(int length) { return m_p && m_p->readToNull(length); }
// Lets a caller hold the channel over a write and the read of its reply. The mutex is recursive,
// so read can lock it again on the same thread.
std::unique_lock<std::recursive_mutex> HID::lockExchange() { return m_p->lockExchange(); }

bool HID::setEdge6dofEnabled(bool enabled) { return m_p->setEdge6dofEnabled(enabled); }
bool HID::setUvcMode(uint8_t mode) { return m_p->setUvcMode(mode); }
bool HID::setEmbeddedAlgoMode(uint8_t mode) { return m_p->setEmbeddedAlgoMode(mode); }
bool HID::setFlipMode(bool flip) { return m_p->setFlipMode(flip); }
bool HID::setRotationOutput(RotationOutput output) { return m_p->setRotationOutput(output); }
bool HID::setLocOnEdgeMode(bool enabled) { return m_p->setLocOnEdgeMode(enabled); }
bool HID::setAccelRange(AccelRange range) { return m_p->setAccelRange(range); }
bool HID::setAec(int a, int b, int c, int d, int e, int f) { return m_p->setAec(a, b, c, d, e, f); }
Features HID::getFeatures() { return m_p->getFeatures(); }

bool HID::backupStaticDeviceConfig(const std::string& path) { return m_p->backupStaticDeviceConfig(path); }
bool HID::changeStaticDeviceConfig(const std::string& path) { return m_p->changeStaticDeviceConfig(path); }

std::string HID::version() { return "1.7.0-1"; }

// Opens the device through an engine of its own and asks for the uuid until one arrives. The
// result is never empty: when all attempts fail the default is returned, so several such devices
// would share one uuid.
std::string HID::getUuidWorkaround(const USB_Device* device) {
    if (!device) {
        throw std::runtime_error("Invalid USB device, cannot get serial number.");
    }
    platform::Clock& clock = platform::clock();
    std::string uuid;
    {
        // The inner block limits the engine's life, so the interface is free again before the
        // caller goes on.
        HID_Private engine;
        try {
            engine.initUsb(device->context, device->handle, 1, 63);
        } catch (const std::runtime_error& e) {
            log::error("{}", e.what());  // the reads below fail on the unopened channel
        }
        // Stops at the first uuid that is not empty. The pause follows each failed attempt, the
        // last one included.
        for (int attempt = 0; attempt < kUuidWorkaroundAttempts && uuid.empty(); ++attempt) {
            engine.readUuid();
            uuid = engine.uuid();
            if (uuid.empty()) {
                clock.sleep_for(kUuidWorkaroundPause);
            }
        }
    }  // the temporary channel closes its HID interface here
    if (uuid.empty()) {
        uuid = kDefaultUuid;
        log::warn("HID uuid is not a string, use default uuid: {}", uuid);
    }
    return uuid;
}

std::string workaround_getNembraSerialNumberWithHid(const USB_Device* device) {
    if (!device) {
        throw std::runtime_error("Invalid USB device, cannot get serial number.");
    }
    // Only a default device that reports the serial "0.0" takes the slow path, which can pause for
    // about 6 seconds: 1 before the first attempt and up to 5 between and after attempts. Other
    // devices return their own serial at once.
    if (device->isDefaultDevice && device->serialNumber == "0.0") {
        platform::clock().sleep_for(kSerialWorkaroundDelay);
        std::string uuid = HID::getUuidWorkaround(device);
        if (!uuid.empty()) {
            return uuid;
        }
    }
    return device->serialNumber;
}

std::string toString(HID::Hardware hardware) {
    // Indexed by the enumerator's value, so the order must follow HID::Hardware: value 3 gives
    // "GRAYFINCH". A new enumerator needs its name at the same position.
    static constexpr const char* kNames[] = {"FQSLAM80",   "FQSLAMTOF80", "FQSLAM45",   "GRAYFINCH",
                                             "TORMA45A32", "TORMA80A42",  "TORMA80A32", "TORMA80A22",
                                             "TORMA80A12", "V1_0_9",      "V1_0_10",    "KelPlus"};
    const int index = static_cast<int>(hardware);
    // A value outside the table, for instance one cast from a device byte, gives empty text
    // instead of reading past the array.
    return index >= 0 && index < static_cast<int>(std::size(kNames)) ? kNames[index] : "";
}

std::ostream& operator<<(std::ostream& out, HID::Hardware hardware) { return out << toString(hardware); }

}  // namespace FqSlam
