// The detection pass through its three selectors: corner sets against cv::FAST and a brute-force
// segment test, the rows and columns each routine examines, strict suppression, the centroid, the
// two code paths, and areas or images that do not match.
#include "features_test_support.h"

#include "slam/features/area_threshold.h"
#include "slam/features/detector_tiles.h"
#include "slam/features/detector_tiles2.h"
#include "slam/features/fast_pass.h"
#include "slam/features/fast_score.h"
#include "slam/features/machin2.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>

#include <map>

namespace {

using namespace features_test;
using fast_detail::Simd;
using Tiles = DetectorTiles<Eigen::Vector2f>;
using Tiles2 = DetectorTiles2<Eigen::Vector2f>;

constexpr Simd kPaths[] = {Simd::scalar, Simd::sse2, Simd::avx2};
constexpr int kThresholds[] = {7, 20, 40};
constexpr int kPlenty = 1 << 24;

AreaDetect full_area(const cv::Mat& m) { return AreaDetect(-1, -1, -1, -1, m.cols, m.rows); }

w::Points2f run_ufast(const cv::Mat& m, int t, Simd simd = fast_detail::default_simd,
                      AreaDetect area = {}, bool use_area = false) {
    w::AreaThreshold cells(t, m.cols, m.rows, 2, 2, 500);
    w::Points2f out;
    fast_detail::UFAST_with(to_fq(m), out, cells, use_area ? area : full_area(m), simd);
    return out;
}

// Per-tile capacity and target above any corner count: every corner passes at threshold t.
w::Points2f run_tiles(const cv::Mat& m, int t, Simd simd = fast_detail::default_simd,
                      bool subpixel = false) {
    Tiles tiles(t, m.cols, m.rows, kPlenty, row_major, kPlenty);
    w::Points2f out;
    fast_detail::distributed_fast_with(to_fq(m), out, tiles, full_area(m), subpixel, simd);
    return out;
}

// One tile column: the best `target` corners by score.
w::Points2f run_tiles2(const cv::Mat& m, int t, Simd simd = fast_detail::default_simd) {
    Tiles2 tiles(t, m.cols, m.rows, kPlenty, row_major, 0, 1);
    w::Points2f out;
    fast_detail::distributed_fast2_with(to_fq(m), out, tiles, full_area(m), false, simd);
    return out;
}

struct OpenCvCorners {
    PixelSet set;
    std::map<std::pair<int, int>, float> response;
};

OpenCvCorners opencv_fast(const cv::Mat& m, int t) {
    std::vector<cv::KeyPoint> kps;
    cv::FAST(m, kps, t, true, cv::FastFeatureDetector::TYPE_9_16);
    OpenCvCorners c;
    for (const auto& k : kps) {
        const std::pair<int, int> p{int(k.pt.x), int(k.pt.y)};
        c.set.insert(p);
        c.response[p] = k.response;
    }
    return c;
}

// Every check against cv::FAST on one image and threshold.
void check_against_opencv(const cv::Mat& m, int t, const std::string& name) {
    SCOPED_TRACE(name + " t=" + std::to_string(t));
    const OpenCvCorners cv_corners = opencv_fast(m, t);
    const int last_always = m.cols - 15;  // 16-steps cover 3 .. cols - 14; its last one is left out
    const int last_ever = m.cols - 6;

    const w::Points2f u = run_ufast(m, t);
    EXPECT_EQ(to_set(u), cv_corners.set);
    EXPECT_EQ(u.size(), to_set(u).size());

    const PixelSet expected = in_columns(cv_corners.set, 3, last_always);
    for (const PixelSet& got : {to_set(run_tiles(m, t)), to_set(run_tiles2(m, t))}) {
        EXPECT_EQ(in_columns(got, 3, last_always), expected);
        EXPECT_TRUE(in_columns(got, last_ever + 1, m.cols).empty());
    }

    int pixel[25];
    makeOffsets16(pixel, m.cols);
    for (const auto& [p, response] : cv_corners.response)
        ASSERT_EQ(float(feature_score16(m.ptr<std::uint8_t>(p.second) + p.first, pixel, t)), response)
            << p.first << "," << p.second;
}

TEST(FastPass, MatchesOpenCvOnSyntheticImages) {
    for (const auto& [name, m] : synthetic_images(640, 400))
        for (int t : kThresholds) check_against_opencv(m, t, name);
}

TEST(FastPass, MatchesOpenCvOnRecordedFrames) {
    WQ_REQUIRE_SHARED_DATA(folder, "euroc-micro/mav0/cam0/data");
    const auto files = euroc_frames();
    ASSERT_EQ(files.size(), 95u);
    cv::setNumThreads(1);
    for (const auto& file : files) {
        const cv::Mat m = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(m.cols, 752) << file;
        ASSERT_EQ(m.rows, 480) << file;
        for (int t : kThresholds) check_against_opencv(m, t, file.filename().string());
    }
}

TEST(FastPass, MatchesBruteForceSegmentTestWithSuppression) {
    const cv::Mat m = texture_image(200, 120, 3);
    for (int t : {5, 12}) {
        // Scores of every pixel that passes the test, then strict 3x3 maxima.
        cv::Mat score(m.rows, m.cols, CV_32S, cv::Scalar(0));
        int pixel[25];
        makeOffsets16(pixel, m.cols);
        for (int y = 3; y < m.rows - 3; ++y)
            for (int x = 3; x < m.cols - 3; ++x)
                if (brute_corner(m.ptr<std::uint8_t>(y) + x, m.cols, t))
                    score.at<int>(y, x) = feature_score16(m.ptr<std::uint8_t>(y) + x, pixel, t);
        PixelSet expected;
        for (int y = 3; y < m.rows - 3; ++y)
            for (int x = 3; x < m.cols - 3; ++x) {
                const int s = score.at<int>(y, x);
                bool max = s > 0;
                for (int dy = -1; dy <= 1 && max; ++dy)
                    for (int dx = -1; dx <= 1 && max; ++dx)
                        if (dx || dy) max = s > score.at<int>(y + dy, x + dx);
                if (max) expected.insert({x, y});
            }
        ASSERT_FALSE(expected.empty());
        for (Simd simd : kPaths) EXPECT_EQ(to_set(run_ufast(m, t, simd)), expected) << t;
    }
}

TEST(FastPass, BothCodePathsGiveIdenticalOutput) {
    auto fixtures = synthetic_images(640, 400);
    fixtures.push_back({"odd size", texture_image(333, 77, 5)});
    fixtures.push_back({"small", noise_image(23, 9, 8)});
    for (const auto& [name, m] : fixtures)
        for (int t : {0, 7, 40}) {
            SCOPED_TRACE(name + " t=" + std::to_string(t));
            for (Simd simd : {Simd::sse2, Simd::avx2}) {
                EXPECT_EQ(run_ufast(m, t, Simd::scalar), run_ufast(m, t, simd));
                EXPECT_EQ(run_tiles2(m, t, Simd::scalar), run_tiles2(m, t, simd));
                for (bool subpixel : {false, true})
                    EXPECT_EQ(run_tiles(m, t, Simd::scalar, subpixel), run_tiles(m, t, simd, subpixel));
            }
        }
}

// The 32-pixel test runs only where the blocks it stands for share one threshold. Cells of
// different thresholds that meet inside a block (odd widths), and tiles that fill up and raise
// their threshold or are masked, must leave every path with the same corners in the same order.
TEST(FastPass, PathsAgreeWhereBlockThresholdsChange) {
    EXPECT_EQ(fast_detail::best_simd(), fast_detail::has_avx2() ? Simd::avx2 : fast_detail::default_simd);
    const std::vector<std::pair<std::string, cv::Mat>> fixtures = {
        {"texture 333x121", texture_image(333, 121, 7)},
        {"noise 752x480", noise_image(752, 480, 11)},
        {"texture 641x97", texture_image(641, 97, 9)},
    };
    for (const auto& [name, m] : fixtures) {
        SCOPED_TRACE(name);
        auto ufast = [&](Simd simd) {
            w::AreaThreshold cells(5, m.cols, m.rows, 2, 2, 500);
            const int thresholds[4] = {4, 9, 17, 30};
            for (int k = 0; k < 4; ++k) cells.cells[std::size_t(k)].threshold = thresholds[k];
            cells.update_tabs();
            w::Points2f out;
            fast_detail::UFAST_with(to_fq(m), out, cells, full_area(m), simd);
            return out;
        };
        // Two corners per tile: tiles fill row by row and then only stronger corners pass.
        auto tiles = [&](Simd simd) {
            Tiles selector(6, m.cols, m.rows, 400, row_major, 2);
            w::Points2f out;
            fast_detail::distributed_fast_with(to_fq(m), out, selector, full_area(m), false, simd);
            return out;
        };
        // Every third tile masked: its blocks are skipped.
        auto masked = [&](Simd simd) {
            Machin2 selector(6, m.cols, m.rows, 400, row_major, 3);
            for (std::size_t k = 0; k < selector.occupied.size(); k += 3) selector.occupied[k] = true;
            w::Points2f out;
            fast_detail::distributed_fast_with(to_fq(m), out, selector, full_area(m), false, simd);
            return out;
        };
        const w::Points2f u = ufast(Simd::scalar), t = tiles(Simd::scalar), k = masked(Simd::scalar);
        ASSERT_GT(u.size(), 50u);
        ASSERT_GT(t.size(), 20u);
        ASSERT_GT(k.size(), 10u);
        for (Simd simd : {Simd::sse2, Simd::avx2}) {
            EXPECT_EQ(ufast(simd), u);
            EXPECT_EQ(tiles(simd), t);
            EXPECT_EQ(masked(simd), k);
        }
    }
}

// The tiled selection keeps each tile's threshold until a corner reaches the tile and runs a
// threshold over neighbouring tiles that share it; the reference asks the selector for every
// block, one 16-pixel block at a time, as the segment test is defined.
template <typename Selector>
std::pair<w::Points2f, int> tiles_block_by_block(const cv::Mat& m, Selector& selector) {
    struct Client final : fast_detail::PassClient {
        Selector& s;
        explicit Client(Selector& s_) : s(s_) {}
        int span_threshold(int y, int x, const std::uint8_t* p, int& last) override {
            last = x;
            return s.threshold(y, x, p);
        }
        void emit(int x, int y, const Eigen::Vector2f& point, int score) override {
            s.add(s.pass_tile(y, x), point, score);
        }
    } client(selector);
    fast_detail::PassOptions options;
    options.simd = Simd::scalar;
    fast_detail::detection_pass(to_fq(m), full_area(m), client, options);
    w::Points2f out;
    selector.extract(out);
    return {out, selector.total};
}

TEST(FastPass, TiledSelectionEqualsAskingEveryBlock) {
    std::vector<std::pair<std::string, cv::Mat>> fixtures = {
        {"texture 752x480", texture_image(752, 480, 5)},
        {"noise 641x97", noise_image(641, 97, 3)},
    };
    const auto files = euroc_frames();
    for (std::size_t i = 0; i < files.size(); i += 19)
        fixtures.push_back({files[i].filename().string(), cv::imread(files[i].string(), cv::IMREAD_GRAYSCALE)});
    for (const auto& [name, m] : fixtures) {
        SCOPED_TRACE(name);
        // Tiles that fill early (then each has its own threshold), the detector's own settings, and
        // every third tile masked.
        for (const auto& [t, per_tile] : {std::pair{6, 2}, std::pair{20, 6}, std::pair{40, 1}}) {
            Tiles a(t, m.cols, m.rows, 500, row_major, per_tile), b(t, m.cols, m.rows, 500, row_major, per_tile);
            w::Points2f fast;
            const int total = fast_detail::distributed_fast_with(to_fq(m), fast, a, full_area(m), false,
                                                                 fast_detail::best_simd());
            const auto [reference, reference_total] = tiles_block_by_block(m, b);
            ASSERT_GT(reference.size(), 10u);
            EXPECT_EQ(fast, reference) << t << " " << per_tile;
            EXPECT_EQ(total, reference_total);
        }
        Machin2 a(6, m.cols, m.rows, 400, row_major, 3), b(6, m.cols, m.rows, 400, row_major, 3);
        for (std::size_t k = 0; k < a.occupied.size(); k += 3) a.occupied[k] = b.occupied[k] = true;
        w::Points2f fast;
        fast_detail::distributed_fast_with(to_fq(m), fast, a, full_area(m), false, fast_detail::best_simd());
        EXPECT_EQ(fast, tiles_block_by_block(m, b).first);
    }
}

// Isolated bright pixels on black are corners whose score is their value - 1.
cv::Mat plant(int width, int height, const std::vector<std::pair<int, int>>& points,
              int value = 200) {
    cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
    for (const auto& [x, y] : points) m.at<std::uint8_t>(y, x) = std::uint8_t(value);
    return m;
}

TEST(FastPass, ColumnsExaminedAtTheRightBorder) {
    // A trigger at column 620 is a candidate only in the upper half of the block at 611, so the
    // next block starts at 619 and reaches column 634.
    struct Case {
        int column;
        bool after_step;
        bool found_by_blocks;
    };
    const Case cases[] = {
        {626, false, true},  {627, false, false}, {634, false, false}, {635, false, false},
        {636, false, false}, {626, true, true},   {627, true, true},   {634, true, true},
        {635, true, false},  {636, true, false},
    };
    const int y = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.column) + (c.after_step ? " after an 8-step" : ""));
        std::vector<std::pair<int, int>> points{{c.column, y}};
        if (c.after_step) points.push_back({620, y});
        const cv::Mat m = plant(640, 400, points);
        for (Simd simd : kPaths) {
            const PixelSet tiles = to_set(run_tiles(m, 20, simd));
            const PixelSet tiles2 = to_set(run_tiles2(m, 20, simd));
            const PixelSet u = to_set(run_ufast(m, 20, simd));
            EXPECT_EQ(tiles.count({c.column, y}), c.found_by_blocks ? 1u : 0u);
            EXPECT_EQ(tiles2.count({c.column, y}), c.found_by_blocks ? 1u : 0u);
            EXPECT_EQ(u.count({c.column, y}), 1u);
            if (c.after_step) {
                EXPECT_EQ(tiles.count({620, y}), 1u);
            }
        }
        EXPECT_EQ(opencv_fast(m, 20).set.count({c.column, y}), 1u);
    }
}

