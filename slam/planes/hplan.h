// w::HPlan: the horizontal ground plane that the SLAM loop keeps and hands to the session and to
// the map optimisation (height, variance, change flags and the map points lying on it).
#pragma once

#include <cstdint>
#include <set>

namespace w {

struct HPlan {
    double height = 0.0;    // along the world's y axis (y down), metres
    double variance = 0.0;  // of the height, m²
    std::uint8_t changed = 0;   // set when the plane was reset; cleared once the session was told
    std::uint8_t updated = 0;   // kept for the plane detection that refines the plane
    std::set<std::uint64_t> point_ids;  // identifiers of the map points on the plane

    // Stores both values, empties the point set and clears both flags.
    void reset(double height_, double variance_);
};

}  // namespace w
