/*
 * Checks how triangle texture patches get a pixel box and a place in one square atlas. The tests
 * follow the order of use: sizePatch derives a box from three corners, sortPatches orders the
 * boxes, initialAtlasSide picks a starting side, and packAtlas writes each position into the
 * patches and returns the extent used. Small cases pin exact positions, random lists check the
 * general rules, and the last test covers the 16384 limit on the side.
 */
#include "slam/surface/texture_atlas.h"

#include "slam/surface/keyframe.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Only its address matters here: a non-null keyframe pointer is what makes packAtlas give a patch
// a place.
const sr::Keyframe kSeenBy;

// Sets the area by hand because sizePatch is not run on these patches, and the random test sums
// the areas to choose a starting side.
sr::TexturePatch patch(int width, int height) {
    sr::TexturePatch p;
    p.keyframe = &kSeenBy;
    p.width = width;
    p.height = height;
    p.area = width * height;
    return p;
}

// The search resumes one character after each hit, so overlapping matches would count too.
int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(TextureAtlas, PatchBoxesTruncateTheirCornersAndAddTheBorder) {
    struct Row {
        Eigen::Vector2f a, b, c;
        int width, height;
    };
    // First row: x runs from 10.7 to 30.1, truncated to 10 and 30, so the width is 20 + 3 = 23; y
    // gives 25 - 20 + 3 = 8.
    const Row rows[] = {
        {{10.7f, 20.2f}, {30.1f, 25.9f}, {20.0f, 22.0f}, 30 - 10 + 3, 25 - 20 + 3},
        // Integral corners: the truncation drops nothing, the border still adds three.
        {{40.0f, 40.0f}, {41.0f, 40.0f}, {40.0f, 41.0f}, 4, 4},
        // All three corners on one pixel.
        {{55.5f, 60.5f}, {55.5f, 60.5f}, {55.5f, 60.5f}, 3, 3},
    };
    for (const Row& r : rows) {
        sr::TexturePatch p;
        p.corners = {r.a, r.b, r.c};
        sr::sizePatch(p);
        EXPECT_EQ(p.width, r.width);
        EXPECT_EQ(p.height, r.height);
        EXPECT_EQ(p.area, r.width * r.height);
        // The bounds keep their fractions, 10.7 in the first row; truncation affects only width
        // and height.
        EXPECT_FLOAT_EQ(p.minX, std::min({r.a.x(), r.b.x(), r.c.x()}));
        EXPECT_FLOAT_EQ(p.maxY, std::max({r.a.y(), r.b.y(), r.c.y()}));
    }
}

TEST(TextureAtlas, PatchesSortByHeightThenWidthAndTheSideStartsFromAreaOrLongestSide) {
    std::vector<sr::TexturePatch> patches = {patch(5, 8), patch(9, 8), patch(3, 12)};
    sr::sortPatches(patches);
    EXPECT_EQ(patches[0].height, 12);
    EXPECT_EQ(patches[1].width, 9);
    EXPECT_EQ(patches[2].width, 5);

    // The larger value wins: 2·sqrt(100) = 20 beats a longest side of 4, but loses to 30 in the
    // next line.
    EXPECT_EQ(sr::initialAtlasSide(100, 4), 20);
    EXPECT_EQ(sr::initialAtlasSide(100, 30), 30);
    EXPECT_EQ(sr::initialAtlasSide(99, 4), 19);  // trunc(2·sqrt(99)) = 19
    EXPECT_EQ(sr::initialAtlasSide(0, 0), 0);
}

TEST(TextureAtlas, CornerPointsFillTheSquareRowByRowAndDoubleTheSideOnFailure) {
    std::vector<sr::TexturePatch> four(4, patch(2, 2));
    sr::AtlasExtent e = sr::packAtlas(four, 4);
    EXPECT_FALSE(e.overflow);
    EXPECT_EQ(e.side, 4);
    EXPECT_EQ(e.width, 4);
    EXPECT_EQ(e.height, 4);
    const int expected[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(four[std::size_t(i)].x, expected[i][0]) << i;
        EXPECT_EQ(four[std::size_t(i)].y, expected[i][1]) << i;
    }

    // A fifth patch does not fit 4 × 4: the side doubles and the row holds four of them.
    std::vector<sr::TexturePatch> five(5, patch(2, 2));
    // The retry places everything anew: four patches fill the first row at x = 0, 2, 4 and 6, and
    // the fifth opens the next row at y = 2.
    e = sr::packAtlas(five, 4);
    EXPECT_EQ(e.side, 8);
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.height, 4);
    EXPECT_EQ(five[4].x, 0);
    EXPECT_EQ(five[4].y, 2);

    // A patch without keyframe takes no place and keeps (−1, −1).
    std::vector<sr::TexturePatch> unseen = {patch(2, 2), sr::TexturePatch{}};
    // A stale position shows that packAtlas resets x itself instead of leaving what was there.
    unseen[1].x = 7;
    e = sr::packAtlas(unseen, 4);
    EXPECT_EQ(unseen[1].x, -1);
    EXPECT_EQ(unseen[1].y, -1);
    EXPECT_EQ(e.width, 2);
}