TEST(FastPass, RowsExamined) {
    const std::pair<int, bool> rows[] = {{2, false}, {3, true}, {396, true}, {397, false}};
    for (const auto& [row, found] : rows) {
        const cv::Mat m = plant(640, 400, {{100, row}});
        EXPECT_EQ(to_set(run_tiles(m, 20)).count({100, row}), found ? 1u : 0u) << row;
        EXPECT_EQ(to_set(run_ufast(m, 20)).count({100, row}), found ? 1u : 0u) << row;
    }
}

TEST(FastPass, AdjacentEqualScoresAreBothDropped) {
    const cv::Mat pair = plant(64, 32, {{20, 15}, {21, 15}, {40, 15}});
    const PixelSet got = to_set(run_ufast(pair, 20));
    EXPECT_EQ(got, (PixelSet{{40, 15}}));
    // A stronger neighbour wins.
    cv::Mat unequal = pair.clone();
    unequal.at<std::uint8_t>(15, 21) = 250;
    EXPECT_EQ(to_set(run_ufast(unequal, 20)), (PixelSet{{21, 15}, {40, 15}}));
}

TEST(FastPass, CentroidWeighsTheThreeByThreeScores) {
    // Reference: the score-weighted centroid of the 3x3 scores of the pixels that pass the
    // segment test, around every corner of the plain run. The right 20 columns are flat, so the
    // blocks examine every neighbour of every corner.
    for (auto [name, m] : synthetic_images(160, 96)) {
        SCOPED_TRACE(name);
        if (name.find("checkerboard") != std::string::npos) continue;  // no corner at this size
        m.colRange(m.cols - 20, m.cols).setTo(cv::Scalar(90));
        const int t = 10;
        int pixel[25];
        makeOffsets16(pixel, m.cols);
        auto score_at = [&](int x, int y) {
            const std::uint8_t* p = m.ptr<std::uint8_t>(y) + x;
            return x >= 3 && y >= 3 && x < m.cols - 3 && y < m.rows - 3 && brute_corner(p, m.cols, t)
                       ? feature_score16(p, pixel, t)
                       : 0;
        };
        std::vector<std::pair<float, float>> expected;
        for (const auto& q : run_ufast(m, t)) {
            const int cx = int(q.x()), cy = int(q.y());
            long sum = 0, sx = 0, sy = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int s = score_at(cx + dx, cy + dy);
                    sum += s;
                    sx += s * (cx + dx);
                    sy += s * (cy + dy);
                }
            expected.push_back({float(sx) / float(sum), float(sy) / float(sum)});
        }
        std::vector<std::pair<float, float>> got;
        for (const auto& p : run_tiles(m, t, fast_detail::default_simd, true)) got.push_back({p.x(), p.y()});
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
    }
}

