// Builders for the ToF path: raw ToF frames (the kind-15 payload with four phase planes made from a
// depth and an amplitude map) and ToF calibration blobs (6-byte header and MessagePack content).
#pragma once

#include <msgpack.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wq::test::tof {

using Bytes = std::vector<uint8_t>;

inline constexpr int kColumns = 640;
inline constexpr double kRange_mm = 7500.0;

// Four planes A0..A3 of rows × 640 little-endian u16, A_k = round(32768 + a·cos(φ − kπ/2)) with
// φ = 2π·depth/7500 and a the amplitude, for maps of rows × 640 values (row by row).
Bytes phasePlanes(const std::vector<uint16_t>& depth_mm, const std::vector<uint16_t>& amplitude, int rows);

// Row-by-row depth (100..7400 mm) and amplitude (2000..30000) maps of rows × 640, varied over the
// image; `seed` shifts both.
struct PhaseMaps {
    std::vector<uint16_t> depth_mm;
    std::vector<uint16_t> amplitude;
};
PhaseMaps phaseMaps(int rows, int seed = 0);

struct RawFrame {
    uint8_t format = 0;
    uint8_t mode = 1;
    uint64_t deviceTime = 0;
    Bytes data;  // handed to the processor
};

// The 16 bytes before the data: format at 4, mode at 5, device time at 8.
Bytes rawFrameBytes(const RawFrame& frame);
// The kind-15 payload: the first half of the payload header, then rawFrameBytes.
Bytes rawTofPayload(const RawFrame& frame);

struct CyclicSpec {
    int32_t subFormat = 0;
    int32_t kind = 0;
    std::vector<float> coefficients;
};
struct GradientSpec {
    int32_t kind = 0;
    std::vector<float> coefficients;
};
struct TemperatureSpec {
    int32_t kind = 0;
    std::vector<float> first;
    std::vector<float> second;
};
struct UidSpec {
    int32_t uid = 0;
    bool flag = false;
    std::vector<int32_t> cyclic;
    std::vector<int32_t> gradient;
    std::vector<int32_t> temperature;
};

// A calibration; every table and section is written (empty ones too), in key order 8, 26, 27, 0,
// 22, 21, 23, 29.
struct CalibrationSpec {
    std::array<float, 9> intrinsics{500.5f, 501.25f, 320.75f, 240.125f, 0.5f, -0.25f, 0.125f, 0.0625f, -0.03125f};  // fx fy cx cy k1 k2 k3 p1 p2
    int32_t section26Kind = 1;
    std::vector<float> section26Values{1.5f, 2.5f};
    int32_t section27Kind = 0;
    float section27Value = 3.5f;
    std::vector<UidSpec> uids{{7, true, {}, {}, {}}};
    std::vector<CyclicSpec> cyclic;
    std::vector<GradientSpec> gradient;
    std::vector<TemperatureSpec> temperature;
    std::vector<std::string> texts{"sensor"};
};

using Packer = msgpack::packer<msgpack::sbuffer>;

// MessagePack content written by `write`.
Bytes pack(const std::function<void(Packer&)>& write);
// The content of `spec`.
Bytes calibrationContent(const CalibrationSpec& spec);
// Magic 4D 50, the content length (little-endian u32), then `content`.
Bytes blob(const Bytes& content);
Bytes calibrationBlob(const CalibrationSpec& spec = {});

}  // namespace wq::test::tof
