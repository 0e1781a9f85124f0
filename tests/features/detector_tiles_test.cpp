// DetectorTiles: what a full tile keeps, the order of extraction, the next threshold, tile
// indices kept inside the grid, and sizes that would give no tile.
#include "features_test_support.h"

#include "slam/features/detector_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using namespace features_test;
using Tiles = DetectorTiles<Eigen::Vector2f>;
using P = Eigen::Vector2f;

std::vector<int> scores_of(const Tiles& t, int tile) {
    std::vector<int> s;
    for (const auto& e : t.tiles[std::size_t(tile)]) s.push_back(e.score);
    return s;
}

TEST(DetectorTiles, GridOfTheImage) {
    struct Case {
        int width, height, rows, cols, tile_h, tile_w;
    };
    const Case cases[] = {{640, 400, 20, 20, 20, 32}, {512, 512, 22, 22, 23, 23},
                          {752, 480, 20, 20, 24, 37}, {512, 400, 20, 22, 20, 23}};
    for (const Case& c : cases) {
        Tiles t(7, c.width, c.height, 500, row_major, 6);
        EXPECT_EQ(t.rows, c.rows);
        EXPECT_EQ(t.cols, c.cols);
        EXPECT_EQ(t.tile_h, c.tile_h);
        EXPECT_EQ(t.tile_w, c.tile_w);
        EXPECT_EQ(t.tiles.size(), std::size_t(c.rows * c.cols));
        EXPECT_EQ(t.current_threshold, 7);
        EXPECT_EQ(t.per_tile, 6u);
    }
    EXPECT_EQ(get_nb_vertical_tile(512, 99), 22);
    EXPECT_EQ(get_nb_vertical_tile(511, 0), 20);
}

TEST(DetectorTiles, FullTileTakesOnlyAStrongerCorner) {
    Tiles t(7, 640, 400, 500, row_major, 3);
    t.add(5, P(10, 10), 30);
    t.add(5, P(11, 10), 50);
    EXPECT_EQ(t.threshold(5), 7);  // not full
    t.add(5, P(12, 10), 30);        // equal score: ordered by the point order
    EXPECT_EQ(scores_of(t, 5), (std::vector<int>{50, 30, 30}));
    EXPECT_EQ(t.tiles[5][1].point, P(10, 10));
    EXPECT_EQ(t.threshold(5), 30);

    t.add(5, P(13, 10), 30);  // equal to the weakest: ignored
    EXPECT_EQ(t.tiles[5][2].point, P(12, 10));
    t.add(5, P(14, 10), 40);  // stronger: replaces the weakest
    EXPECT_EQ(scores_of(t, 5), (std::vector<int>{50, 40, 30}));
    EXPECT_EQ(t.tiles[5][2].point, P(10, 10));
    EXPECT_EQ(t.threshold(5), 30);

    // The block threshold looks up the tile of the block's first pixel, rows and columns from 3.
    EXPECT_EQ(t.threshold(3, 3 + 5 * 32, nullptr), 30);
    EXPECT_EQ(t.threshold(3, 3 + 5 * 32 - 1, nullptr), 7);

    t.reset();
    EXPECT_TRUE(t.tiles[5].empty());
    EXPECT_EQ(t.threshold(5), 7);
}

TEST(DetectorTiles, TileIndicesStayInTheGrid) {
    Tiles t(7, 650, 410, 500, row_major, 6);  // tiles of 32 x 20 leave a remainder
    EXPECT_EQ(t.id(409, 649), 399);
    EXPECT_EQ(t.pass_tile(406, 646), 399);
    EXPECT_EQ(t.pass_tile(3, 646), 19);
    EXPECT_EQ(t.id(0, 0), 0);
    t.add(1000, P(1, 1), 9);
    t.add(-4, P(2, 2), 9);
    EXPECT_EQ(t.tiles[399].size(), 1u);
    EXPECT_EQ(t.tiles[0].size(), 1u);
    EXPECT_EQ(t.threshold(5000), 7);
    EXPECT_EQ(t.threshold(-1), 7);
}

