// Decoders of the IMU (01 BD DF) and on-device pose (01 A2 33) reports, in their default and 0xAB
// layouts, and of the event bytes they carry; the stereo timestamp table they feed.
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"
#include "transport/hid/src/report_fields.h"
#include "transport/hid/src/rotation_math.h"

#include <cmath>
#include <iostream>
#include <ostream>

namespace FqSlam {

namespace log = wq::hid::log;
using detail::f32At;
using detail::i16At;
using detail::i32At;
using detail::i64At;
using detail::u16At;
using detail::u32At;

namespace {

constexpr std::size_t kMaxStereoTimestamps = 200;
constexpr float kImuRange = 1000.0f;
constexpr double kPoseUnit = 1.0 / 16384.0;       // 2^-14
constexpr double kQuaternionUnit = 1.0 / 32768.0;  // 2^-15
constexpr uint64_t kPoseTracePeriod = 501;
// Firmware below this sends the default IMU layout's time words as float32 milliseconds.
const Version kIntegerImuTimeFirmware(0, 5, 1);

// Device axes (A0, A1, A2) to host axes.
void mapAxes(HID::Hardware hardware, float a0, float a1, float a2, float* out) {
    if (hardware == HID::GRAYFINCH) {
        out[0] = -a1;
        out[1] = a2;
        out[2] = -a0;
    } else {
        out[0] = -a1;
        out[1] = a0;
        out[2] = a2;
    }
}

void flagSaturation(imu& sample, float threshold) {
    for (int i = 0; i < 3; ++i) {
        sample.accelSaturated[i] = sample.accel[i] >= threshold || sample.accel[i] <= -threshold;
    }
}

// A sample is kept when its accelerometer and gyroscope lie within ±1000 and every sensor value is
// a finite number.
bool plausible(const imu& sample) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(sample.accel[i]) || !std::isfinite(sample.gyro[i]) || !std::isfinite(sample.magneto[i]) ||
            std::fabs(sample.accel[i]) > kImuRange || std::fabs(sample.gyro[i]) > kImuRange) {
            return false;
        }
    }
    return true;
}

void reportBadSample(std::ostream& out, const imu& sample) {
    out << " bad imu data ... " << sample.hostTimestamp;
    for (const float* triple : {sample.accel, sample.gyro, sample.magneto}) {
        for (int i = 0; i < 3; ++i) {
            out << ' ' << triple[i];
        }
    }
    out << std::endl;
}

// A float32 time word in milliseconds as integer device time (truncated toward zero); none when
// the word is not finite or the product does not fit int64.
std::optional<int64_t> floatTime(float word) {
    const double product = static_cast<double>(word) * 1000.0;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(product) || product >= kLimit || product < -kLimit) {
        return std::nullopt;
    }
    return static_cast<int64_t>(product);
}

void fillRotation(pose& out, const double* rotation) {
    std::copy(rotation, rotation + 9, out.rotation);
    const auto angles = detail::matrixToAngles(rotation);
    std::copy(angles.begin(), angles.end(), out.angles);
    const auto q = detail::matrixToQuaternion(rotation, true);
    std::copy(q.begin(), q.end(), out.quaternion);
}

}  // namespace

HID_Private::DecoderSettings HID_Private::decoderSettings() const {
    std::lock_guard state(m_stateMutex);
    return {m_hardware, m_softwareVersion, m_accelSaturation};
}

bool HID_Private::parseImuPackage(const uint8_t* report, int64_t hostTime) {
    return report[62] == 0xAB ? parseImuPackage0xAB(report, hostTime) : parseImuPackage0x00(report, hostTime);
}

bool HID_Private::parseEdgePackage(const uint8_t* report, int64_t hostTime) {
    switch (report[62]) {
    case 0x00:
    case 0xAA:
        return parseEdgeDefault(report, hostTime);
    case 0xAB:
        return parseEdge0xAB(report, hostTime);
    default:
        log::error("Bad HID Edge package type {:x}", report[62]);
        return false;
    }
}

