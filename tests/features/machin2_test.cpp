// Machin2 against the plain tiled selector it masks.
#include "slam/features/machin2.h"

#include "slam/features/area_detect.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Ranks by y, and by x only within one row, so corners at different positions never tie.
bool row_then_column(const Eigen::Vector2f& a, const Eigen::Vector2f& b) {
    return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
}

// Random grey squares of 5 x 5 pixels give the detector many corners, and the fixed seed yields
// the same picture for the same size.
fqMat blocks_image(int w, int h) {
    auto pixels = std::shared_ptr<std::uint8_t>(new std::uint8_t[std::size_t(w * h)], std::default_delete<std::uint8_t[]>());
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> grey(0, 255);
    // The spare column and row cover sizes that are not multiples of 5. At w = 640 the stride is
    // 129, so pixel (12, 7) reads block 1 * 129 + 2 = 131.
    std::vector<int> blocks(std::size_t((w / 5 + 1) * (h / 5 + 1)));
    for (int& b : blocks) b = grey(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.get()[y * w + x] = std::uint8_t(blocks[std::size_t((y / 5) * (w / 5 + 1) + x / 5)]);
    return fqMat(h, w, 0, pixels);
}

using Corners = std::set<std::pair<float, float>>;

// Takes the selector by base reference, so a Machin2 goes through the same call as the plain one.
// The set drops output order: runs compare by position alone.
Corners detect(DetectorTiles<Eigen::Vector2f>& tiles, const fqMat& image) {
    w::Points2f out;
    distributed_fast(image, out, tiles, AreaDetect(-1, -1, -1, -1, image.cols, image.rows), false);
    Corners c;
    for (const auto& p : out) c.insert({p.x(), p.y()});
    return c;
}

TEST(Machin2, MasksOccupiedTilesAndOtherwiseSelectsLikeDetectorTiles) {
    const int w = 640, h = 480;
    const fqMat image = blocks_image(w, h);
    DetectorTiles<Eigen::Vector2f> plain(10, w, h, 100000, row_then_column, 6);
    Machin2 free(10, w, h, 100000, row_then_column, 6);
    const Corners all = detect(plain, image);
    // Without plenty of corners the comparisons below would pass while showing nothing.
    ASSERT_GT(all.size(), 1000u);
    EXPECT_EQ(detect(free, image), all);

    Machin2 masked(10, w, h, 100000, row_then_column, 6);
    masked.occupy(100.0f, 100.0f);
    const int tile = masked.pass_tile(100, 100);
    EXPECT_TRUE(masked.occupied[std::size_t(tile)]);
    EXPECT_EQ(std::count(masked.occupied.begin(), masked.occupied.end(), true), 1);
    // An occupied tile answers -1; a free one gives the same threshold by coordinates as by tile
    // index.
    EXPECT_EQ(masked.threshold(100, 100, nullptr), -1);
    EXPECT_EQ(masked.threshold(300, 300, nullptr), masked.threshold(masked.pass_tile(300, 300)));
    // Coordinates at or below 2 stay in the first tile row and column.
    Machin2 corner(10, w, h, 100000, row_then_column, 6);
    corner.occupy(1.0f, 2.0f);
    EXPECT_TRUE(corner.occupied[0]);

    const Corners kept = detect(masked, image);
    // Quotient and remainder by cols recover the tile's row and column; the grid starts at pixel
    // 3.
    const int row0 = (tile / masked.cols) * masked.tile_h + 3, col0 = (tile % masked.cols) * masked.tile_w + 3;
    // Corners inside the tile are gone; elsewhere the selection is that of the plain selector
    // (a few corners may differ through the tiles' adaptive thresholds).
    std::size_t others = 0, others_kept = 0;
    for (const auto& [x, y] : all) {
        const bool inside = y >= row0 && y < row0 + masked.tile_h && x >= col0 + 16 && x < col0 + masked.tile_w;
        if (inside) {
            EXPECT_EQ(kept.count({x, y}), 0u) << x << " " << y;
        } else if (y < row0 - 1 || y >= row0 + masked.tile_h + 1) {
            // Corners beside the tile, in its band of rows, enter neither check.
            ++others;
            others_kept += kept.count({x, y});
        }
    }
    EXPECT_GE(double(others_kept), 0.99 * double(others));
    EXPECT_LT(kept.size(), all.size());
}

}  // namespace
