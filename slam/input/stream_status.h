// fq::StreamStatus: the session's per-stream status table (queue length, counts, losses, rate,
// last time and latency of each input stream), filled by the input scheduler and the session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fq {

struct StreamStatus {
    struct StreamInfo {
        bool enabled = false;
        std::int32_t in_buffer = 0;  // items waiting in the input scheduler
        std::int32_t total = 0;
        std::int32_t lost = 0;
        double frequency = 0.0;       // Hz
        double last_timestamp = 0.0;  // seconds
        double latency = 0.0;         // seconds
    };

    // Entry order of the table; also the order of its printed rows.
    enum Entry : std::size_t {
        FISHEYE, IMU, RAW_IMU, FILTER_IMU, FILTER_GYRO, EVOLUTION, EDGE, RGB, TOF, IR, CLOUD,
        STEREO_DEPTH, ENTRY_COUNT
    };

    std::array<StreamInfo, ENTRY_COUNT> entries{};

    StreamInfo& operator[](Entry e) { return entries[e]; }
    const StreamInfo& operator[](Entry e) const { return entries[e]; }
};
static_assert(StreamStatus::ENTRY_COUNT == 12);

}  // namespace fq
