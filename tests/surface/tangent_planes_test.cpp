/*
 * Checks the grid that divides an image into square cells with one tangent plane each: its
 * defaults, cell geometry, neighbour lists, pixel lookup and copy and move behaviour. Cells are
 * numbered row by row, and a pixel finds its plane through planeIndex, which holds one entry per
 * pixel at y * width + x. The tests write to these arrays directly and then read back through the
 * lookup methods, so they depend on that layout.
 */
#include "slam/surface/tangent_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Cells = std::vector<std::uint32_t>;

TEST(TangentPlanes, FreshImageAndPlaneDefaults) {
    const sr::TangentPlanes tp(37, 30, 7);
    // 37 / 7 and 30 / 7 round down to 5 and 4, so the last two pixel columns and rows belong to no
    // cell. The point and index arrays still cover the full image.
    EXPECT_EQ(tp.rectCols, 5);
    EXPECT_EQ(tp.rectRows, 4);
    EXPECT_EQ(tp.points.size(), 37u * 30u);
    EXPECT_EQ(tp.planes.size(), 20u);
    EXPECT_EQ(tp.planeIndex.size(), 37u * 30u);
    EXPECT_EQ(tp.pointCount, 0);
    EXPECT_EQ(tp.planeCount, 0);
    EXPECT_TRUE(std::all_of(tp.points.begin(), tp.points.end(), [](const Eigen::Vector3f& p) { return p.isZero(0); }));
    EXPECT_TRUE(std::all_of(tp.planeIndex.begin(), tp.planeIndex.end(),
                            [](std::uint32_t i) { return i == sr::TangentPlanes::kNoPlane; }));
    for (const sr::TangentPlane& p : tp.planes) {
        EXPECT_TRUE(p.point.isZero(0));
        EXPECT_TRUE(p.normal.isZero(0));
        EXPECT_EQ(p.radius, 0.0f);
        EXPECT_FALSE(p.valid());
        // The largest finite float, so no finite uncertainty can exceed that of a fresh plane.
        EXPECT_EQ(p.depthUncertainty, 3.4028235e38f);
    }
    EXPECT_THROW(sr::TangentPlanes(10, 10, 0), std::invalid_argument);
    EXPECT_THROW(sr::TangentPlanes(-1, 10, 7), std::invalid_argument);
}

TEST(TangentPlanes, CellGeometryForSevenPixelCells) {
    const sr::TangentPlanes tp(37, 30, 7);
    EXPECT_EQ(tp.getRectCenterPixel(0), Eigen::Vector2i(3, 3));
    EXPECT_EQ(tp.getRectCenterPixel(1), Eigen::Vector2i(10, 3));
    EXPECT_EQ(tp.getRectCenterPixel(5), Eigen::Vector2i(3, 10));
    // Cell 19 is column 4, row 3 of five columns, so its centre is (4 * 7 + 3, 3 * 7 + 3) = (31,
    // 24).
    EXPECT_EQ(tp.getRectCenterPixel(19), Eigen::Vector2i(31, 24));
    const auto first = tp.getRectPixels(0);
    EXPECT_EQ(first.first, Eigen::Vector2i(0, 0));
    EXPECT_EQ(first.second, Eigen::Vector2i(6, 6));
    const auto last = tp.getRectPixels(19);
    EXPECT_EQ(last.first, Eigen::Vector2i(28, 21));
    EXPECT_EQ(last.second, Eigen::Vector2i(34, 27));
    // Every cell's centre lies inside its own rectangle, which lies inside the image.
    for (std::uint32_t i = 0; i < 20; ++i) {
        const auto [a, b] = tp.getRectPixels(i);
        const Eigen::Vector2i c = tp.getRectCenterPixel(i);
        // Both corners are inclusive, so a cell seven pixels wide spans a difference of 6.
        EXPECT_EQ(b - a, Eigen::Vector2i(6, 6));
        EXPECT_TRUE((c.array() >= a.array()).all() && (c.array() <= b.array()).all());
        EXPECT_TRUE(b.x() < tp.width && b.y() < tp.height);
    }
}

