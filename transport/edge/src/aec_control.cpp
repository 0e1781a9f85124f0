/*
 * Turns exposure settings into one nine-byte request and remembers the settings last sent with
 * success. The single-value setters, enable() and disable() copy the stored settings, change their
 * own part and hand the whole set to configure(), because one request carries every value of a
 * mode. The settings mutex covers just the copy out and the copy in; it is not held during the HID
 * exchange.
 */
#include "transport/edge/include/aec_control.h"

#include "transport/edge/src/conversions.h"
#include "transport/edge/src/exchange.h"

#include <algorithm>

namespace FqSlam {

AECControl::~AECControl() = default;

AECControl::Settings AECControl::settings() const {
    std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

bool AECControl::configure(const Settings& s) {
    const auto hid = m_channel.get();
    if (!hid) {
        return false;
    }
    using detail::highByte;
    using detail::lowByte;
    using detail::truncateToInt32;
    // Bytes not assigned below go out as zero, so byte 3 is 0 when enabled and 1 when not.
    uint8_t request[9] = {0x02, 0xE3, 0x22};
    if (s.enabled) {
        // 64 bits: any int brightness × 40 fits.
        request[5] = lowByte(int64_t{s.brightness1} * 40 / 255);
        request[6] = lowByte(int64_t{s.brightness2} * 40 / 255);
        request[7] = lowByte(truncateToInt32(double{s.maxIntegrationTime} * 10.0));
        request[8] = lowByte(truncateToInt32(double{s.damping} * 50.0));
    } else {
        request[3] = 1;
        // Fixed point with 8 fraction bits, low byte first: a gain of 1.5 gives 384 = 0x0180, sent
        // as 80 01.
        const int32_t gain = truncateToInt32(double{s.gain} * 256.0);
        const int32_t time = truncateToInt32(double{s.exposureTime} * 256.0);
        request[5] = lowByte(gain);
        request[6] = highByte(gain);
        request[7] = lowByte(time);
        request[8] = highByte(time);
    }
    if (!detail::sendCommand(*hid, request, sizeof request)) {
        return false;
    }
    // Stored only once the command has succeeded, so after a failure the next setter still builds
    // on the former settings.
    std::lock_guard lock(m_settingsMutex);
    m_settings = s;
    return true;
}

bool AECControl::configure(bool enabled, int brightness1, int brightness2, float damping, float maxIntegrationTime,
                           float exposureTime, float gain) {
    return configure(Settings{enabled, brightness1, brightness2, damping, maxIntegrationTime, exposureTime, gain});
}

bool AECControl::configure() { return configure(settings()); }

bool AECControl::enable() {
    Settings s = settings();
    s.enabled = true;
    return configure(s);
}

bool AECControl::disable() {
    Settings s = settings();
    s.enabled = false;
    return configure(s);
}

bool AECControl::setTartgetBrightness(int brightness1, int brightness2) {
    Settings s = settings();
    s.brightness1 = std::clamp(brightness1, 0, 255);
    s.brightness2 = std::clamp(brightness2, 0, 255);
    return configure(s);
}

bool AECControl::setDampingFactor(float damping) {
    Settings s = settings();
    s.damping = detail::clampFinite(damping, 0.f, 1.f);
    return configure(s);
}

bool AECControl::setMaxIntegrationTime(float time) {
    Settings s = settings();
    // 25.5 × 10 = 255 is the most that one byte can carry.
    s.maxIntegrationTime = detail::clampFinite(time, 0.f, 25.5f);
    return configure(s);
}

bool AECControl::setManualExposureTime(float time) {
    Settings s = settings();
    s.exposureTime = detail::clampFinite(time, 0.f, 65.792f);
    return configure(s);
}

bool AECControl::setManualExposureGain(float gain) {
    Settings s = settings();
    s.gain = detail::clampFinite(gain, 0.f, 24.f);
    return configure(s);
}

}  // namespace FqSlam
