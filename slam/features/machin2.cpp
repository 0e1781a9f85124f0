/*
 * Keeps new corners out of tiles marked by occupy, whose threshold becomes -1; no method here
 * clears a mark.
 */
#include "slam/features/machin2.h"

#include <algorithm>

Machin2::Machin2(int min_threshold, int width, int height, int target, Less less, int per_tile)
    : DetectorTiles<Eigen::Vector2f>(min_threshold, width, height, target, std::move(less), per_tile),
      occupied(static_cast<std::size_t>(rows * cols), false) {}

int Machin2::threshold(int row, int col, const std::uint8_t*) const {
    const int tile = pass_tile(row, col);
    return occupied[static_cast<std::size_t>(tile)] ? -1 : DetectorTiles<Eigen::Vector2f>::threshold(tile);
}

void Machin2::occupy(float x, float y) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // Adding 3 offsets the reduction in pass_tile: 2 goes in as 5 and counts as 2, while 3 counts
    // as 0.
    const int tile = pass_tile(iy > 2 ? iy : iy + 3, ix > 2 ? ix : ix + 3);
    occupied[static_cast<std::size_t>(tile)] = true;
}
