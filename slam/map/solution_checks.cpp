/*
 * Turns a bad index into std::out_of_range before it is used to read the map. The checks build on
 * one another: a keyframe is checked through its ranges, and a range through its pose, camera and
 * run of observations. Failures end in fail_index.
 */
#include "slam/map/solution_checks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace solution_checks {

void fail_index(const char* where, const char* table, std::int64_t index, std::size_t size) {
    throw std::out_of_range(std::string(where) + ": " + table + " index " + std::to_string(index) + " outside [0, " +
                            std::to_string(size) + ")");
}

void check_range(const char* where, const Solution& map, const w::Range& range) {
    check_index(where, "poses", static_cast<std::int64_t>(range.pose), map.poses.size());
    check_index(where, "cameras", static_cast<std::int64_t>(range.camera), map.ncam());
    // The shortest of the three tables bounds the run, so an index below range.end is valid in all
    // of them. An empty run that starts and ends at n passes.
    const std::size_t n = std::min({map.p2ds.size(), map.descriptors.size(), map.i2d_to_i3d.size()});
    if (range.first > range.end || range.end > n)
        fail_index(where, "p2ds", static_cast<std::int64_t>(range.end) - 1, n);
}

void check_range_index(const char* where, const Solution& map, std::uint64_t range_index) {
    // A value of 2^63 or more turns negative in the cast and fails as well.
    check_index(where, "ranges", static_cast<std::int64_t>(range_index), map.ranges.size());
    check_range(where, map, map.ranges[range_index]);
}

void check_link(const char* where, const Solution& map, std::int32_t i3d) {
    if (i3d == -1) return;
    check_index(where, "p3ds", i3d, map.p3ds.size());
    check_index(where, "i3d_to_i2d", i3d, map.i3d_to_i2d.size());
}

void check_keyframe_ranges(const char* where, const Solution& map, std::uint64_t keyframe) {
    const std::uint64_t ncam = map.ncam();
    for (std::uint64_t c = 0; c < ncam; ++c) {
        // With 3 cameras, keyframe 2 covers ranges 6, 7 and 8.
        const std::uint64_t r = keyframe * ncam + c;
        // A keyframe index so large that the product wraps is past every table anyway.
        if (ncam != 0 && (r - c) / ncam != keyframe)
            fail_index(where, "ranges", -1, map.ranges.size());
        check_range_index(where, map, r);
    }
}

}  // namespace solution_checks
