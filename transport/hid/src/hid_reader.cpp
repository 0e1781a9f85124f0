// The reader thread "wq_sdk_hid": interrupt input reports read one at a time and dispatched by
// their header to the decoders, the byte-record kinds (GPS, magnetism, status) and the unhandled
// callbacks; the callback registries; the device-log download triggered by status reports.
#include "transport/hid/src/hex_text.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"
#include "transport/hid/src/report_fields.h"
#include "transport/platform/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

namespace FqSlam {

namespace log = wq::hid::log;
using namespace std::chrono_literals;

namespace {

constexpr int kReadTimeoutMs = 200;
// After a read error or while detached, so that a dead interface does not spin the loop.
constexpr auto kReadBackOff = 10ms;
constexpr int64_t kOncePerSecondUs = 1000000;
constexpr int kStatusLogPeriod = 15;
// A status report may ask for up to 2^32 - 1 log entries; one exchange each.
constexpr uint32_t kMaxDeviceLogEntries = 10000;
constexpr std::size_t kStatusRecordLength = 63;

std::string localTimeLine() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char line[64];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d-%02d:%02d:%02d.%03d\n", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return line;
}

}  // namespace

// ---- lifecycle --------------------------------------------------------------------------------

void HID_Private::start() {
    if (onReaderThread()) {
        // The thread cannot replace itself; it keeps running.
        keepReaderRunning();
        return;
    }
    std::unique_lock threadLock(m_threadMutex);
    log::trace("Start HID stream (callbacks: imu={} edge6dof={} events={})", m_imuSignal.size(), m_poseSignal.size(),
               m_eventSignal.size());
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    {
        std::lock_guard lock(m_startMutex);
        m_threadStarted = false;
        m_stopFromReader = false;
        m_stop = false;
    }
    m_thread = std::thread([this] {
        run();
        if (m_self) {
            // The facade was destroyed on this thread: nobody is left to join it. The lock makes
            // sure start() has finished storing the thread object.
            {
                std::lock_guard lock(m_threadMutex);
                m_thread.detach();
            }
            std::unique_ptr<HID_Private> self = std::move(m_self);
        }
    });
    std::unique_lock lock(m_startMutex);
    m_started.wait(lock, [this] { return m_threadStarted; });
}

void HID_Private::stop() {
    const bool fromReader = onReaderThread();
    {
        std::lock_guard lock(m_startMutex);
        m_stopFromReader = fromReader;
        m_stop = true;
    }
    if (!fromReader) {
        stopAndJoin();
    }
}

// Undoes a stop that a callback asked for earlier in the same report; a stop from another thread
// stands.
void HID_Private::keepReaderRunning() {
    std::lock_guard lock(m_startMutex);
    if (m_stopFromReader) {
        m_stopFromReader = false;
        m_stop = false;
    }
}

