// Fisheye calibration blocks as the device keeps them, written field by field (little-endian int32
// and float32) without the SDK's record, and float-exact calibrations to put into them.
#pragma once

#include <wq/calibration.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace wq::test {

// One camera entry of the 432-byte four-fisheye block (104 bytes at 12 + 104 i): rotation (9
// floats), translation (3), intrinsic type (int32 at 48), 13 intrinsic floats from 52.
struct FlashCamera {
    std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<float, 3> translation{-0.05f, 0, 0};
    int32_t type = 1;
    std::array<float, 13> intrinsics{};
};

inline void putLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
inline void putLeFloat(uint8_t* at, float value) { putLe32(at, std::bit_cast<uint32_t>(value)); }

// Version (0), camera count (4), time shift in µs (8), the camera entries, zeros to 432.
inline std::vector<uint8_t> fourFisheyeBlock(int32_t version, int32_t nbCamera, int32_t shiftUs,
                                             const std::vector<FlashCamera>& cameras) {
    std::vector<uint8_t> block(432, 0);
    putLe32(&block[0], static_cast<uint32_t>(version));
    putLe32(&block[4], static_cast<uint32_t>(nbCamera));
    putLe32(&block[8], static_cast<uint32_t>(shiftUs));
    for (std::size_t i = 0; i < cameras.size() && i < 4; ++i) {
        uint8_t* entry = &block[12 + 104 * i];
        const FlashCamera& c = cameras[i];
        for (int k = 0; k < 9; ++k) {
            putLeFloat(entry + 4 * k, c.rotation[k]);
        }
        for (int k = 0; k < 3; ++k) {
            putLeFloat(entry + 36 + 4 * k, c.translation[k]);
        }
        putLe32(entry + 48, static_cast<uint32_t>(c.type));
        for (int k = 0; k < 13; ++k) {
            putLeFloat(entry + 52 + 4 * k, c.intrinsics[k]);
        }
    }
    return block;
}

// The 156-byte legacy stereo block: per camera rotation, translation, fx, fy, u0, v0, xi, width,
// height (19 floats), then the time shift in µs at 152.
inline std::array<uint8_t, 156> legacyBlock(const std::array<FlashCamera, 2>& cameras, int32_t shiftUs) {
    std::array<uint8_t, 156> block{};
    for (int i = 0; i < 2; ++i) {
        uint8_t* at = &block[76 * i];
        const FlashCamera& c = cameras[i];
        for (int k = 0; k < 9; ++k) {
            putLeFloat(at + 4 * k, c.rotation[k]);
        }
        for (int k = 0; k < 3; ++k) {
            putLeFloat(at + 36 + 4 * k, c.translation[k]);
        }
        for (int k = 0; k < 7; ++k) {  // the UCM layout of the four-fisheye entry
            putLeFloat(at + 48 + 4 * k, c.intrinsics[k]);
        }
    }
    putLe32(&block[152], static_cast<uint32_t>(shiftUs));
    return block;
}

// Float-exact cameras: each value is a float, so flash and file round trips are exact.
inline FlashCamera ucmFlash(float tx = -0.05f, float width = 640, float height = 400) {
    FlashCamera c;
    c.translation = {tx, 0.001f, 0};
    c.type = 1;
    c.intrinsics = {280.5f, 281.25f, 320.75f, 200.125f, 0.75f, width, height};
    return c;
}
inline FlashCamera pdcmFlash(float tx = -0.05f) {
    FlashCamera c;
    c.translation = {tx, 0, 0.002f};
    c.type = 2;
    c.intrinsics = {400.5f, 401.25f, 319.5f, 199.75f, -0.25f, 0.0625f, 0.001953125f, -0.0009765625f, 0.015625f, 640,
                    400};
    return c;
}
inline FlashCamera seucmFlash(float tx = -0.05f) {
    FlashCamera c;
    c.translation = {tx, 0, 0};
    c.type = 3;
    c.intrinsics = {290.5f, 290.75f, 321.25f, 201.5f, 1.0f, 1.125f, 0.625f, 1.0625f, 640, 400};
    return c;
}

inline void setPose(CalibrationEx& c, const FlashCamera& flash) {
    for (int k = 0; k < 9; ++k) {
        c.pose.rotation[k] = flash.rotation[k];
    }
    for (int k = 0; k < 3; ++k) {
        c.pose.translation[k] = flash.translation[k];
    }
}

// The SDK calibration a flash camera stands for, with its camera model.
inline CalibrationEx calibrationOf(const FlashCamera& flash) {
    CalibrationEx c;
    setPose(c, flash);
    const auto& v = flash.intrinsics;
    if (flash.type == 1) {
        const UnifiedCameraModel m{int(v[5]), int(v[6]), v[0], v[1], v[2], v[3], v[4]};
        c.ucm.push_back(m);
        c.camerasModel.push_back(std::make_shared<Ucm>(m));
    } else if (flash.type == 2) {
        PolynomialDistortionCameraModel m;
        m.w = int(v[9]), m.h = int(v[10]);
        m.fx = v[0], m.fy = v[1], m.u0 = v[2], m.v0 = v[3];
        for (int k = 0; k < 5; ++k) {
            m.distor[k] = v[4 + k];
        }
        c.pdcm.push_back(m);
        c.camerasModel.push_back(std::make_shared<Pdcm>(m));
    } else if (flash.type == 3) {
        const SpecialUnifiedCameraModel m{int(v[8]), int(v[9]), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        c.seucm.push_back(m);
        c.camerasModel.push_back(std::make_shared<Seucm>(m));
    }
    return c;
}

inline std::vector<CalibrationEx> calibrationsOf(const std::vector<FlashCamera>& cameras) {
    std::vector<CalibrationEx> list;
    for (const FlashCamera& c : cameras) {
        list.push_back(calibrationOf(c));
    }
    return list;
}

}  // namespace wq::test