// Every cell of a 5 × 4 grid against the neighbours found by coordinates.
TEST(TangentPlanes, NeighboursOnEveryCellOfAFiveByFourGrid) {
    const sr::TangentPlanes tp(35, 28, 7);
    ASSERT_EQ(tp.rectCols, 5);
    ASSERT_EQ(tp.rectRows, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            const auto cell = std::uint32_t(r * 5 + c);
            Cells four, eight;
            // Row and column offsets in the order up, left, right, down, which yields ascending
            // cell numbers: cell 7 gives 2, 6, 8, 12. The vectors are compared element by element,
            // so neighbors4 has to return this order too.
            const int d4[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
            for (const auto& d : d4)
                if (r + d[0] >= 0 && r + d[0] < 4 && c + d[1] >= 0 && c + d[1] < 5)
                    four.push_back(std::uint32_t((r + d[0]) * 5 + c + d[1]));
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if ((dr || dc) && r + dr >= 0 && r + dr < 4 && c + dc >= 0 && c + dc < 5)
                        eight.push_back(std::uint32_t((r + dr) * 5 + c + dc));
            EXPECT_EQ(tp.neighbors4(cell), four) << "cell " << cell;
            EXPECT_EQ(tp.neighbors8(cell), eight) << "cell " << cell;
        }
    EXPECT_EQ(tp.neighbors4(0), (Cells{1, 5}));
    EXPECT_EQ(tp.neighbors4(19), (Cells{14, 18}));
    EXPECT_EQ(tp.neighbors8(7), (Cells{1, 2, 3, 6, 8, 11, 12, 13}));
    // Cell 4 ends the first row. Cell 5 is next in number but starts the following row, so it must
    // not be listed.
    EXPECT_EQ(tp.neighbors8(4), (Cells{3, 8, 9}));
}

TEST(TangentPlanes, PixelLookupRoundsHalvesAwayFromZero) {
    sr::TangentPlanes tp(14, 7, 7);
    // Two adjacent pixels point to different planes, so each result below shows which pixel the
    // lookup rounded to.
    tp.planeIndex[2 * 14 + 4] = 1;
    tp.planeIndex[2 * 14 + 5] = 0;
    tp.planes[1].radius = 0.5f;
    EXPECT_EQ(tp.getTangentPlaneIdx(Eigen::Vector2i(4, 2)), 1u);
    EXPECT_EQ(tp.getTangentPlaneIdx(Eigen::Vector2f(4.49f, 1.5f)), 1u);
    // This separates the rounding rules: 4.5 goes to 5 and finds plane 0, while rounding halves to
    // even would give 4 and plane 1.
    EXPECT_EQ(tp.getTangentPlaneIdx(Eigen::Vector2f(4.5f, 2.0f)), 0u);
    EXPECT_EQ(tp.getTangentPlaneIdx(Eigen::Vector2d(3.5, 2.4)), 1u);
    EXPECT_EQ(tp.getTangentPlane(Eigen::Vector2f(3.6f, 2.2f)).radius, 0.5f);
    // Lookup by plane number returns a reference into planes, so the write is visible through
    // pixel (5, 2), which maps to plane 0.
    tp.getTangentPlane(0u).radius = 2.0f;
    EXPECT_EQ(tp.getTangentPlane(Eigen::Vector2i(5, 2)).radius, 2.0f);
}

TEST(TangentPlanes, MoveLeavesTheSourceEmptyAndCopyIsDeep) {
    sr::TangentPlanes a(21, 14, 7);
    a.planeIndex[3] = 2;
    a.planes[2].radius = 1.0f;
    a.planeCount = 1;
    a.points[3] = Eigen::Vector3f(1, 2, 3);
    a.pointCount = 1;

    const sr::TangentPlanes copy = a;
    // Changed after the copy was taken; shared storage would make the copy read 4 instead of 1.
    a.planes[2].radius = 4.0f;
    EXPECT_EQ(copy.planes[2].radius, 1.0f);

    sr::TangentPlanes b;
    b = std::move(a);
    EXPECT_EQ(b.width, 21);
    EXPECT_EQ(b.rectCols, 3);
    EXPECT_EQ(b.planeCount, 1);
    EXPECT_EQ(b.pointCount, 1);
    EXPECT_EQ(b.planeIndex[3], 2u);
    EXPECT_EQ(b.points[3], Eigen::Vector3f(1, 2, 3));
    EXPECT_TRUE(a.points.empty());
    EXPECT_TRUE(a.planes.empty());
    EXPECT_TRUE(a.planeIndex.empty());
    // The emptied source has no pixel, so a lookup does not read its released storage.
    EXPECT_FALSE(a.isInside(Eigen::Vector2f(3, 0)));
    // Both pixels were inside the 21 by 14 image before the move, so emptying the vectors alone is
    // not enough: whatever isInside tests must be reset as well.
    EXPECT_FALSE(a.isInside(Eigen::Vector2i(0, 0)));

    // Covers the move constructor; the move above went through assignment to an existing object.
    const sr::TangentPlanes c(std::move(b));
    EXPECT_EQ(c.planeIndex[3], 2u);
    EXPECT_TRUE(b.planeIndex.empty());
}

}  // namespace