void HID_Private::stopAndJoin() {
    std::lock_guard threadLock(m_threadMutex);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool HID_Private::waitForStarted(int timeout_us) {
    const int64_t begin = m_clock.now_us();
    while (!m_running) {
        if (timeout_us > 0 && m_clock.now_us() - begin > timeout_us) {
            return false;
        }
        m_clock.sleep_for(1ms);
    }
    return true;
}

void HID_Private::releaseOnReaderExit(std::unique_ptr<HID_Private> self) {
    if (self.get() == this && onReaderThread()) {
        m_self = std::move(self);
    }
}

bool HID_Private::throttle(std::atomic<int64_t>& last) {
    const int64_t now = m_clock.now_us();
    int64_t previous = last.load();
    if (previous != INT64_MIN && now - previous < kOncePerSecondUs) {
        return false;
    }
    return last.compare_exchange_strong(previous, now);
}

void HID_Private::run() {
    platform::setCurrentThreadName("wq_sdk_hid");
    m_readerId = std::this_thread::get_id();
    int length = 0;
    {
        std::lock_guard lock(m_exchangeMutex);
        length = m_reportLength;  // changes only while the reader is stopped
    }
    m_running = true;
    {
        std::lock_guard lock(m_startMutex);
        m_threadStarted = true;
    }
    m_started.notify_all();

    std::array<uint8_t, detail::kMaxReportLength> report{};
    while (!m_stop) {
        hid_device* device = m_hid.load();
        if (!device) {
            if (throttle(m_lastNoHidLog)) {
                log::error("No HID available to run!");
            }
            m_clock.sleep_for(kReadBackOff);
            continue;
        }
        report.fill(0);
        const int count = m_hidBackend.read_timeout(device, report.data(), static_cast<std::size_t>(length),
                                                    kReadTimeoutMs);
        if (count != length) {
            log::trace("Read HID size == 0");
            if (count < 0) {
                m_clock.sleep_for(kReadBackOff);
            }
            continue;
        }
        const int64_t hostTime = m_clock.now_us();
        try {
            dispatch(report.data(), length, hostTime);
        } catch (const std::exception& e) {
            log::error("HID report handling failed: {}", e.what());
        } catch (...) {
            log::error("HID report handling failed");
        }
    }
    log::debug("HID stop running!");
    m_readerId = std::thread::id();
    m_running = false;
}

int HID_Private::numSlots() const {
    return m_unhandledSignal.size() + m_imu128Signal.size() + m_imuSignal.size() + m_poseSignal.size() +
           m_eventSignal.size() + m_deviceStatusSignal.size() + m_gpsDataSignal.size() +
           m_gpsDistanceSignal.size() + m_magnetismSignal.size();
}

void HID_Private::startIfStopped() {
    if (onReaderThread()) {
        keepReaderRunning();  // a callback registering again after removing the last one
    } else if (!m_running || m_stop) {
        start();  // also replaces a reader that is on its way out
    }
}

void HID_Private::stopWhenUnused(const char* debugText) {
    if (numSlots() == 0) {
        if (debugText) {
            log::debug("{}", debugText);
        }
        stop();
    }
}

// ---- registries -------------------------------------------------------------------------------

#define WQ_HID_REGISTRY(Name, Signal, Callback, DebugText)         \
    int HID_Private::register##Name(const Callback& callback) {   \
        const int id = Signal.add(callback);                      \
        startIfStopped();                                         \
        return id;                                                \
    }                                                             \
    bool HID_Private::unregister##Name(int id) {                  \
        if (!Signal.remove(id)) {                                 \
            return false;                                         \
        }                                                         \
        stopWhenUnused(DebugText);                                \
        return true;                                              \
    }

WQ_HID_REGISTRY(UnhandledCallback, m_unhandledSignal, HID::RawCallback, "unregisterUnhandledCallback called!")
WQ_HID_REGISTRY(Imu128Callback, m_imu128Signal, HID::RawCallback, "unregisterImu128Callback called!")
WQ_HID_REGISTRY(ImuCallback, m_imuSignal, HID::ImuCallback, "unregisterImuCallback called!")
WQ_HID_REGISTRY(PoseCallback, m_poseSignal, HID::PoseCallback, "unregisterPoseCallback called!")
WQ_HID_REGISTRY(EventCallback, m_eventSignal, HID::EventCallback, "unregisterEventCallback called!")
WQ_HID_REGISTRY(DeviceStatusCallback, m_deviceStatusSignal, HID::BytesCallback,
                "unregisterDeviceStatusCallback called!")
WQ_HID_REGISTRY(GPSDataCallback, m_gpsDataSignal, HID::BytesCallback, nullptr)
WQ_HID_REGISTRY(GPSDistanceDataCallback, m_gpsDistanceSignal, HID::BytesCallback, nullptr)
WQ_HID_REGISTRY(TerrestrialMagnetismDataCallback, m_magnetismSignal, HID::BytesCallback, nullptr)

#undef WQ_HID_REGISTRY

// ---- dispatch ---------------------------------------------------------------------------------

void HID_Private::dispatch(const uint8_t* r, int length, int64_t hostTime) {
    if (r[0] != 1) {
        deliverUnhandled(r, length, hostTime);
        return;
    }
    switch (r[1]) {
    case 0x00:
        if (!m_imu128Signal.empty()) {
            auto raw = std::make_shared<hid_raw>();
            raw->hostTimestamp = hostTime;
            std::memcpy(raw->data, r, static_cast<std::size_t>(length));
            raw->complete = true;
            m_imu128Signal.deliver(raw);
        }
        return;
    case 0xA2:
        if (r[2] == 0x33) {
            parseEdgePackage(r, hostTime);
            return;
        }
        break;
    case 0xAB:
        if (r[2] == 0xF0) {
            handleGps(r);
            return;
        }
        break;
    case 0xAF:
        if (r[2] != 0x71) {
            handleDeviceStatus(r, length);
            return;
        }
        break;
    case 0xBD:
        if (r[2] == 0xDF) {
            parseImuPackage(r, hostTime);
            return;
        }
        if (r[2] == 0xE0 && r[3] == 0x01) {
            if (!m_magnetismSignal.empty()) {
                m_magnetismSignal.deliver(std::vector<uint8_t>(r + 4, r + 44));
            }
            return;
        }
        break;
    default:
        break;
    }
    deliverUnhandled(r, length, hostTime);
}

