// fq::VoStreamStatus: the timings of the SLAM processing steps (count, rate, last start, mean
// duration per step) that a session refreshes from its step timing table for the status report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fq {

struct VoStreamStatus {
    struct StepInfo {
        std::int32_t count = 0;
        double frequency = 0.0;     // Hz
        double last_start = 0.0;    // seconds, on the clock of the step's stopwatch
        double mean_process = 0.0;  // seconds
    };

    // Storage order of the table.
    enum Entry : std::size_t {
        FISHEYE, HOST_MAPPING, IMU, FSH_PLANES, TOF, RGB, TOF_PLANES, MESH_R3D, MESH_TOF, MESH_FSH, ENTRY_COUNT
    };

    std::array<StepInfo, ENTRY_COUNT> entries{};

    StepInfo& operator[](Entry e) { return entries[e]; }
    const StepInfo& operator[](Entry e) const { return entries[e]; }
};
static_assert(VoStreamStatus::ENTRY_COUNT == 10);

}  // namespace fq
