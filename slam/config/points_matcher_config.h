// w::PointsMatcherConfig: the settings of one 2-D point matcher (score bound, search window,
// descriptor kind) as the configuration presets write them and the matchers read them.
#pragma once

#include <climits>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace w {

struct PointsMatcherConfig {
    // A match needs a descriptor score strictly above this.
    float min_score = 0.8f;
    // Half-size of the search box around the expected position, pixels.
    int window_x = INT_MAX;
    int window_y = INT_MAX;
    // Printed with the record; no matcher reads them.
    int reserved_1 = INT_MIN;
    int reserved_2 = INT_MIN;
    std::vector<std::int32_t> list_1;
    std::vector<std::int32_t> list_2;
    // Pairs appended in decreasing score order instead of list-1 order.
    bool sort_by_score = false;
    // Copy of the configuration's descriptor kind.
    std::uint32_t descriptor_type = 0;
};

// "min_score window_x window_y reserved_1 reserved_2", single spaces, no line end.
std::ostream& operator<<(std::ostream& os, const PointsMatcherConfig& config);

}  // namespace w