// ---- default IMU layout -----------------------------------------------------------------------

bool HID_Private::parseImuPackage0x00(const uint8_t* r, int64_t hostTime) {
    const DecoderSettings settings = decoderSettings();
    int64_t deviceTime = 0;
    int64_t stereoValue = 0;
    if (settings.hardware != HID::GRAYFINCH && settings.softwareVersion < kIntegerImuTimeFirmware) {
        const auto t0 = floatTime(f32At(r, 3));
        const auto t1 = floatTime(f32At(r, 7));
        if (!t0 || !t1) {
            if (throttle(m_lastBadTimeWarning)) {
                log::warn("IMU report with a time word out of range, dropped");
            }
            return false;
        }
        deviceTime = *t0;
        stereoValue = *t1;
    } else {
        deviceTime = int64_t{r[55]} << 32 | int64_t{u32At(r, 3)};
        stereoValue = u32At(r, 7);
    }
    if (m_lastImuTime == deviceTime && r[60] == 0) {
        log::debug("imu time same with last time");
        return false;
    }
    m_lastImuTime = deviceTime;
    addStereoTimeStamp(i32At(r, 11), stereoValue);

    auto sample = std::make_shared<imu>();
    sample->hostTimestamp = hostTime;
    sample->edgeTimestamp = deviceTime;
    sample->temperature = f32At(r, 51);
    mapAxes(settings.hardware, f32At(r, 15), f32At(r, 19), f32At(r, 23), sample->accel);
    mapAxes(settings.hardware, f32At(r, 27), f32At(r, 31), f32At(r, 35), sample->gyro);
    mapAxes(settings.hardware, f32At(r, 39), f32At(r, 43), f32At(r, 47), sample->magneto);
    flagSaturation(*sample, settings.accelSaturation);
    if (!plausible(*sample)) {
        reportBadSample(std::cerr, *sample);
        return false;
    }
    if (!m_imuSignal.empty()) {
        m_imuSignal.deliver(sample);
    }

    if (r[60] == 0xF0) {
        // Unsigned: r[58] >= 0x80 would overflow a signed product. Stored as its bit pattern.
        const uint32_t state = uint32_t{r[58]} << 24 | uint32_t{r[59]} << 16 | uint32_t{r[61]} << 8 | r[62];
        deliverEvent(hostTime, deviceTime, 240, static_cast<int32_t>(state));
    } else {
        parseEvent(hostTime, deviceTime, r[59], r[60], r[61]);
    }
    return true;
}

// ---- 0xAB IMU layout --------------------------------------------------------------------------

bool HID_Private::parseImuPackage0xAB(const uint8_t* r, int64_t hostTime) {
    const int64_t deviceTime = i64At(r, 3);
    if (m_lastImuAbTime == deviceTime) {
        log::debug("Duplicated IMU frame at {}.", deviceTime);
        return false;
    }
    m_lastImuAbTime = deviceTime;

    const int16_t gyroScale = i16At(r, 11);
    const int16_t accelScale = i16At(r, 19);
    if (gyroScale == 0 || accelScale == 0) {
        if (throttle(m_lastZeroScaleWarning)) {
            log::warn("IMU package 0xAB with a zero scale word (accel {}, gyro {}), sample dropped", accelScale,
                      gyroScale);
        }
        return false;
    }
    const float c = 1.0f / static_cast<float>(accelScale);
    const float d = 1.0f / static_cast<float>(gyroScale);
    log::debug("Parse imu package 0xAB: acc factor {}", c);
    // This layout maps its axes the same way on every hardware model.
    const float saturation = decoderSettings().accelSaturation;

    auto sample = std::make_shared<imu>();
    sample->hostTimestamp = hostTime;
    sample->edgeTimestamp = deviceTime;
    sample->accel[0] = static_cast<float>(-i16At(r, 23)) * c;
    sample->accel[1] = static_cast<float>(i16At(r, 21)) * c;
    sample->accel[2] = static_cast<float>(i16At(r, 25)) * c;
    sample->gyro[0] = static_cast<float>(-i16At(r, 15)) * d;
    sample->gyro[1] = static_cast<float>(i16At(r, 13)) * d;
    sample->gyro[2] = static_cast<float>(i16At(r, 17)) * d;
    for (int i = 0; i < 4; ++i) {
        sample->extraData[i] = u32At(r, 27 + 4 * i);
    }
    sample->extraAccel[0] = static_cast<float>(-i16At(r, 43)) * c;
    sample->extraAccel[1] = static_cast<float>(-i16At(r, 45)) * c;
    sample->extraAccel[2] = static_cast<float>(i16At(r, 47)) * c;
    sample->temperature = static_cast<float>(r[61] * 0.5 - 40 + 273.15);
    flagSaturation(*sample, saturation);
    if (!plausible(*sample)) {
        reportBadSample(std::cout, *sample);
        return false;
    }
    if (!m_imuSignal.empty()) {
        m_imuSignal.deliver(sample);
    }
    parseEvent(hostTime, deviceTime, r[59], r[60], r[61]);
    return true;
}

