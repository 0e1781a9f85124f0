// Mode bytes, stream starts, auto-exposure, accelerometer range and the feature request.
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <array>
#include <string>

namespace FqSlam {

namespace log = wq::hid::log;

namespace {

constexpr int kReplyLength = 63;

uint8_t lowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

bool HID_Private::sendCommand(std::initializer_list<uint8_t> command) {
    std::lock_guard lock(m_exchangeMutex);
    const bool written = write(command.begin(), static_cast<int>(command.size()));
    readToNull(kReplyLength);  // the device answers every command; the reply is not evaluated
    return written;
}

bool HID_Private::applyConfig() {
    std::lock_guard lock(m_exchangeMutex);
    if (!sendCommand({0x02, 0x19, 0x95, static_cast<uint8_t>(m_edge6dof ? 1 : 0), m_uvcMode, 0x00, 0x00,
                      m_embeddedAlgoMode})) {
        log::error("Failed to configure mode");
        return false;
    }
    return relaunchStreams();
}

bool HID_Private::setLocOnEdgeMode(bool enabled) {
    const uint8_t l = enabled ? 1 : 0;
    std::lock_guard lock(m_exchangeMutex);
    if (!sendCommand({0x02, 0x19, 0x95, l, static_cast<uint8_t>(2 * l + 1), 0x00, 0x00, static_cast<uint8_t>(3 - l)})) {
        log::error("Failed to configure mode");
        return false;
    }
    return relaunchStreams();
}

bool HID_Private::relaunchStreams() {
    std::lock_guard lock(m_exchangeMutex);
    return m_edge6dof ? start6DofEdgeStream(0x01) : startImuOnlyEdgeStream();
}

bool HID_Private::start6DofEdgeStream() {
    std::lock_guard lock(m_exchangeMutex);
    return start6DofEdgeStream(m_edge6dof ? 0x01 : 0x00);
}

bool HID_Private::start6DofEdgeStream(uint8_t edgeByte) {
    std::lock_guard lock(m_exchangeMutex);
    if (!sendCommand({0x02, 0xA2, 0x33, edgeByte, lowByte(m_rotationOutput), static_cast<uint8_t>(m_flipMode ? 1 : 0)})) {
        log::error("6dof EDGE start command failed");
        return false;
    }
    return true;
}

bool HID_Private::startImuOnlyEdgeStream() {
    if (!sendCommand({0x02, 0xBD, 0xDF, 0x01})) {
        log::error("IMU EDGE start command failed");
        return false;
    }
    return true;
}

bool HID_Private::setEdge6dofEnabled(bool enabled) {
    std::lock_guard lock(m_exchangeMutex);
    m_edge6dof = enabled;
    m_embeddedAlgoMode = enabled ? 0 : 1;
    return applyConfig();
}

bool HID_Private::setUvcMode(uint8_t mode) {
    std::lock_guard lock(m_exchangeMutex);
    m_uvcMode = mode;
    log::debug("HID: UVC mode set to {:x}", mode);
    return applyConfig();
}

bool HID_Private::setEmbeddedAlgoMode(uint8_t mode) {
    std::lock_guard lock(m_exchangeMutex);
    m_embeddedAlgoMode = mode;
    return applyConfig();
}

bool HID_Private::setFlipMode(bool flip) {
    std::lock_guard lock(m_exchangeMutex);
    m_flipMode = flip;
    return applyConfig();
}

bool HID_Private::setRotationOutput(HID::RotationOutput output) {
    std::lock_guard lock(m_exchangeMutex);
    m_rotationOutput = output;
    return applyConfig();
}

// The embedded algorithm mode follows edge mode again: a value set on its own is not kept.
bool HID_Private::restore() {
    std::lock_guard lock(m_exchangeMutex);
    log::trace("Restore HID edge configuration (edge6dof={}) ... ", m_edge6dof);
    m_embeddedAlgoMode = m_edge6dof ? 0 : 1;
    return applyConfig();
}

bool HID_Private::setAec(int a, int b, int c, int d, int e, int f) {
    if (!sendCommand({0x02, 0xE3, 0x22, lowByte(a), lowByte(b), lowByte(c), lowByte(d), lowByte(e), lowByte(f)})) {
        log::error("Fail to set AEC");
        return false;
    }
    return true;
}

// The saturation threshold is not refreshed here: the new range takes effect after a replug,
// whose bring-up reads it.
bool HID_Private::setAccelRange(HID::AccelRange range) {
    std::lock_guard lock(m_exchangeMutex);
    StaticDeviceConfig config;
    if (!readStaticDeviceConfig(&config)) {
        return false;
    }
    if (config.ACC_RANGE != static_cast<int>(range)) {
        config.ACC_RANGE = static_cast<int>(range);
        return sendStaticDeviceConfig(config);
    }
    log::warn("Accelerometer already configured on {}G", static_cast<int>(range));
    return true;
}

bool HID_Private::getAccelRange(float* saturation) {
    StaticDeviceConfig config;
    if (!saturation || !readStaticDeviceConfig(&config)) {
        return false;
    }
    *saturation = static_cast<float>(config.ACC_RANGE) * detail::kAccelSaturationRatio;
    return true;
}

Features HID_Private::getFeatures() {
    std::array<uint8_t, kReplyLength> request{0x02, 0xDE, 0x62, 0x01};
    std::array<uint8_t, 128> reply{};
    {
        std::lock_guard lock(m_exchangeMutex);
        if (!write(request.data(), kReplyLength) || !read(reply.data(), kReplyLength)) {
            return {};
        }
    }
    // Bytes 4..7, little-endian; the first three reply bytes are not compared with the request.
    const uint32_t w = uint32_t{reply[4]} | uint32_t{reply[5]} << 8 | uint32_t{reply[6]} << 16 |
                       uint32_t{reply[7]} << 24;
    const auto bit = [w](int n) { return ((w >> n) & 1u) != 0; };
    Features features;
    features.code = reply[3];
    features.edgeMode = bit(0);
    features.mixedMode = bit(1);
    features.stereo = bit(2);
    features.rgb = bit(3);
    features.rgb2 = bit(16);
    features.tof = bit(4);
    features.ia = bit(5);
    features.sgbm = bit(6);
    features.eyetracking = bit(10);
    features.downsample = bit(11);
    features.faceId = bit(12);
    features.fisheyeSwitch = bit(13);
    features.afRgb = bit(14);
    features.sonyTofIqOnly = bit(15);
    features.gps = (w & 0x8001u) != 0;
    features.gpsDistance = (w & 0x8002u) != 0;
    features.antiDistortion = (w & 0x10001u) != 0;

    const auto onOff = [](bool on) { return on ? "ON" : "OFF"; };
    log::info("Nembra device features:\n"
              "  Edge mode: {}\n Mixed mode: {}\n     Stereo: {}\n        RGB: {}\n        ToF: {}\n"
              "         IA: {}\n       SGBM: {}\neyetracking: {}\n     faceID: {}",
              onOff(bit(0)), onOff(bit(1)), onOff(bit(2)), onOff(bit(3)), onOff(bit(4)), onOff(bit(5)),
              onOff(bit(6)), onOff(bit(10)), onOff(bit(12)));
    return features;
}

}  // namespace FqSlam
