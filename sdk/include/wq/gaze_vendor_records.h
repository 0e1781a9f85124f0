// The eye-tracker vendor records the gaze interfaces name: project structs under the vendors'
// names. The SDK constructs gaze records and reads no field of any of them.
#pragma once

#include <cstdint>
#include <memory>

// One eye image of a gaze record, owning its pixels; copies copy the pixels.
struct GanzinImageInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t timestampUs = 0;
    std::unique_ptr<std::uint8_t[]> pixels;  // width × height bytes, or null

    GanzinImageInfo() = default;
    GanzinImageInfo(const GanzinImageInfo& other) { *this = other; }
    GanzinImageInfo(GanzinImageInfo&&) noexcept = default;
    GanzinImageInfo& operator=(GanzinImageInfo&&) noexcept = default;
    GanzinImageInfo& operator=(const GanzinImageInfo& other);
    ~GanzinImageInfo() = default;
};

struct GanzinGazeData {
    std::int64_t timestampUs = 0;
    float gazeOrigin[3] = {};
    float gazeDirection[3] = {};
    GanzinImageInfo images[2];
};

struct GanzinIPDData {
    float ipdMm = 0.0f;
    std::int32_t valid = 0;
};

// The vendor's tracker; only pointed to.
struct GanzinEyeTracker;

struct ASEEVR_EYE_DATA_EX {
    std::int64_t timestampUs = 0;
    float gazePoint[2] = {};
    float pupilDiameter[2] = {};
    std::int32_t valid = 0;
};