// ---- default pose layout ----------------------------------------------------------------------

bool HID_Private::parseEdgeDefault(const uint8_t* r, int64_t hostTime) {
    const int64_t deviceTime = u32At(r, 3);
    if (deviceTime == 0 || m_lastPoseTime == deviceTime) {
        return false;
    }
    m_lastPoseTime = deviceTime;
    addStereoTimeStamp(u16At(r, 37), deviceTime);
    const DecoderSettings settings = decoderSettings();

    if (!m_imuSignal.empty()) {
        auto sample = std::make_shared<imu>();
        sample->hostTimestamp = hostTime;
        sample->edgeTimestamp = deviceTime;
        const auto triple = [r](int offset, int i) { return static_cast<float>(i16At(r, offset + 2 * i)) / 128.0f; };
        mapAxes(settings.hardware, triple(39, 0), triple(39, 1), triple(39, 2), sample->accel);
        mapAxes(settings.hardware, triple(45, 0), triple(45, 1), triple(45, 2), sample->gyro);
        mapAxes(settings.hardware, triple(51, 0), triple(51, 1), triple(51, 2), sample->magneto);
        flagSaturation(*sample, settings.accelSaturation);
        m_imuSignal.deliver(sample);
    }

    if (!m_poseSignal.empty()) {
        auto record = std::make_shared<pose>();
        record->hostTimestamp = hostTime;
        record->edgeTimestamp = deviceTime;
        record->status = r[57];
        record->confidence = r[58];
        for (int i = 0; i < 3; ++i) {
            record->translation[i] = i32At(r, 7 + 4 * i) * kPoseUnit;
        }
        double rotation[9];
        for (int i = 0; i < 9; ++i) {
            rotation[i] = i16At(r, 19 + 2 * i) * kPoseUnit;
        }
        fillRotation(*record, rotation);
        if (m_posesBuilt++ % kPoseTracePeriod == 0) {
            log::trace("Edge 0x00: trans=[{} {} {}] quat=[{} {} {} {}] conf={}", record->translation[0],
                       record->translation[1], record->translation[2], record->quaternion[0], record->quaternion[1],
                       record->quaternion[2], record->quaternion[3], record->confidence);
        }
        m_poseSignal.deliver(record);
    }
    parseEvent(hostTime, deviceTime, r[59]);
    return true;
}

// ---- 0xAB pose layout -------------------------------------------------------------------------