void HID_Private::deliverUnhandled(const uint8_t* r, int length, int64_t hostTime) {
    log::trace("unhandled: {} data header: {}", true, printable(r, 14, true));
    if (m_unhandledSignal.empty()) {
        return;
    }
    auto raw = std::make_shared<hid_raw>();
    raw->hostTimestamp = hostTime;
    std::memcpy(raw->data, r, static_cast<std::size_t>(length));
    raw->complete = true;
    m_unhandledSignal.deliver(raw);
}

// GPS (01 AB F0): "YY" at bytes 3-4 is the distance record; else byte 62 names the half.
void HID_Private::handleGps(const uint8_t* r) {
    if (r[3] == 'Y' && r[4] == 'Y') {
        if (!m_gpsDistanceSignal.empty()) {
            m_gpsDistanceSignal.deliver(std::vector<uint8_t>(r + 3, r + 12));
        }
        return;
    }
    if (r[62] == 1) {
        std::copy(r + 3, r + 42, m_gpsRecord.begin());
        m_gpsComplete = false;
    } else if (r[62] == 2) {
        std::copy(r + 3, r + 44, m_gpsRecord.begin() + 39);
        m_gpsComplete = true;
    }
    if (m_gpsComplete && !m_gpsDataSignal.empty()) {
        m_gpsDataSignal.deliver(std::vector<uint8_t>(m_gpsRecord.begin(), m_gpsRecord.end()));
    }
}

void HID_Private::handleDeviceStatus(const uint8_t* r, int length) {
    ++m_statusCount;
    const std::vector<uint8_t> record(r, r + kStatusRecordLength);
    if (m_deviceStatusSignal.empty()) {
        log::error("m_deviceStatusSignal is empty!");
        return;
    }
    if (m_statusCount % kStatusLogPeriod == 0) {
        std::string text;
        text.reserve(4 * record.size());
        for (const uint8_t byte : record) {
            text += std::to_string(byte);
            text += ' ';
        }
        log::warn("device status: {}", text);
        const uint32_t count = detail::u32At(r, 47);
        if (count != 0) {
            downloadDeviceLog(count, length);
        }
    }
    m_deviceStatusSignal.deliver(record);
}

// One request 02 FE 55 04 per entry; a reply 01 FE 20 carries the entry's text from byte 4.
// Each exchange holds the exchange mutex, so that a caller's command never takes a log reply.
void HID_Private::downloadDeviceLog(uint32_t count, int length) {
    log::warn("glass log count: {}", count);
    if (count > kMaxDeviceLogEntries) {
        log::warn("glass log count {} capped to {}", count, kMaxDeviceLogEntries);
        count = kMaxDeviceLogEntries;
    }
    std::ofstream file(m_deviceLogPath, std::ios::app | std::ios::binary);
    if (!file) {
        return;
    }
    file << localTimeLine();
    static constexpr uint8_t kRequest[] = {0x02, 0xFE, 0x55, 0x04};
    std::array<uint8_t, 128> reply{};
    for (uint32_t i = 0; i < count; ++i) {
        {
            std::lock_guard lock(m_exchangeMutex);
            if (!write(kRequest, sizeof kRequest) || !read(reply.data(), length)) {
                log::warn("Device log download stopped after {} of {} entries", i, count);
                return;
            }
        }
        if (reply[0] == 0x01 && reply[1] == 0xFE && reply[2] == 0x20 && length > 4) {
            const char* text = reinterpret_cast<const char*>(reply.data() + 4);
            file.write(text, static_cast<std::streamsize>(strnlen(text, static_cast<std::size_t>(length - 4))));
        }
    }
}

}  // namespace FqSlam
