// Channels over the emulated flash store: float-exact random records, their flash images written
// out byte by byte (little-endian, independent of the library's codecs), and exact requests.
#pragma once

#include "tests/hid/hid_fixture.h"
#include "transport/hid/include/calibration.h"

#include <Eigen/Geometry>

#include <bit>
#include <cstdio>
#include <random>
#include <string>

namespace wq::test {

using FlashType = FqSlam::HID_Private::FlashParamType;

inline void appendFloat(Bytes& bytes, float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
}

inline Bytes floatBytes(std::initializer_list<double> values) {
    Bytes bytes;
    for (double v : values) {
        appendFloat(bytes, static_cast<float>(v));
    }
    return bytes;
}

// The 48-byte image of a transform: rotation, then translation; `translationFirst` for the
// stereo PDM layout.
inline Bytes transformBytes(const FqSlam::transform& t, bool translationFirst = false) {
    Bytes bytes;
    if (translationFirst) {
        for (double v : t.translation) appendFloat(bytes, static_cast<float>(v));
    }
    for (double v : t.rotation) appendFloat(bytes, static_cast<float>(v));
    if (!translationFirst) {
        for (double v : t.translation) appendFloat(bytes, static_cast<float>(v));
    }
    return bytes;
}

inline Bytes pdmBytes(const FqSlam::pdm& p) {
    return floatBytes({p.fx, p.fy, p.u0, p.v0, p.k[0], p.k[1], p.k[2], p.k[3], p.k[4], p.width, p.height});
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A request: `head` then `data`, zero-padded to 63 bytes.
inline Bytes request(std::initializer_list<uint8_t> head, const Bytes& data = {}) {
    Bytes bytes(head);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(63, 0);
    return bytes;
}
inline Bytes flashRead(uint8_t type) { return request({0x02, 0xFD, 0x66, 0x02, type}); }
inline Bytes flashWrite(uint8_t type, const Bytes& data) { return request({0x02, 0xFD, 0x66, 0x01, type}, data); }
inline Bytes packetRead(uint8_t type, uint8_t index) { return request({0x02, 0xFD, 0x66, 0x02, type, index}); }
inline Bytes packetWrite(uint8_t type, uint8_t index, const Bytes& data) {
    return request({0x02, 0xFD, 0x66, 0x01, type, index}, data);
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Compact hex as the log lines print it: "0x" then two lower-case digits per byte.
inline std::string hexText(const Bytes& bytes) {
    std::string text = "0x";
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// Captured standard output without the logger's lines (the console logger writes there too).
inline std::string withoutLogLines(const std::string& captured) {
    std::string kept;
    std::size_t start = 0;
    while (start < captured.size()) {
        std::size_t end = captured.find('\n', start);
        end = end == std::string::npos ? captured.size() : end + 1;
        const std::string line = captured.substr(start, end - start);
        const bool logLine = line.find(" [erro] ") != std::string::npos || line.find(" [warn] ") != std::string::npos ||
                             line.find(" [info] ") != std::string::npos || line.find(" [debu] ") != std::string::npos ||
                             line.find(" [trac] ") != std::string::npos;
        if (!logLine) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

// Random records whose every value is exact in single precision, with proper rotations and
// focal lengths the reads accept.
class FloatExact {
public:
    explicit FloatExact(unsigned seed) : m_random(seed) {}

    double value(float lo = -10, float hi = 10) { return std::uniform_real_distribution<float>(lo, hi)(m_random); }

    FqSlam::transform transform() {
        Eigen::Vector3f axis = Eigen::Vector3f::Random();
        if (axis.norm() < 1e-3f) axis = Eigen::Vector3f::UnitZ();
        const Eigen::Matrix3f r = Eigen::AngleAxisf(static_cast<float>(value(-3, 3)), axis.normalized()).toRotationMatrix();
        FqSlam::transform t;
        for (int i = 0; i < 9; ++i) t.rotation[i] = r(i / 3, i % 3);
        for (double& v : t.translation) v = value();
        return t;
    }
    FqSlam::pdm pdm() {
        FqSlam::pdm p;
        p.fx = value(100, 2000), p.fy = value(100, 2000), p.u0 = value(0, 640), p.v0 = value(0, 480);
        for (double& k : p.k) k = value(-1, 1);
        p.width = 640, p.height = 480;
        return p;
    }
    FqSlam::unified unified() {
        FqSlam::unified u;
        u.fx = value(100, 500), u.fy = value(100, 500), u.u0 = value(0, 640), u.v0 = value(0, 400);
        u.xi = value(0, 2), u.width = 640, u.height = 400;
        return u;
    }
    FqSlam::pdm_calibration pdmCalibration() { return {transform(), pdm()}; }
    FqSlam::stereo_pdm_calibration stereoPdm() { return {{pdmCalibration(), pdmCalibration()}}; }
    FqSlam::rgb_calibration rgb() { return {transform(), pdm(), pdm(), pdm()}; }
    FqSlam::stereo_fisheyes fisheyes() { return {{{transform(), unified()}, {transform(), unified()}}}; }
    uint8_t byte() { return static_cast<uint8_t>(m_random()); }

private:
    std::mt19937 m_random;
};

// The device logger at debug level for the lifetime of the object (the debug lines of the
// fisheye buffer read).
class DebugLevel {
public:
    DebugLevel() : m_old(wq::hid::log::getLogger()->level()) { wq::hid::log::getLogger()->set_level(spdlog::level::debug); }
    ~DebugLevel() { wq::hid::log::getLogger()->set_level(m_old); }
    DebugLevel(const DebugLevel&) = delete;
    DebugLevel& operator=(const DebugLevel&) = delete;

private:
    spdlog::level::level_enum m_old;
};

}  // namespace wq::test
