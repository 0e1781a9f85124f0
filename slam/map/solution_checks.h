// Index checks shared by the map's statistics, edits and local-map builders: every index read from
// the map's tables is checked before use and a failure names the table and the index.
#pragma once

#include "slam/map/solution.h"

#include <cstddef>
#include <cstdint>

namespace solution_checks {

// std::out_of_range "<where>: <table> index <index> outside [0, <size>)".
[[noreturn]] void fail_index(const char* where, const char* table, std::int64_t index, std::size_t size);

inline void check_index(const char* where, const char* table, std::int64_t index, std::size_t size) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= size) fail_index(where, table, index, size);
}

// The range's pose and camera exist and its run lies within the observations, descriptors and
// 2-D-to-3-D links.
void check_range(const char* where, const Solution& map, const w::Range& range);
// Range index below the range count, then check_range.
void check_range_index(const char* where, const Solution& map, std::uint64_t range_index);
// A link read from i2d_to_i3d: −1, or a point present in p3ds and i3d_to_i2d.
void check_link(const char* where, const Solution& map, std::int32_t i3d);
// Every range of the keyframe: index below the range count (computed in 64 bits), then check_range.
void check_keyframe_ranges(const char* where, const Solution& map, std::uint64_t keyframe);

}  // namespace solution_checks
