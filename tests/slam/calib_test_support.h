// Test tools for the rig calibration: binary forms and raw device records written field by field
// with explicit little-endian writes (independent of the library's encoders), one plausible value
// set per camera model type, and model comparison.
#pragma once

#include "misc_test_support.h"

#include "slam/calibration/calibration.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace calib_test {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian fields; set_i32 patches one already written.
class LeWriter {
public:
    LeWriter& i32(std::int32_t v) {
        put(std::uint32_t(v));
        return *this;
    }
    LeWriter& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(bits);
        return *this;
    }
    template <typename Range>
    LeWriter& floats(const Range& values) {
        for (float v : values) f32(v);
        return *this;
    }
    void set_i32(std::size_t at, std::int32_t v) {
        for (std::size_t i = 0; i < 4; ++i) bytes_.at(at + i) = std::uint8_t(std::uint32_t(v) >> (8 * i));
    }
    const Bytes& bytes() const { return bytes_; }

private:
    void put(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(std::uint8_t(v >> (8 * i)));
    }
    Bytes bytes_;
};

// One camera record as it is stored.
struct StoredCam {
    std::array<float, 9> R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<float, 3> T{0, 0, 0};
    std::int32_t type = 0;
    std::vector<float> values;  // in stored order
    std::int32_t count = -1;    // stored count; −1: values.size()
};

// size, header, N, records, shift; the leading size is the real total.
inline Bytes binary_form(std::int32_t header, const std::vector<StoredCam>& cams, std::int32_t shift) {
    LeWriter w;
    w.i32(0).i32(header).i32(std::int32_t(cams.size()));
    for (const StoredCam& c : cams) {
        w.floats(c.R).floats(c.T).i32(c.type);
        w.i32(c.count < 0 ? std::int32_t(c.values.size()) : c.count);
        w.floats(c.values);
    }
    w.i32(shift);
    w.set_i32(0, std::int32_t(w.bytes().size()));
    return w.bytes();
}

// One camera of a raw device record.
struct RawCam {
    std::array<float, 9> R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<float, 3> T{0, 0, 0};
    float fx = 0, fy = 0, u0 = 0, v0 = 0, xi = 0, w = 0, h = 0;
};

// 180 bytes for two cameras (shift at 152, 24 trailing bytes), 308 for four (shift at 304).
inline Bytes raw_record(const std::vector<RawCam>& cams, std::int32_t shift, std::uint8_t trailing_fill = 0xA5) {
    LeWriter w;
    for (const RawCam& c : cams) {
        w.floats(c.R).floats(c.T);
        for (float v : {c.fx, c.fy, c.u0, c.v0, c.xi, c.w, c.h}) w.f32(v);
    }
    w.i32(shift);
    Bytes bytes = w.bytes();
    if (cams.size() == 2) bytes.resize(180, trailing_fill);
    return bytes;
}

// Camera i of a rig: distinct rotation and translation values, exactly representable in float
// and in 10 significant digits.
inline RawCam raw_cam(int i) {
    RawCam c;
    const float s = float(i);
    c.R = {0.9990234375f, -0.03125f + s / 64, 0.015625f, 0.03125f, 0.998046875f, -0.0625f, -0.015625f, 0.0625f,
           0.99609375f};
    c.T = {0.0625f * (s + 1), -0.001953125f, 0.5f - s};
    c.fx = 280.5f + s;
    c.fy = 281.25f;
    c.u0 = 319.75f;
    c.v0 = 241.5f - s;
    c.xi = 0.875f;
    c.w = 640;
    c.h = 480;
    return c;
}

// Plausible values (w, h, fx, fy, u0, v0, parameters) of each model type, by code.
inline const std::vector<float>& model_values(int type) {
    static const std::vector<std::vector<float>> table = {
        {640, 480, 410, 395, 318, 243},
        {640, 480, 300, 310, 322, 236, 0.9f},
        {640, 480, 200, 210, 322, 236, 0.6f},
        {640, 480, 250, 255, 322, 238, 0.6f, 1.1f},
        {640, 480, 400, 405, 318, 243, -0.05f, 0.01f, 0.001f, -0.0005f, 0.002f, -0.0004f, 0.0001f},
        {640, 480, 350, 355, 321, 239, -0.2f, 0.6f},
        {1280, 960, 300, 305, 638, 483, -0.02f, 0.004f, -0.0012f, 0.0001f},
        {640, 480, 250, 255, 322, 238, 0.6f, 1.1f, -0.01f, 0.002f, 0.0005f, -0.0003f, 0.0001f, 0.0001f, -0.00002f},
        {640, 480, 250, 255, 322, 238, 322, 238, 0.6f, 1.1f},
        {640, 480, 600, 590, 318, 243, 2e-4f, -1e-4f, 0.5f, -1.0f / 3, -1.0f / 45, -2.0f / 945, -1.0f / 4725,
         -2.0f / 93555, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {640, 480, 300, 310, 322, 236, 330, 229, 0.6f, 1.1f, 1e-4f, -1.5e-4f, 0.7f},
        {640, 480, 600, 590, 318, 243, 329, 236, 1.5e-4f, -2e-4f, 0.8f, -1.0f / 3, -1.0f / 45, -2.0f / 945,
         -1.0f / 4725, -2.0f / 93555, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    return table.at(std::size_t(type));
}

// A rig of n cameras of one model type, with distinct extrinsics and shift.
inline CalibrationXModel rig_of(int type, int n, std::int32_t shift = -2500) {
    CalibrationXModel m(n);
    for (int i = 0; i < n; ++i) {
        const RawCam c = raw_cam(i);
        m.setR(std::size_t(i), c.R.data(), 9);
        m.setT(std::size_t(i), c.T.data(), 3);
        std::vector<float> v = model_values(type);
        v[2] += float(i);  // fx differs per camera
        m.setK(std::size_t(i), type, v.data(), -1);
    }
    m.set_imu_fisheye_shift_us(shift);
    return m;
}

// Every stored field equal, bit for bit (header included).
inline void expect_same_model(const CalibrationXModel& a, const CalibrationXModel& b) {
    EXPECT_EQ(a.header(), b.header());
    EXPECT_EQ(a.imu_fisheye_shift_us(), b.imu_fisheye_shift_us());
    ASSERT_EQ(a.num_cameras(), b.num_cameras());
    for (std::size_t i = 0; i < a.num_cameras(); ++i) {
        const CalibrationXModel::Cam& x = a.camera(i);
        const CalibrationXModel::Cam& y = b.camera(i);
        EXPECT_EQ(x.R, y.R) << "camera " << i;
        EXPECT_EQ(x.T, y.T) << "camera " << i;
        EXPECT_EQ(int(x.type), int(y.type)) << "camera " << i;
        EXPECT_EQ(x.k, y.k) << "camera " << i;
    }
}

// The text of the exception f throws, "" when it throws none.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace calib_test
