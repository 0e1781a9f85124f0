#include "transport/hid/src/hid_private.h"

#include "transport/hid/src/hex_text.h"
#include "transport/hid/src/hid_binding.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/version_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace FqSlam {

namespace log = wq::hid::log;
using namespace std::chrono_literals;

namespace {

// The engine's synchronous read accepts up to this many bytes (get-input-report's limit).
constexpr int kMaxReadLength = 256;
constexpr int kUuidAttempts = 10;
constexpr std::size_t kMaxUuidLength = 48;
constexpr int kVersionAttempts = 50;
constexpr auto kVersionRetryPause = 100ms;

constexpr uint8_t kUuidRequest[] = {0x02, 0xFD, 0x66, 0x00, 0x02};
constexpr uint8_t kUuidReplyHeader[] = {0x01, 0xFD, 0x66, 0x00, 0x02};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view dropLeadingV(std::string_view text) {
    if (!text.empty() && (text.front() == 'V' || text.front() == 'v')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

HID_Private::HID_Private()
    : m_hidBackend(platform::hidBackend()), m_usb(platform::usbBackend()), m_clock(platform::clock()) {}

HID_Private::~HID_Private() {
    log::debug("call HID_Private::~HID_Private and set m_hid to null!");
    stop();
    {
        // Only when the engine is destroyed on its own reader thread: the thread cannot join
        // itself, and stop() has asked its loop to end.
        std::lock_guard lock(m_threadMutex);
        if (m_thread.joinable()) {
            m_thread.detach();
        }
    }
    closeHid();
}

// ---- opening --------------------------------------------------------------------------------

bool HID_Private::initUsb(libusb_context* context, libusb_device_handle* handle, int reportId,
                          int reportLength) {
    if (!context) {
        throw std::runtime_error("Invalid libusb_context");
    }
    if (!handle) {
        throw std::runtime_error("Invalid libusb_device_handle");
    }
    libusb_device* device = m_usb.get_device(handle);
    if (!device) {
        throw std::runtime_error("Invalid libusb_device");
    }
    std::lock_guard lock(m_exchangeMutex);
    m_context = context;
    m_handle = handle;
    m_device = device;
    // Every report buffer is 128 bytes.
    if (reportLength < 1 || reportLength > detail::kMaxReportLength) {
        log::error("Invalid HID report length: {}", reportLength);
        return false;
    }
    m_reportLength = reportLength;
    m_reportId = reportId;
    if (m_hid.load()) {
        return true;
    }
    hid_device* opened = detail::openHidOfUsbDevice(m_hidBackend, m_usb, kDefaultVendorId, kDefaultProductId,
                                                     nullptr, device);
    if (!opened) {
        log::error("Failed to open HID, the device must have left in the mean time.");
        return false;
    }
    m_hid = opened;
    return true;
}

void HID_Private::closeHid() {
    std::lock_guard lock(m_exchangeMutex);
    if (hid_device* open = m_hid.exchange(nullptr)) {
        m_hidBackend.close(open);
    }
}

// ---- reports --------------------------------------------------------------------------------

bool HID_Private::write(const uint8_t* data, int length) {
    if (!data || length < 0 || length > detail::kMaxReportLength) {
        const auto bytes = firstFourBytes(data, length);
        log::error("HID write size error: {} {} {} {}", bytes[0], bytes[1], bytes[2], bytes[3]);
        return false;
    }
    std::lock_guard lock(m_exchangeMutex);
    hid_device* device = m_hid.load();
    if (!device) {
        log::error("No HID available to write");
        return false;
    }
    std::array<uint8_t, detail::kMaxReportLength> report{};
    std::memcpy(report.data(), data, static_cast<std::size_t>(std::min(length, m_reportLength)));
    if (log::logger().should_log(spdlog::level::trace)) {
        if (length <= 32) {
            log::trace("HID write: {}", printable(data, static_cast<std::size_t>(length), true));
        } else {
            log::trace("HID write: {}...", printable(data, 32, true));
        }
    }
    const int written = m_hidBackend.write(device, report.data(), static_cast<std::size_t>(m_reportLength));
    return written == m_reportLength;
}

bool HID_Private::read(uint8_t* buffer, int length) {
    std::lock_guard lock(m_exchangeMutex);
    hid_device* device = m_hid.load();
    if (!device) {
        log::error("No HID available to read");
        return false;
    }
    if (!buffer || length <= 0 || length > kMaxReadLength) {
        log::warn("Invalid size to read");
        return false;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    buffer[0] = static_cast<uint8_t>(m_reportId);
    int count = detail::hidVeskRead(m_hidBackend, device, buffer, length);
    if (count == length) {
        count = std::min(m_reportLength, length);
    }
    if (log::logger().should_log(spdlog::level::trace)) {
        if (length <= 32) {
            log::trace("HID read: {} ({}/{})", printable(buffer, static_cast<std::size_t>(length), true), count,
                       m_reportLength);
        } else {
            log::trace("HID read: {}... ({}/{})", printable(buffer, 32, true), count, m_reportLength);
        }
    }
    return count == m_reportLength;
}

bool HID_Private::readToNull(int length) {
    if (length < 0) {
        length = detail::kMaxReportLength;
    }
    if (length > detail::kMaxReportLength) {
        log::error("HID_Private::readToNull: {}", length);
    }
    std::array<uint8_t, kMaxReadLength> scratch{};
    return read(scratch.data(), length);
}

// ---- bring-up -------------------------------------------------------------------------------

bool HID_Private::init() {
    static constexpr uint8_t kHello[] = {0x02, 0x55, 0xAA, 0x09, 0x00};
    write(kHello, sizeof kHello);  // the device sends no reply to it

    readUuid();

    bool gotVersion = false;
    for (int attempt = 0; attempt < kVersionAttempts; ++attempt) {
        if (attempt > 0) {
            m_clock.sleep_for(kVersionRetryPause);  // without the exchange mutex
        }
        readVersion();
        const std::string text = deviceVersion();
        if (!text.empty()) {
            log::info("Device Version: {}", text);
            gotVersion = true;
            break;
        }
    }
    if (gotVersion) {
        parseHardwareVersion();
        parseSoftwareVersion();
        parseCodeName();
    } else {
        log::warn("Failed to get device version");
    }

    StaticDeviceConfig config;
    if (readStaticDeviceConfig(&config)) {
        std::lock_guard lock(m_stateMutex);
        m_accelSaturation = static_cast<float>(config.ACC_RANGE) * detail::kAccelSaturationRatio;
    } else {
        log::warn("Failed to get device configuration (accel range)");
    }
    return true;
}

bool HID_Private::readUuid() {
    for (int attempt = 0; attempt < kUuidAttempts; ++attempt) {
        std::lock_guard lock(m_exchangeMutex);
        std::array<uint8_t, detail::kMaxReportLength> reply{};
        if (!write(kUuidRequest, sizeof kUuidRequest) || !read(reply.data(), m_reportLength) ||
            !std::equal(std::begin(kUuidReplyHeader), std::end(kUuidReplyHeader), reply.begin())) {
            continue;
        }
        // The text runs to the first zero byte, at most 48 characters within the report.
        const std::size_t available = static_cast<std::size_t>(std::max(m_reportLength - 5, 0));
        const char* text = reinterpret_cast<const char*>(reply.data() + 5);
        const std::size_t length = strnlen(text, std::min(kMaxUuidLength, available));
        std::lock_guard state(m_stateMutex);
        m_uuid.assign(text, length);
        return true;
    }
    std::lock_guard state(m_stateMutex);
    m_uuid.clear();
    return false;
}

bool HID_Private::readVersion() {
    static constexpr uint8_t kRequest[] = {0x02, 0x1C, 0x99};
    std::lock_guard lock(m_exchangeMutex);
    if (!write(kRequest, sizeof kRequest)) {
        log::warn("Failed to request version");
        return false;
    }
    std::array<uint8_t, detail::kMaxReportLength> reply{};
    if (!read(reply.data(), m_reportLength)) {
        log::warn("Failed to read version");
        return false;
    }
    // Byte 3 is the length; the text starts at byte 4 and cannot run past the report.
    const int length = std::clamp<int>(reply[3], 0, std::max(m_reportLength - 4, 0));
    const std::string_view text(reinterpret_cast<const char*>(reply.data() + 4), static_cast<std::size_t>(length));
    std::lock_guard state(m_stateMutex);
    m_deviceVersion = std::string(trimmed(text));
    return true;
}

bool HID_Private::parseHardwareVersion() {
    const std::string text = deviceVersion();
    const auto fields = detail::splitFields(text, '|');
    if (fields.size() < 4 || fields[3].empty()) {
        return false;
    }
    std::vector<std::string_view> pieces;
    for (std::string_view piece : detail::splitFields(dropLeadingV(fields[3]), '.')) {
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
    }
    Version version;
    int32_t* const components[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) {
        *components[i] = detail::leadingInt(pieces[i]);
    }
    const HID::Hardware model = parseHardware(version);
    std::lock_guard state(m_stateMutex);
    m_hardwareVersion = version;
    m_hardware = model;
    return true;
}

HID::Hardware HID_Private::parseHardware(const Version& version) {
    // 64-bit, so no component can overflow the key.
    const int64_t key = int64_t{version.major} * 10000 + version.minor;
    if (key >= 10000 && key <= 10000 + HID::KelPlus) {
        return static_cast<HID::Hardware>(key - 10000);
    }
    log::warn("Unknown hardware version: {{{}}}", version.toString());
    log::warn("Using FQSLAM80 by default");
    return HID::FQSLAM80;
}

// Form: an optional V, major, ".", minor, "P", patch ("V2.3P5"). Without "P" the patch is
// Version::max() ("2.3" is 2.3.1023).
bool HID_Private::parseSoftwareVersion() {
    const std::string text = deviceVersion();
    std::string_view rest = detail::splitFields(text, '|')[0];
    if (rest.empty()) {
        return false;
    }
    rest = dropLeadingV(rest);
    Version version;
    if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
        version.major = detail::leadingInt(rest.substr(0, dot));
        rest.remove_prefix(dot + 1);
    }
    if (const std::size_t p = rest.find('P'); p != std::string_view::npos) {
        version.minor = detail::leadingInt(rest.substr(0, p));
        if (p + 1 < rest.size()) {
            version.patch = detail::leadingInt(rest.substr(p + 1));
        }
    } else {
        if (!rest.empty()) {
            version.minor = detail::leadingInt(rest);
        }
        version.patch = Version::max();
    }
    std::lock_guard state(m_stateMutex);
    m_softwareVersion = version;
    return true;
}

bool HID_Private::parseCodeName() {
    const std::string text = deviceVersion();
    const auto fields = detail::splitFields(text, '|');
    std::lock_guard state(m_stateMutex);
    m_codeName = fields.size() >= 2 ? std::string(fields[1]) : std::string();
    return true;
}

// ---- identity getters -----------------------------------------------------------------------

std::string HID_Private::uuid() const {
    std::lock_guard state(m_stateMutex);
    return m_uuid;
}
std::string HID_Private::deviceVersion() const {
    std::lock_guard state(m_stateMutex);
    return m_deviceVersion;
}
std::string HID_Private::codeName() const {
    std::lock_guard state(m_stateMutex);
    return m_codeName;
}
Version HID_Private::hardwareVersion() const {
    std::lock_guard state(m_stateMutex);
    return m_hardwareVersion;
}
Version HID_Private::softwareVersion() const {
    std::lock_guard state(m_stateMutex);
    return m_softwareVersion;
}
HID::Hardware HID_Private::hardware() const {
    std::lock_guard state(m_stateMutex);
    return m_hardware;
}
float HID_Private::accelSaturation() const {
    std::lock_guard state(m_stateMutex);
    return m_accelSaturation;
}

}  // namespace FqSlam
