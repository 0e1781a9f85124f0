// Test tools for the IMU calibration models: device buffers written by hand (little-endian bytes
// at the documented offsets, independent of the library's own encoders) with one distinct value
// per field, and capture of the log lines a call writes.
#pragma once

#include "misc_test_support.h"

#include "slam/calibration/imu_calibration.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace imu_calib_test {

using Bytes = std::vector<std::int8_t>;

// Little-endian writer into a zero-filled buffer of a fixed size.
class ByteWriter {
public:
    explicit ByteWriter(std::size_t size) : bytes_(size, 0) {}
    void u32(std::size_t at, std::uint32_t v) { put(at, v, 4); }
    void f32(std::size_t at, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(at, bits, 4);
    }
    void f64(std::size_t at, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put(at, bits, 8);
    }
    void raw(std::size_t at, std::int8_t v) { bytes_.at(at) = v; }
    const Bytes& bytes() const { return bytes_; }

private:
    void put(std::size_t at, std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) bytes_.at(at + i) = std::int8_t(std::uint8_t(v >> (8 * i)));
    }
    Bytes bytes_;
};

constexpr double kG = 9.80665;

// Offset model: every value is a short binary fraction, so its fixed 10-decimal text is exact.
struct OffsetValues {
    Eigen::Matrix3f MA = (Eigen::Matrix3f() << 1.5f, 0.25f, -0.125f, 0.0625f, 2.0f, 0.375f, -0.5f,
                          0.75f, 1.25f).finished();
    Eigen::Vector3f ba{0.03125f, -0.0625f, 0.09375f};
    float accel_temperature = 25.5f;
    float accel_gain = 4096.0f;
    Eigen::Matrix3f MG = (Eigen::Matrix3f() << 1.125f, -0.015625f, 0.5f, 0.25f, 0.875f, -0.25f,
                          0.125f, 0.375f, 1.0625f).finished();
    Eigen::Vector3f bg{-0.001953125f, 0.00390625f, -0.0078125f};
    float gyro_temperature = 25.5f;
    float gyro_gain = 16.375f;

    Bytes bytes() const {
        ByteWriter w(112);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                w.f32(4 * std::size_t(3 * r + c), MA(r, c));
                w.f32(56 + 4 * std::size_t(3 * r + c), MG(r, c));
            }
        for (std::size_t i = 0; i < 3; ++i) {
            w.f32(36 + 4 * i, ba[Eigen::Index(i)]);
            w.f32(92 + 4 * i, bg[Eigen::Index(i)]);
        }
        w.f32(48, accel_temperature);
        w.f32(52, accel_gain);
        w.f32(104, gyro_temperature);
        w.f32(108, gyro_gain);
        return w.bytes();
    }
};

// Extended model in its exchange units: Aw per m/s², biases in m/s². The quaternion is a unit
// quaternion in float whose rotation converts back to the same floats.
struct ExtValues {
    std::uint32_t version = 1;
    float DaL[6] = {1.25f, 0.125f, 0.75f, -0.0625f, 0.25f, 1.5f};
    float q[4] = {0.125f, -0.25f, 0.375f, float(std::sqrt(1.0 - 0.21875))};  // qx qy qz qw
    float DwL[6] = {1.0625f, 0.03125f, 0.9375f, -0.015625f, 0.046875f, 1.125f};
    Eigen::Matrix3f Aw = (Eigen::Matrix3f() << 0.001953125f, -0.0009765625f, 0.0029296875f,
                          0.0048828125f, 0.005859375f, -0.00390625f, 0.0f, 0.0078125f,
                          -0.001953125f).finished();
    Eigen::Vector3f ba{0.25f, -0.5f, 0.125f};
    Eigen::Vector3f bg{0.0078125f, -0.015625f, 0.001953125f};
    float t_offset_s = 0.00390625f;

    Bytes bytes() const {
        ByteWriter w(132);
        w.u32(0, version);
        for (std::size_t i = 0; i < 6; ++i) {
            w.f32(4 + 4 * i, DaL[i]);
            w.f32(44 + 4 * i, DwL[i]);
        }
        for (std::size_t i = 0; i < 4; ++i) w.f32(28 + 4 * i, q[i]);
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t r = 0; r < 3; ++r)
                w.f32(68 + 4 * (3 * c + r), Aw(Eigen::Index(r), Eigen::Index(c)));
        for (std::size_t i = 0; i < 3; ++i) {
            w.f32(104 + 4 * i, ba[Eigen::Index(i)]);
            w.f32(116 + 4 * i, bg[Eigen::Index(i)]);
        }
        w.f32(128, t_offset_s);
        return w.bytes();
    }
};

// Device-variant model: biases in m/s², matrices column by column in the buffer.
struct TarvoValues {
    std::int32_t version = 3;
    Eigen::Matrix3d A_1 =
        (Eigen::Matrix3d() << 1.01, 0.02, -0.03, 0.04, 0.98, 0.05, -0.06, 0.07, 1.02).finished();
    Eigen::Matrix3d G_1 =
        (Eigen::Matrix3d() << 0.99, -0.01, 0.015, 0.025, 1.03, -0.035, 0.045, -0.055, 0.97)
            .finished();
    Eigen::Matrix3d Rbg =
        (Eigen::Matrix3d() << 0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0).finished();
    Eigen::Vector3d ba{0.5, -9.80665, 0.125};
    Eigen::Vector3d bg{0.001, -0.002, 0.0005};

    // The padding (4..8) and the tail (272..280) are filled when asked, to show they are ignored.
    Bytes bytes(bool fill_unused = false) const {
        ByteWriter w(280);
        w.u32(0, std::uint32_t(version));
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t r = 0; r < 3; ++r) {
                const std::size_t k = 8 * (3 * c + r);
                const auto R = Eigen::Index(r), C = Eigen::Index(c);
                w.f64(8 + k, A_1(R, C));
                w.f64(80 + k, G_1(R, C));
                w.f64(152 + k, Rbg(R, C));
            }
        for (std::size_t i = 0; i < 3; ++i) {
            w.f64(224 + 8 * i, ba[Eigen::Index(i)]);
            w.f64(248 + 8 * i, bg[Eigen::Index(i)]);
        }
        if (fill_unused) {
            for (std::size_t i = 4; i < 8; ++i) w.raw(i, std::int8_t(0x5A));
            for (std::size_t i = 272; i < 280; ++i) w.raw(i, std::int8_t(-17));
        }
        return w.bytes();
    }
};

using misc_test::logged_by;

inline std::string fixture(const std::string& name) {
    return std::string(WQ_TEST_DATA_DIR) + "/imu_calibration/" + name;
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace imu_calib_test