// The lookups replace their divisions by products: every index of the image and beyond it, on
// grids with remainders, one-pixel tiles and tiles wider than any product covers, against the
// divisions written out.
TEST(DetectorTiles, TileLookupsEqualTheirDivisions) {
    const std::pair<int, int> sizes[] = {{640, 400}, {752, 480}, {650, 410}, {23, 9}, {5, 3}, {1, 1}, {200000, 40}};
    for (const auto& [w, h] : sizes) {
        const Tiles t(7, w, h, 500, row_major, 6);
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto clamp_tile = [](int n, int d, int count) { return std::clamp(n / d, 0, count - 1); };
        const int step = w > 5000 ? 97 : 1;
        for (int y = -40; y < h + 40; ++y)
            for (int x = -40; x < w + 40; x += step) {
                ASSERT_EQ(t.id(y, x), clamp_tile(y, t.tile_h, t.rows) * t.cols + clamp_tile(x, t.tile_w, t.cols));
                ASSERT_EQ(t.pass_tile(y, x),
                          clamp_tile(y - 3, t.tile_h, t.rows) * t.cols + clamp_tile(x - 3, t.tile_w, t.cols));
                const int c = clamp_tile(x - 3, t.tile_w, t.cols);
                ASSERT_EQ(t.pass_tile_last_column(x),
                          c == t.cols - 1 ? std::numeric_limits<int>::max() : 3 + (c + 1) * t.tile_w - 1);
            }
        for (int x : {65535, 65536, 65539, 1 << 20, std::numeric_limits<int>::max()})
            EXPECT_EQ(t.id(x, x), clamp_tile(x, t.tile_h, t.rows) * t.cols + clamp_tile(x, t.tile_w, t.cols));
    }
}

TEST(DetectorTiles, ExtractsBestOfTileFirst) {
    // Target 35 over 30 non-empty tiles, 10 of which hold two or more corners: the 30 first
    // corners, then the 5 best second ones.
    Tiles t(7, 640, 400, 35, row_major, 6);
    std::vector<P> firsts, seconds_best;
    for (int i = 0; i < 30; ++i) {
        const int tile = i * 7;
        const P first(float(i), 100.0f);
        t.add(tile, first, 100 + i);
        firsts.push_back(first);
        if (i < 10) {
            t.add(tile, P(float(i), 200.0f), 50 + i);  // second: scores 50..59
            t.add(tile, P(float(i), 300.0f), 20);      // third
            if (i >= 5) seconds_best.push_back(P(float(i), 200.0f));
        }
    }
    w::Points2f out;
    EXPECT_EQ(t.extract(out), 40);
    EXPECT_EQ(t.total, 50);
    ASSERT_EQ(out.size(), 35u);
    std::vector<P> expected = firsts;
    expected.insert(expected.end(), seconds_best.begin(), seconds_best.end());
    std::sort(expected.begin(), expected.end(), row_major);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
    // Target met: one less than the weakest corner selected (the second of score 55).
    EXPECT_EQ(t.current_threshold, 54);
}

TEST(DetectorTiles, ThirdEntriesFillWhatIsLeft) {
    Tiles t(7, 640, 400, 5, row_major, 6);
    for (int s : {90, 80, 70, 60}) t.add(0, P(float(s), 0), s);
    t.add(1, P(1, 1), 10);
    w::Points2f out;
    EXPECT_EQ(t.extract(out), 3);
    ASSERT_EQ(out.size(), 5u);  // 90 and 10 (firsts), 80 (second), 70 and 60 (the rest)
    EXPECT_EQ(t.current_threshold, 9);
}

