// w::AreaThreshold and UFAST_t: the threshold steps, the cell addressing, the stream output, the
// per-cell thresholds of one run, and sizes that would give no cell.
#include "features_test_support.h"

#include "slam/features/area_threshold.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace features_test;
using P = Eigen::Vector2f;

TEST(AreaThreshold, Construction) {
    w::AreaThreshold a(30, 640, 400, 2, 2, 500);
    EXPECT_EQ(a.cell_h, 200);
    EXPECT_EQ(a.cell_w, 320);
    ASSERT_EQ(a.cells.size(), 4u);
    for (const auto& c : a.cells) {
        EXPECT_EQ(c.threshold, 30);
        EXPECT_EQ(c.target, 125);
        EXPECT_EQ(c.count, 0);
        for (int d = -255; d <= 255; ++d)
            EXPECT_EQ(c.tab[std::size_t(d + 255)], d < -30 ? 1 : d > 30 ? 2 : 0) << d;
    }
    EXPECT_EQ(w::AreaThreshold(30, 640, 400, 2, 2, 3).cells[0].target, 1);
}

TEST(AreaThreshold, CellAddressing) {
    w::AreaThreshold a(30, 640, 400, 2, 2, 500);
    a.cells[3].threshold = 13;  // top-left
    a.cells[2].threshold = 12;  // top-right
    a.cells[1].threshold = 11;  // bottom-left
    a.cells[0].threshold = 10;  // bottom-right
    EXPECT_EQ(a.threshold(0, 0), 13);
    EXPECT_EQ(a.threshold(199, 319), 13);
    EXPECT_EQ(a.threshold(0, 320), 12);
    EXPECT_EQ(a.threshold(200, 0), 11);
    EXPECT_EQ(a.threshold(399, 639), 10);
    a.cpt(5, 600) = 7;
    EXPECT_EQ(a.cells[2].count, 7);
    a.update_tabs();
    EXPECT_EQ(a.tab(0, 0)[255 + 14], 2);
    EXPECT_EQ(a.tab(0, 0)[255 + 13], 0);
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "10 11 \n12 13 \n");
}

TEST(AreaThreshold, ThresholdSteps) {
    struct Case {
        int start, count, expected;
    };
    // Target 125 per cell, minimum 10.
    const Case cases[] = {
        {30, 0, 27},     // no corner: -3
        {30, 120, 30},   // r = -0.04: unchanged
        {30, 100, 30},   // r = -0.25: ceil(-0.75) = 0
        {30, 50, 27},    // r = -1.5: ceil(-4.5) capped at -3
        {30, 125, 30},   // on target
        {30, 130, 30},   // r = 0.038: within 5 % over, unchanged
        {30, 135, 31},   // r = 0.074: +1
        {30, 250, 32},   // r = 0.5: +2
        {30, 1000, 33},  // capped at +3
        {249, 1000, 250}, {250, 1000, 250},  // never above 250
        {11, 0, 10},     {10, 0, 10},   {11, 1, 10},  // never below the minimum
    };
    for (const Case& c : cases) {
        w::AreaThreshold a(c.start, 640, 400, 2, 2, 500);
        for (auto& cell : a.cells) cell.count = c.count;
        a.update_thresholds(10);
        for (const auto& cell : a.cells)
            EXPECT_EQ(cell.threshold, c.expected) << c.start << " with " << c.count;
    }
}

TEST(AreaThreshold, SizesThatWouldDivideByZero) {
    struct Case {
        int width, height, rows, cols;
    };
    for (const Case& c : {Case{640, 400, 0, 2}, Case{640, 400, 2, 0}, Case{0, 0, 2, 2},
                          Case{640, 400, -1, -1}}) {
        std::unique_ptr<w::AreaThreshold> a;
        const Captured cap = capture(fq::log::WARNING, [&] {
            a = std::make_unique<w::AreaThreshold>(30, c.width, c.height, c.rows, c.cols, 500);
        });
        EXPECT_EQ(count_of(cap.log, "ERROR: AreaThreshold: image "), 1) << cap.log;
        EXPECT_GE(a->cells.size(), 4u);
        // Every pixel address reaches a cell.
        for (int y : {0, 399})
            for (int x : {0, 639}) EXPECT_EQ(a->threshold(y, x), 30);
        const cv::Mat m = noise_image(40, 30, 3);
        w::Points2f out;
        UFAST_t(to_fq(m), out, *a, AreaDetect(-1, -1, -1, -1, 40, 30));
        std::ostringstream os;
        os << *a;
        EXPECT_FALSE(os.str().empty());
    }
}

TEST(Ufast, EachQuarterUsesItsOwnThreshold) {
    // Bright pixels of value 50 (score 49) in each quarter, one of them in the tail columns.
    cv::Mat m(400, 640, CV_8UC1, cv::Scalar(0));
    const std::vector<std::pair<int, int>> points{{100, 100}, {500, 100}, {100, 300}, {635, 300}};
    for (const auto& [x, y] : points) m.at<std::uint8_t>(y, x) = 50;
    struct Case {
        int cell_over;  // this cell's threshold is 60, the others 30
        std::pair<int, int> missing;
    };
    for (const Case& c : {Case{3, {100, 100}}, Case{2, {500, 100}}, Case{1, {100, 300}},
                          Case{0, {635, 300}}}) {
        w::AreaThreshold a(30, 640, 400, 2, 2, 500);
        a.cells[std::size_t(c.cell_over)].threshold = 60;
        a.update_tabs();
        w::Points2f out{P(-1, -1)};
        UFAST(to_fq(m), out, a, AreaDetect(-1, -1, -1, -1, 640, 400));
        PixelSet expected(points.begin(), points.end());
        expected.erase(c.missing);
        expected.insert({-1, -1});
        EXPECT_EQ(to_set(out), expected) << "cell " << c.cell_over;
        EXPECT_EQ(out.front(), P(-1, -1));
    }
}

}  // namespace