TEST(FastPass, HandMadeCentroid) {
    // Two bright pixels side by side with values 200 and 120: scores 199 and 119 at (20, 10) and
    // (21, 10); only the stronger survives, at (20 * 199 + 21 * 119) / 318.
    const cv::Mat m = plant(64, 32, {{20, 10}});
    cv::Mat two = m.clone();
    two.at<std::uint8_t>(10, 21) = 120;
    Tiles tiles(20, 64, 32, 100, row_major, 100);
    w::Points2f out;
    distributed_fast(to_fq(two), out, tiles, full_area(two), true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].x(), float(20 * 199 + 21 * 119) / float(318));
    EXPECT_FLOAT_EQ(out[0].y(), 10.0f);
}

TEST(FastPass, NegativeThresholdSearchesNothing) {
    const cv::Mat m = noise_image(128, 64, 2);
    EXPECT_TRUE(run_ufast(m, -1).empty());
    EXPECT_TRUE(run_tiles(m, -1).empty());
    EXPECT_TRUE(run_tiles2(m, -1).empty());
}

TEST(FastPass, AreasAndImagesThatDoNotMatch) {
    // Areas from a larger configuration, inverted, or outside the image, over images of 0x0 to
    // 30x30: nothing is read outside the image (the address sanitizer watches), and corners stay
    // inside the rows and columns the clipped area allows.
    const AreaDetect big(-1, -1, -1, -1, 640, 400);
    AreaDetect inverted;
    inverted.min_x = 20;
    inverted.max_x = 5;
    inverted.min_y = 20;
    inverted.max_y = 5;
    AreaDetect outside;
    outside.min_x = -50;
    outside.max_x = 900;
    outside.min_y = -9;
    outside.max_y = 700;
    for (int size = 0; size <= 30; ++size) {
        const cv::Mat m = size ? noise_image(size, size, unsigned(size)) : cv::Mat(0, 0, CV_8UC1);
        // Exact-size buffers, so any overrun is caught.
        const fqMat image = size ? to_fq(m) : fqMat();
        for (const AreaDetect& area : {big, inverted, outside}) {
            w::AreaThreshold cells(5, 640, 400, 2, 2, 500);
            w::Points2f u;
            UFAST_t(image, u, cells, area);
            Tiles tiles(5, 640, 400, 500, row_major, 6);
            w::Points2f a;
            distributed_fast(image, a, tiles, area, true);
            Tiles2 tiles2(5, 640, 400, 500, row_major, 0, 20);
            w::Points2f b;
            distributed_fast2(image, b, tiles2, area, false);
            for (const auto* list : {&u, &a, &b})
                for (const auto& p : *list) {
                    EXPECT_GE(p.x(), 2.0f);
                    EXPECT_GE(p.y(), 2.0f);
                    EXPECT_LE(p.x(), float(size - 3));
                    EXPECT_LE(p.y(), float(size - 3));
                }
            if (&area == &inverted) {
                EXPECT_TRUE(u.empty() && a.empty() && b.empty());
            }
        }
    }
}

}  // namespace
