// DetectorTiles2 and distributed_fast2: the divisor search, the grid and its DEBUG line, what a
// full tile keeps, the round-robin dealing, and grids that do not match the image.
#include "features_test_support.h"

#include "slam/features/detector_tiles2.h"

#include <gtest/gtest.h>

namespace {

using namespace features_test;
using Tiles2 = DetectorTiles2<Eigen::Vector2f>;
using P = Eigen::Vector2f;

TEST(FindClosest, DivisorNearestTo) {
    const int cases[][3] = {{640, 32, 32}, {640, 30, 32}, {100, 7, 5}, {7, 3, 1}, {12, 12, 12},
                            {12, 5, 6},    {1, 9, 1},     {0, 0, 0},  {0, 4, -1}, {-8, 2, -1},
                            {-3, -3, -3},  {752, 37, 47}};
    for (const auto& c : cases) EXPECT_EQ(findClosest(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
}

TEST(DetectorTiles2, GridAndItsDebugLine) {
    std::unique_ptr<Tiles2> t;
    const Captured cap = capture(fq::log::DEBUG, [&] {
        t = std::make_unique<Tiles2>(7, 640, 400, 500, row_major, 6, 20);
    });
    EXPECT_EQ(t->cols, 20);
    EXPECT_EQ(t->rows, 12);
    EXPECT_EQ(t->tile_h, 33);
    EXPECT_EQ(t->tile_w, 32);
    EXPECT_EQ(t->per_tile, 3u);
    EXPECT_EQ(t->tiles.size(), 240u);
    EXPECT_EQ(t->worst_score, std::vector<int>(240, 256));
    EXPECT_EQ(t->worst_fscore, std::vector<float>(240, 0.0f));
    EXPECT_EQ(t->current_threshold, 7);
    const std::string line =
        "DEBUG: [DetectorTiles] horiz. tiles: 20  image: 640x400  tiles: 20x12  tile size: 33x32  "
        "detect. per tile: 3\n";
    EXPECT_EQ(count_of(cap.log, line), 1) << cap.log;
    EXPECT_EQ(count_of(cap.log, "ERROR"), 0);
}

TEST(DetectorTiles2, SizesThatWouldDivideByZero) {
    struct Case {
        int width, height, horizontal, errors;
    };
    // 5 pixels over 20 tiles is findClosest(5, 0) = 1: tiles of one pixel, nothing to raise.
    for (const Case& c : {Case{0, 0, 20, 1}, Case{640, 400, 0, 1}, Case{640, 400, -3, 1},
                          Case{640, 0, 20, 1}, Case{5, 400, 20, 0}}) {
        std::unique_ptr<Tiles2> t;
        const Captured cap = capture(fq::log::WARNING, [&] {
            t = std::make_unique<Tiles2>(7, c.width, c.height, 500, row_major, 6, c.horizontal);
        });
        EXPECT_EQ(count_of(cap.log, "ERROR: DetectorTiles2: image "), c.errors)
            << c.width << "x" << c.height << " " << c.horizontal << ": " << cap.log;
        EXPECT_GE(t->cols, 1);
        EXPECT_GE(t->rows, 1);
        EXPECT_GE(t->tile_w, 1);
        EXPECT_GE(t->tile_h, 1);
        const cv::Mat m = noise_image(64, 48, 1);
        w::Points2f out;
        capture(fq::log::WARNING, [&] {
            distributed_fast2(to_fq(m), out, *t, AreaDetect(-1, -1, -1, -1, 64, 48), false);
        });
        EXPECT_LE(out.size(), 500u);
    }
    // A negative target gives no capacity rather than a huge one.
    Tiles2 negative(7, 640, 400, -10, row_major, 6, 20);
    EXPECT_EQ(negative.per_tile, 0u);
}

TEST(DetectorTiles2, AddKeepsTheHighestFscores) {
    Tiles2 t(0, 640, 400, 500, row_major, 6, 20);  // 3 per tile
    t.add(4, P(1, 1), 10, 1.0f);
    t.add(4, P(2, 1), 50, 5.0f);
    t.add(4, P(3, 1), 70, 7.0f);
    EXPECT_EQ(t.worst_score[4], 10);
    EXPECT_EQ(t.worst_fscore[4], 0.0f);  // starts at 0 and never rises
    EXPECT_EQ(t.threshold(4), 10);
    EXPECT_EQ(t.threshold(5), 0);
    // The lowest fscore is the first entry: it is the one replaced.
    t.add(4, P(4, 1), 40, 4.0f);
    ASSERT_EQ(t.tiles[4].size(), 3u);
    EXPECT_EQ(t.tiles[4][0].point, P(4, 1));
    EXPECT_EQ(t.tiles[4][1].point, P(2, 1));
    EXPECT_EQ(t.worst_score[4], 10);  // never rises either
    // Not above the worst fscore: ignored.
    Tiles2 u(0, 640, 400, 500, row_major, 6, 20);
    u.worst_fscore[0] = 3.0f;
    u.add(0, P(1, 1), 10, 5.0f);
    u.add(0, P(2, 1), 10, 6.0f);
    u.add(0, P(3, 1), 10, 7.0f);
    u.add(0, P(4, 1), 10, 3.0f);
    EXPECT_EQ(u.tiles[0][0].point, P(1, 1));
    u.add(0, P(5, 1), 10, 4.0f);
    EXPECT_EQ(u.tiles[0][0].point, P(5, 1));
}

TEST(DetectorTiles2, AddBelowTheThresholdWritesItsDiagnostic) {
    Tiles2 t(20, 640, 44, 500, row_major, 6, 2);  // findClosest(640, 320) = 320: 2 x 1 tiles
    ASSERT_EQ(t.tiles.size(), 1u * 2u);
    const Captured cap = capture(fq::log::WARNING, [&] { t.add(1, P(1, 1), 5, 2.5f); });
    EXPECT_EQ(cap.out, "worst th: 1 :256 256 \nerr ==== 5 20 2.5\n");
}

TEST(DetectorTiles2, ExtractInFscoreOrder) {
    Tiles2 t(7, 640, 400, 500, row_major, 6, 20);
    t.target = 2;
    t.add(0, P(1, 1), 30, 3.0f);
    t.add(0, P(2, 1), 90, 9.0f);
    t.add(1, P(40, 1), 50, 5.0f);
    w::Points2f out;
    EXPECT_EQ(t.extract(out), 3);
    EXPECT_EQ(t.total, 3);
    EXPECT_EQ(out, (w::Points2f{P(2, 1), P(40, 1)}));
    EXPECT_EQ(t.current_threshold, 49);
}

// Bright pixels on black: each is a corner of score value - 1.
cv::Mat plant(int width, int height, const std::vector<std::tuple<int, int, int>>& points) {
    cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
    for (const auto& [x, y, v] : points) m.at<std::uint8_t>(y, x) = std::uint8_t(v);
    return m;
}

TEST(DistributedFast2, DealsBestOfEveryCellFirst) {
    // Cells of 32 x 33 on 640 x 400: cell (1, 1) holds 200, 180 and 160; cell (5, 2) holds 100;
    // cell (10, 8) holds 60.
    const cv::Mat m = plant(640, 400, {{40, 40, 200}, {50, 45, 180}, {45, 55, 160},
                                       {170, 80, 100}, {330, 270, 60}});
    struct Case {
        int target;
        w::Points2f expected;
    };
    const Case cases[] = {
        {1, {P(40, 40)}},
        {3, {P(40, 40), P(170, 80), P(330, 270)}},
        {4, {P(40, 40), P(50, 45), P(170, 80), P(330, 270)}},
        {50, {P(40, 40), P(50, 45), P(45, 55), P(170, 80), P(330, 270)}},
        {0, {}},
        {-4, {}},
    };
    for (const Case& c : cases) {
        Tiles2 t(20, 640, 400, c.target, row_major, 6, 20);
        w::Points2f out{P(-1, -1)};  // appended to, never cleared
        EXPECT_EQ(distributed_fast2(to_fq(m), out, t, AreaDetect(-1, -1, -1, -1, 640, 400), false),
                  int(c.expected.size()));
        w::Points2f expected{P(-1, -1)};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << "target " << c.target;
    }
    // One tile column: the best by score, sorted by row.
    Tiles2 single(20, 640, 400, 3, row_major, 6, 1);
    ASSERT_EQ(single.cols, 1);
    w::Points2f out;
    distributed_fast2(to_fq(m), out, single, AreaDetect(-1, -1, -1, -1, 640, 400), false);
    EXPECT_EQ(out, (w::Points2f{P(40, 40), P(50, 45), P(45, 55)}));
}

TEST(DistributedFast2, GridSmallerThanTheImage) {
    // A grid built for 320 x 200 over a 640 x 400 image: corners beyond the grid write the
    // diagnostics, and those whose cell falls outside the grid go to cell 0.
    const cv::Mat m = plant(640, 400, {{40, 40, 200}, {600, 40, 150}, {600, 380, 120}});
    Tiles2 t(20, 320, 200, 10, row_major, 6, 10);
    w::Points2f out;
    const Captured cap = capture(fq::log::WARNING, [&] {
        distributed_fast2(to_fq(m), out, t, AreaDetect(-1, -1, -1, -1, 640, 400), false);
    });
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(count_of(cap.out, "strange !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"), 2);
    EXPECT_EQ(count_of(cap.out, "ERROR: bad tile Id: "), 1) << cap.out;
}

}  // namespace
