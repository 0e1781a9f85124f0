// Machin2: the tiled FAST selector with a mask of occupied tiles, in which no new corner is
// taken (the detection of new features away from the tracked ones).
#pragma once

#include "slam/features/detector_tiles.h"

#include <Eigen/Core>

#include <vector>

class Machin2 : public DetectorTiles<Eigen::Vector2f> {
public:
    // One clear bit per tile.
    Machin2(int min_threshold, int width, int height, int target, Less less, int per_tile);

    std::vector<bool> occupied;

    using DetectorTiles<Eigen::Vector2f>::threshold;
    // -1 in an occupied tile, else the tile's threshold. The tile of a block is that of the
    // detection pass, (row − 3, column − 3), clamped into the grid.
    int threshold(int row, int col, const std::uint8_t* p) const override;
    // Marks the tile of pixel (x, y): each coordinate above 2 is first reduced by 3, as the
    // detection pass counts its rows and columns, then the tile is clamped into the grid.
    void occupy(float x, float y);
};