// Random patch lists: placed patches never overlap and lie inside the used extent, which lies
// inside the side.
TEST(TextureAtlas, RandomPatchListsPackWithoutOverlap) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(3, 40);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<sr::TexturePatch> patches;
        std::int64_t total = 0;
        int longest = 0;
        // List lengths run from 1 to 118 patches.
        const int n = 1 + trial * 3;
        for (int i = 0; i < n; ++i) {
            patches.push_back(patch(size(rng), size(rng)));
            total += patches.back().area;
            longest = std::max({longest, patches.back().width, patches.back().height});
        }
        sr::sortPatches(patches);
        const sr::AtlasExtent e = sr::packAtlas(patches, sr::initialAtlasSide(total, longest));
        ASSERT_FALSE(e.overflow);
        ASSERT_LE(e.width, e.side);
        ASSERT_LE(e.height, e.side);
        // One byte per pixel of the used extent, row by row. The bounds are asserted before the
        // fill loop, so a misplaced patch ends the test instead of indexing outside this buffer.
        std::vector<std::uint8_t> used(std::size_t(e.width) * std::size_t(e.height), 0);
        for (const sr::TexturePatch& p : patches) {
            ASSERT_GE(p.x, 0);
            ASSERT_GE(p.y, 0);
            ASSERT_LE(p.x + p.width, e.width);
            ASSERT_LE(p.y + p.height, e.height);
            for (int y = p.y; y < p.y + p.height; ++y)
                for (int x = p.x; x < p.x + p.width; ++x) {
                    std::uint8_t& cell = used[std::size_t(y) * std::size_t(e.width) + std::size_t(x)];
                    ASSERT_EQ(cell, 0) << "trial " << trial << " overlap at " << x << ", " << y;
                    cell = 1;
                }
        }
    }
}

// A full-height column leaves no row wide enough for the 16384-wide strip: 16384 → 32768 is
// refused with one WARNING, and the attempt at 16384 stands.
TEST(TextureAtlas, OverflowPastTheLargestSideWarnsOnceAndKeepsTheLastAttempt) {
    // Already in sorted order, tallest first. The column takes x = 0 over the full height, leaving
    // 16383 columns for a strip that needs 16384.
    std::vector<sr::TexturePatch> patches = {patch(1, 16384), patch(16384, 5)};
    sr::AtlasExtent e;
    const std::string log = wq::test::slam_console_text(fq::log::WARNING, [&] {
        e = sr::packAtlas(patches, sr::initialAtlasSide(16384 + 5 * 16384, 16384));
    });
    EXPECT_EQ(countOf(log, "Surface: generated texture overflows max resolution"), 1) << log;
    EXPECT_TRUE(e.overflow);
    EXPECT_EQ(e.side, 16384);
    EXPECT_EQ(e.width, 1);
    EXPECT_EQ(e.height, 16384);
    EXPECT_EQ(patches[0].x, 0);
    EXPECT_EQ(patches[0].y, 0);
    // The strip was never placed, so it keeps -1 and the extent above covers the column alone.
    EXPECT_EQ(patches[1].x, -1);

    // A side that starts above the limit is packed at the limit, not beyond it.
    std::vector<sr::TexturePatch> wide = {patch(20000, 3)};
    const std::string log2 = wq::test::slam_console_text(fq::log::WARNING, [&] { e = sr::packAtlas(wide, 20000); });
    EXPECT_EQ(countOf(log2, "overflows max resolution"), 1);
    EXPECT_EQ(e.side, 16384);
    EXPECT_EQ(wide[0].x, -1);
}

}  // namespace