TEST(DetectorTiles, NextThreshold) {
    struct Case {
        const char* name;
        int target;
        int already_in_out;
        int expected;
    };
    // Tiles hold corners of scores 40, 30 and 12; min_threshold 10.
    const Case cases[] = {
        {"target met", 3, 0, 11},
        {"target met by the weakest, never below the minimum", 2, 0, 29},
        {"fewer than the target", 4, 0, 10},
        {"target 0, empty output", 0, 0, 254},
        {"target 0, output not empty", 0, 1, 10},
        {"whole output counts toward the target", 3, 1, 10},
    };
    for (const Case& c : cases) {
        Tiles t(10, 640, 400, c.target, row_major, 6);
        t.add(0, P(1, 1), 40);
        t.add(1, P(2, 1), 30);
        t.add(2, P(3, 1), 12);
        w::Points2f out(std::size_t(c.already_in_out), P(0, 0));
        t.extract(out);
        EXPECT_EQ(t.current_threshold, c.expected) << c.name;
    }
    // The weakest corner at the minimum keeps the minimum.
    Tiles low(10, 640, 400, 1, row_major, 6);
    low.add(0, P(1, 1), 10);
    w::Points2f out;
    low.extract(out);
    EXPECT_EQ(low.current_threshold, 10);
}

TEST(DetectorTiles, SizesThatGiveNoTileAreRaised) {
    struct Case {
        int width, height, per_tile;
    };
    for (const Case& c : {Case{0, 0, 6}, Case{10, 400, 6}, Case{640, 5, 6}, Case{640, 400, 0}}) {
        std::unique_ptr<Tiles> t;
        const Captured cap = capture(fq::log::WARNING, [&] {
            t = std::make_unique<Tiles>(7, c.width, c.height, 500, row_major, c.per_tile);
        });
        EXPECT_EQ(count_of(cap.log, "ERROR: DetectorTiles: image "), 1) << cap.log;
        EXPECT_GE(t->tile_w, 1);
        EXPECT_GE(t->tile_h, 1);
        EXPECT_GE(t->per_tile, 1u);
        // Detection on a real image with such a selector stays inside the grid.
        const cv::Mat m = noise_image(64, 48, 1);
        w::Points2f out;
        distributed_fast(to_fq(m), out, *t, AreaDetect(-1, -1, -1, -1, 64, 48), false);
        for (int tile = 0; tile < int(t->tiles.size()); ++tile)
            EXPECT_LE(t->tiles[std::size_t(tile)].size(), t->per_tile);
    }
    const Captured fine = capture(fq::log::WARNING, [] { Tiles t(7, 640, 400, 500, row_major, 6); });
    EXPECT_EQ(fine.log, "");
}

// A selector that masks the left half of the image, as localisation's own selector does.
class LeftMasked : public Tiles {
public:
    using Tiles::Tiles;
    int threshold(int row, int col, const std::uint8_t* p) const override {
        return col < 320 ? -1 : Tiles::threshold(row, col, p);
    }
};

TEST(DetectorTiles, DerivedSelectorMasksBlocks) {
    const cv::Mat m = texture_image(640, 400, 4);
    LeftMasked masked(7, 640, 400, 100000, row_major, 100000);
    w::Points2f out;
    const int total = distributed_fast(to_fq(m), out, masked, AreaDetect(-1, -1, -1, -1, 640, 400), false);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(total, int(out.size()));
    for (const auto& p : out) EXPECT_GE(p.x(), 320.0f - 16.0f);
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), row_major));

    // DFAST forwards to distributed_fast.
    Tiles a(7, 640, 400, 300, row_major, 3), b(7, 640, 400, 300, row_major, 3);
    w::Points2f pa, pb;
    DFAST(to_fq(m), pa, a, AreaDetect(-1, -1, -1, -1, 640, 400), true);
    distributed_fast(to_fq(m), pb, b, AreaDetect(-1, -1, -1, -1, 640, 400), true);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(pa.size(), 300u);
    EXPECT_EQ(a.current_threshold, b.current_threshold);
    EXPECT_GT(a.current_threshold, 7);
}

}  // namespace