bool HID_Private::parseEdge0xAB(const uint8_t* r, int64_t hostTime) {
    const int64_t deviceTime = i64At(r, 3);
    const DecoderSettings settings = decoderSettings();

    if (!m_imuSignal.empty()) {
        auto sample = std::make_shared<imu>();
        sample->hostTimestamp = hostTime;
        sample->edgeTimestamp = deviceTime;
        const auto triple = [r](int offset, int i) {
            return static_cast<float>((i16At(r, offset + 2 * i) - 0.5) / 128.0);
        };
        mapAxes(settings.hardware, triple(11, 0), triple(11, 1), triple(11, 2), sample->gyro);
        mapAxes(settings.hardware, triple(17, 0), triple(17, 1), triple(17, 2), sample->accel);
        mapAxes(settings.hardware, triple(23, 0), triple(23, 1), triple(23, 2), sample->magneto);
        sample->temperature = static_cast<float>(r[55] * 125.0 / 250.0 - 40 + 273.15);
        flagSaturation(*sample, settings.accelSaturation);
        m_imuSignal.deliver(sample);
    }

    if (!m_poseSignal.empty()) {
        int64_t poseTime = 0;
        if (__builtin_sub_overflow(deviceTime, int64_t{i32At(r, 31)}, &poseTime)) {
            if (throttle(m_lastPoseTimeWarning)) {
                log::warn("Pose 0xAB time offset out of range, pose dropped");
            }
        } else if (m_lastPoseAbTime != poseTime) {
            m_lastPoseAbTime = poseTime;
            auto record = std::make_shared<pose>();
            record->hostTimestamp = hostTime;
            record->edgeTimestamp = poseTime;
            record->status = r[56];
            record->confidence = r[58];
            for (int i = 0; i < 3; ++i) {
                record->translation[i] = (i32At(r, 43 + 4 * i) - 0.5) * kPoseUnit;
            }
            const auto rotation = detail::quaternionToMatrix(i16At(r, 35) * kQuaternionUnit, i16At(r, 37) * kQuaternionUnit,
                                                             i16At(r, 39) * kQuaternionUnit, i16At(r, 41) * kQuaternionUnit);
            fillRotation(*record, rotation.data());
            m_poseSignal.deliver(record);
        }
    }
    parseEvent(hostTime, deviceTime, r[57]);
    return true;
}

// ---- events -----------------------------------------------------------------------------------

void HID_Private::deliverEvent(int64_t hostTime, int64_t edgeTime, int32_t type, int32_t state) {
    if (m_eventSignal.empty()) {
        return;
    }
    auto record = std::make_shared<event>();
    record->hostTimestamp = hostTime;
    record->edgeTimestamp = edgeTime;
    record->type = type;
    record->state = state;
    m_eventSignal.deliver(record);
}

void HID_Private::parseEvent(int64_t hostTime, int64_t edgeTime, uint8_t b) {
    if (b & 0x80) {
        deliverEvent(hostTime, edgeTime, (b >> 3) & 0x0F, b & 7);
    }
}

void HID_Private::parseEvent(int64_t hostTime, int64_t edgeTime, uint8_t ignored, uint8_t type, uint8_t state) {
    parseEvent(hostTime, edgeTime, ignored, type, static_cast<int32_t>(state));
}

void HID_Private::parseEvent(int64_t hostTime, int64_t edgeTime, uint8_t, uint8_t type, int32_t state) {
    if (type != 0) {
        deliverEvent(hostTime, edgeTime, type, state);
    }
}

// ---- stereo timestamp table -------------------------------------------------------------------

void HID_Private::addStereoTimeStamp(int32_t key, int64_t value, bool) {
    std::lock_guard lock(m_stereoTimestampsMutex);
    m_stereoTimestamps.emplace(key, value);
    if (m_stereoTimestamps.size() > kMaxStereoTimestamps) {
        m_stereoTimestamps.erase(m_stereoTimestamps.begin());
    }
}

int64_t HID_Private::getStereoTimestamp(int32_t key) {
    std::lock_guard lock(m_stereoTimestampsMutex);
    auto it = m_stereoTimestamps.find(key);
    if (it == m_stereoTimestamps.end()) {
        return 0;
    }
    const int64_t value = it->second;
    m_stereoTimestamps.erase(it);
    return value;
}

std::size_t HID_Private::stereoTimestampCount() const {
    std::lock_guard lock(m_stereoTimestampsMutex);
    return m_stereoTimestamps.size();
}

}  // namespace FqSlam
