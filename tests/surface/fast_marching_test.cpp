/*
 * Checks fast marching and the segmentation built on it against independent answers:
 * std::priority_queue for pop order, OpenCV's exact distance transform for arrival values and a
 * brute-force nearest-seed search for labels. The march tests go from a start pixel or row to a
 * target and read the arrival image. The segmentation tests grow regions from a list of seeds and
 * read, for a pixel, the list index of the seed that took it. Both leave a two-pixel frame at
 * infinity or kNoLabel, which onFrame separates from the interior. Rejected calls get images
 * prefilled with a sentinel, so that a write would show.
 */
#include "slam/surface/fast_marching.h"

#include "slam/surface/heap.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Marks a pixel that no seed has taken. As the largest 32-bit value it also fails the test l <
// seeds.size(), so that one comparison catches unlabelled pixels as well as indices past the list.
constexpr std::uint32_t kNoLabel = 0xFFFFFFFFu;
using Pixels = std::vector<Eigen::Vector2i>;

// The returned view shares the filled buffer and keeps it alive, so the image it was made from may
// go out of scope.
sr::Image<const float> constantCost(int w, int h, float c) { return sr::Image<float>::filled(w, h, c); }

// Centres of the cells of side s: (s/2 + s·(k mod C), s/2 + s·(k div C)).
Pixels cellSeeds(int w, int h, int s) {
    // Integer division drops the cells that the right and bottom borders would cut: 120 × 90 with
    // s = 7 gives 17 × 12 = 204 seeds, with x from 3 to 115. They are listed row by row, so the
    // seed of column c and row r has index r·C + c. With s = 7 the centres lie between 3 and w -
    // 4, hence none falls in the frame.
    Pixels seeds;
    for (int r = 0; r < h / s; ++r)
        for (int c = 0; c < w / s; ++c) seeds.emplace_back(s / 2 + s * c, s / 2 + s * r);
    return seeds;
}

// The interior is x in [2, w - 3] and y in [2, h - 3]; for w = 20 that is 2 to 17. An image with a
// side below 5 has no interior.
bool onFrame(int x, int y, int w, int h) { return x < 2 || y < 2 || x >= w - 2 || y >= h - 2; }

// Both heaps get the same operations in lockstep and must agree on the whole cell, not only on its
// value. Which of two tied cells leaves first decides which pixel a march accepts first, so a heap
// that merely sorts correctly is not enough.
TEST(FastMarching, HeapPopsAsStdPriorityQueue) {
    std::mt19937 rng(17);
    for (const int distinct : {1000000, 7}) {  // random values, then heavily tied ones
        fq::Heap<sr::Cell> heap;
        std::priority_queue<sr::Cell, std::vector<sr::Cell>, std::greater<sr::Cell>> reference;
        std::uniform_int_distribution<int> value(0, distinct - 1);
        int pushed = 0;
        // Runs until the pushes are used up and the heap is drained, so that pops from a large, a
        // shrinking and a nearly empty heap are compared.
        while (pushed < 100000 || !heap.empty()) {
            ASSERT_EQ(heap.size(), reference.size());
            // About two of three draws push, so the heap grows by roughly one entry per three
            // operations. An empty heap always pushes, because top() and pop() need an entry.
            if (pushed < 100000 && (heap.empty() || rng() % 3 != 0)) {
                // The push number in x makes each cell unique. With 7 distinct values thousands of
                // cells tie, and x shows which of them came out. Multiples of 0.25 up to 249999.75
                // are exact in float, so equal draws are equal values.
                const sr::Cell c(pushed, int(rng() % 100), float(value(rng)) * 0.25f);
                heap.emplace(c);
                reference.push(c);
                ++pushed;
            } else {
                const sr::Cell a = heap.top(), b = reference.top();
                ASSERT_EQ(a.value, b.value);
                ASSERT_EQ(a.x, b.x) << "ties pop in the same order";
                ASSERT_EQ(a.y, b.y);
                heap.pop();
                reference.pop();
            }
        }
        // The loop left the heap empty; one entry gives clear() something to remove.
        heap.emplace(1, 1, 1.0f);
        heap.clear();
        EXPECT_TRUE(heap.empty());
    }
}

// Constant cost from one pixel: arrival / c is the Euclidean distance, here the exact one of
// OpenCV's distance transform. A 4-neighbour shortest path would be 41 % long on the diagonals.
TEST(FastMarching, ArrivalIsEuclideanDistanceOnConstantCost) {
    const int w = 401, h = 301;
    const float c = 0.75f;
    // The target (398, 298) is the last interior pixel and the one farthest from the start, √(386²
    // + 289²) ≈ 482.2 pixels away. The march therefore covers nearly the whole interior before it
    // stops.
    const Eigen::Vector2i start(12, 9), target(398, 298);
    sr::FastMarching<float> fm(w, h);
    sr::Image<float> arrival(w, h);
    fm.compute(constantCost(w, h, c), start, target, arrival);

    // distanceTransform measures from a pixel to the nearest zero pixel. With the start as the
    // only zero, that is the distance to the start.
    cv::Mat ones(h, w, CV_8UC1, cv::Scalar(1));
    ones.at<std::uint8_t>(start.y(), start.x()) = 0;
    cv::Mat dist;
    cv::distanceTransform(ones, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    const float reach = dist.at<float>(target.y(), target.x());
    int compared = 0;
    double worst = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float a = arrival(x, y);
            if (onFrame(x, y, w, h)) {
                ASSERT_EQ(a, kInf) << x << " " << y;
                continue;
            }
            const float d = dist.at<float>(y, x);
            if (d > reach - 2.0f) continue;  // the march stopped at the target: farther values may be open
            // The tolerance is 2 % plus 1.5 pixels: 3.5 pixels at distance 100. A 4-neighbour path
            // along a diagonal of that length would give about 141 and fail.
            ASSERT_NEAR(a / c, d, 0.02f * d + 1.5f) << x << " " << y;
            worst = std::max(worst, double(std::fabs(a / c - d)));
            ++compared;
        }
    // Keeps the comparison from passing because nearly everything was skipped: the interior has
    // 397 · 297 = 117909 pixels, and more than 60350 of the image must have been compared.
    EXPECT_GT(compared, w * h / 2);
    EXPECT_EQ(arrival(start.x(), start.y()), 0.0f);
    RecordProperty("worst_error_px", std::to_string(worst));
}

// The march ends when the start itself is taken from the queue, before its neighbours get a value.
// The start must hold 0 and the rest of the image infinity, direct neighbours included.
TEST(FastMarching, StartEqualToTargetStopsAtTheFirstRemoval) {
    sr::FastMarching<float> fm(20, 15);
    sr::Image<float> arrival(20, 15);
    fm.compute(constantCost(20, 15, 1.0f), Eigen::Vector2i(7, 6), Eigen::Vector2i(7, 6), arrival);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(arrival(x, y), (x == 7 && y == 6) ? 0.0f : kInf);
}

// Row k away from the start row gets k·c exactly, on both sides of the start row.
TEST(FastMarching, RowMarchOnConstantCostAndItsCountLimit) {
    // The interior columns are 2 to 30, so a complete target row has w - 4 = 29 pixels. The target
    // row lies 11 rows below the start row, at arrival 11 · 0.5 = 5.5.
    const int w = 33, h = 24, startRow = 6, targetRow = 17;
    const float c = 0.5f;
    sr::FastMarching<float> fm(w, h);
    sr::Image<float> arrival(w, h);

    // A count of 0 means no limit. The march then also goes past the target row: the check below
    // expects final values down to row 21, where arrival is 15 · 0.5 = 7.5.
    const Pixels all = fm.compute(constantCost(w, h, c), startRow, targetRow, arrival, 0);
    ASSERT_EQ(int(all.size()), w - 4);
    // 29 list entries with 29 distinct columns between 2 and 30 mean that each interior column was
    // returned exactly once, in whatever order.
    std::set<int> xs;
    for (const auto& p : all) {
        EXPECT_EQ(p.y(), targetRow);
        xs.insert(p.x());
    }
    EXPECT_EQ(int(xs.size()), w - 4);
    EXPECT_EQ(*xs.begin(), 2);
    EXPECT_EQ(*xs.rbegin(), w - 3);
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) ASSERT_EQ(arrival(x, y), float(std::abs(y - startRow)) * c) << x << " " << y;

    struct Case {
        int maxCount;
        int expected;
    };
    // Negative counts and counts above the row's length also return the full row. A limit of 29
    // equals the length and must not lose the last pixel; 3 and 1 really cut the list.
    for (const Case k : {Case{-1, w - 4}, Case{w, w - 4}, Case{w - 4, w - 4}, Case{3, 3}, Case{1, 1}}) {
        const Pixels got = fm.compute(constantCost(w, h, c), startRow, targetRow, arrival, k.maxCount);
        EXPECT_EQ(int(got.size()), k.expected) << "maxCount " << k.maxCount;
    }
    // Stopped after 3 target pixels: the rows beyond the target row are not all reached.
    fm.compute(constantCost(w, h, c), startRow, targetRow, arrival, 3);
    // Row h - 3 is the last interior row, four below the target row. The unlimited run had left
    // finite values there, so infinity now also shows that the arrival image is reset between runs
    // and keeps nothing of an earlier march.
    int open = 0;
    for (int x = 2; x < w - 2; ++x) open += arrival(x, h - 3) == kInf;
    EXPECT_GT(open, 0);
}

// Every error is raised before anything is written: the images keep their sentinel.
TEST(FastMarching, RefusesBadSizesAndPositionsOutsideTheInterior) {
    const int w = 20, h = 16;
    sr::FastMarching<float> fm(w, h);
    const auto cost = constantCost(w, h, 1.0f);
    sr::Image<float> arrival = sr::Image<float>::filled(w, h, 7.0f);
    auto untouched = [&] {
        return std::all_of(arrival.data.get(), arrival.data.get() + w * h, [](float v) { return v == 7.0f; });
    };
    const std::string size_text = "sr::FastMarching: bad input images size";
    const std::string interior_text = "sr::FastMarching: start or target outside the image interior";
    struct SizeCase {
        int cw, ch, aw, ah;
    };
    // The third case gives cost and arrival the same wrong size: it is not enough that the two
    // agree with each other, they must match the size fm was built for.
    for (const SizeCase s : {SizeCase{w + 1, h, w, h}, SizeCase{w, h, w, h - 1}, SizeCase{w + 1, h, w + 1, h}}) {
        sr::Image<float> a = sr::Image<float>::filled(s.aw, s.ah, 7.0f);
        try {
            fm.compute(constantCost(s.cw, s.ch, 1.0f), Eigen::Vector2i(5, 5), Eigen::Vector2i(6, 6), a);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(e.what(), size_text);
        }
        // The row overload must make the same size check. Rows 4 and 8 are valid, so the size is
        // the only reason to throw.
        EXPECT_THROW(fm.compute(constantCost(s.cw, s.ch, 1.0f), 4, 8, a, 0), std::runtime_error);
        EXPECT_TRUE(std::all_of(a.data.get(), a.data.get() + s.aw * s.ah, [](float v) { return v == 7.0f; }));
    }
    struct PixelCase {
        Eigen::Vector2i start, target;
    };
    // With w = 20 and h = 16 the interior ends at x = 17 and y = 13. The cases step one pixel over
    // each of the four sides, 1 on the low side and 18 or 14 on the high side, and last use a
    // negative coordinate.
    for (const PixelCase& p : {PixelCase{{1, 5}, {6, 6}}, PixelCase{{5, 5}, {w - 2, 6}}, PixelCase{{5, 1}, {6, 6}},
                              PixelCase{{5, 5}, {6, h - 2}}, PixelCase{{-3, 5}, {6, 6}}}) {
        try {
            fm.compute(cost, p.start, p.target, arrival);
            ADD_FAILURE() << "no error for " << p.start.transpose() << " / " << p.target.transpose();
        } catch (const std::out_of_range& e) {
            // std::out_of_range is a logic_error and not a runtime_error, so callers can tell a
            // bad position from a bad image size by type.
            EXPECT_EQ(e.what(), interior_text);
        }
    }
    for (const auto& rows : {std::pair{1, 8}, std::pair{4, h - 2}, std::pair{h, 8}})
        EXPECT_THROW(fm.compute(cost, rows.first, rows.second, arrival, 0), std::out_of_range);
    // Must come before the accepted call below, which writes to the same arrival image.
    EXPECT_TRUE(untouched());
    // The corners of the interior are accepted.
    EXPECT_NO_THROW(fm.compute(cost, Eigen::Vector2i(2, 2), Eigen::Vector2i(w - 3, h - 3), arrival));
    EXPECT_LT(arrival(w - 3, h - 3), kInf);
    // Negative sizes, and more pixels than 32-bit queue entries can index, are refused before
    // anything is allocated.
    for (const auto& size : {std::pair{-1, 5}, std::pair{5, -1}, std::pair{65536, 65536}, std::pair{70000, 70000}}) {
        EXPECT_THROW(sr::FastMarching<float>(size.first, size.second), std::invalid_argument);
        EXPECT_THROW(sr::FastMarchingSegmentation<std::uint8_t>(size.first, size.second), std::invalid_argument);
    }
}

// --- segmentation ---

TEST(FastMarchingSegmentation, UniformGuideGivesTheNearestSeedPartition) {
    const int w = 120, h = 90;
    // On a uniform guide no edge slows the regions down, so growth depends on distance alone and
    // the result should be the Voronoi partition of the seeds.
    const sr::Image<const std::uint8_t> guide = sr::Image<std::uint8_t>::filled(w, h, 80);
    const Pixels seeds = cellSeeds(w, h, 7);
    sr::FastMarchingSegmentation<std::uint8_t> seg(w, h);
    sr::Image<std::uint32_t> labels(w, h);
    sr::Image<float> arrival(w, h);
    seg.compute(guide, 5.0f, seeds, labels, &arrival);

    int nearest = 0, interior = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t l = labels(x, y);
            if (onFrame(x, y, w, h)) {
                ASSERT_EQ(l, kNoLabel);
                ASSERT_EQ(arrival(x, y), kInf);
                continue;
            }
            ++interior;
            // Fails for kNoLabel too, and must precede the use of l as an index into seeds.
            ASSERT_LT(l, seeds.size()) << "every interior pixel is labelled";
            double best = 1e9;
            for (const auto& s : seeds) best = std::min(best, (s - Eigen::Vector2i(x, y)).cast<double>().norm());
            const double mine = (seeds[l] - Eigen::Vector2i(x, y)).cast<double>().norm();
            // Exact comparison works here: both distances are square roots of integer sums
            // computed the same way, so equal distances give equal doubles. A pixel on a tie
            // counts as nearest with either seed.
            if (mine == best) {
                ++nearest;
            } else {
                EXPECT_LT(mine - best, 1.0) << "a tie between two seeds at (" << x << ", " << y << ")";
            }
            // Arrival values: step cost times the fast-marching distance to the seed.
            EXPECT_NEAR(arrival(x, y) / 5.0f, best, 0.02 * best + 1.5);
        }
    // The interior has 116 · 86 = 9976 pixels, so at most 99 of them may belong to a seed that is
    // not the nearest, and those by less than one pixel each.
    EXPECT_GE(nearest, 0.99 * interior) << nearest << " of " << interior;
}

// Two flat halves, 100 grey levels apart at x = 33: the step costs more than any in-region path.
TEST(FastMarchingSegmentation, NoLabelCrossesAStepEdge) {
    const int w = 70, h = 42, edge = 33;
    sr::Image<std::uint8_t> guide(w, h);
    // The edge cuts through a cell column on purpose. Pixel x = 33 is 2 pixels from the seed
    // column at 31 and 5 from the one at 38, yet it must go to 38, which lies on its own side.
    // Following the nearest seed would fail.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) guide(x, y) = x < edge ? 50 : 150;
    const Pixels seeds = cellSeeds(w, h, 7);
    sr::FastMarchingSegmentation<std::uint8_t> seg(w, h);
    sr::Image<std::uint32_t> labels(w, h);
    seg.compute(guide, 5.0f, seeds, labels, nullptr);
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            const std::uint32_t l = labels(x, y);
            ASSERT_LT(l, seeds.size());
            EXPECT_EQ(seeds[l].x() < edge, x < edge) << "(" << x << ", " << y << ") took seed " << l;
        }
}

// The same separation for a float guide, with a slanted edge and noise. The noise has a deviation
// of 2 mm, so the 1 m step stands out by 500 deviations.
TEST(FastMarchingSegmentation, FloatDepthStepSplitsRegions) {
    const int w = 91, h = 63;
    sr::Image<float> depth(w, h);
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    // A slanted edge: 1 m step between 1.2 m and 2.2 m.
    auto far_side = [](int x, int y) { return 2 * x + y > 100; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) depth(x, y) = (far_side(x, y) ? 2.2f : 1.2f) + noise(rng);
    const Pixels seeds = cellSeeds(w, h, 7);
    sr::FastMarchingSegmentation<float> seg(w, h);
    sr::Image<std::uint32_t> labels(w, h);
    // The step cost is on the scale of the guide's values: 5 for grey levels above, 1e-4 for
    // depths in metres, a twentieth of the noise deviation.
    seg.compute(depth, 1e-4f, seeds, labels, nullptr);
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            const std::uint32_t l = labels(x, y);
            ASSERT_LT(l, seeds.size());
            // Compares sides and not seed indices: which seed of the right side wins may depend on
            // the noise, but a region must not reach over the edge.
            EXPECT_EQ(far_side(seeds[l].x(), seeds[l].y()), far_side(x, y)) << x << " " << y;
        }
}

// Covers input that leaves nothing or little to grow. Unusable seeds are skipped without an error,
// whereas images of the wrong size throw before anything is written.
TEST(FastMarchingSegmentation, SeedsOutsideTheInteriorAndEmptyRuns) {
    const int w = 30, h = 20;
    sr::FastMarchingSegmentation<std::uint8_t> seg(w, h);
    const sr::Image<const std::uint8_t> guide = sr::Image<std::uint8_t>::filled(w, h, 9);
    sr::Image<std::uint32_t> labels(w, h);
    sr::Image<float> arrival(w, h);

    // Seeds 0, 2 and 3 lie in the frame or outside: only label 1 appears, with its list index;
    // seed 4 repeats seed 1's pixel.
    seg.compute(guide, 1.0f, {{1, 5}, {10, 10}, {w - 2, 5}, {-4, 100}, {10, 10}}, labels, &arrival);
    // Skipped seeds do not shift the numbering, so the label is 1 and not 0. Of the two seeds on
    // pixel (10, 10) the earlier keeps it; label 4 appears nowhere.
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) ASSERT_EQ(labels(x, y), 1u);

    // The images still hold the previous result. A run without seeds has to overwrite it in the
    // whole buffer, frame included.
    seg.compute(guide, 1.0f, {}, labels, &arrival);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(labels.data[i], kNoLabel);
        ASSERT_EQ(arrival.data[i], kInf);
    }

    // Smaller than 5 × 5: all frame.
    sr::FastMarchingSegmentation<std::uint8_t> tiny(4, 4);
    sr::Image<std::uint32_t> tinyLabels(4, 4);
    sr::Image<float> tinyArrival(4, 4);
    tiny.compute(sr::Image<std::uint8_t>::filled(4, 4, 1), 1.0f, {{2, 2}, {1, 1}}, tinyLabels, &tinyArrival);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(tinyLabels.data[i], kNoLabel);
        EXPECT_EQ(tinyArrival.data[i], kInf);
    }

    // Bad sizes: guide, labels or the arrival image; nothing written.
    sr::Image<std::uint32_t> fresh = sr::Image<std::uint32_t>::filled(w, h, 5u);
    sr::Image<float> smallArrival(w - 1, h);
    EXPECT_THROW(seg.compute(sr::Image<std::uint8_t>::filled(w, h + 1, 1), 1.0f, {{9, 9}}, fresh, nullptr),
                 std::runtime_error);
    EXPECT_THROW(seg.compute(guide, 1.0f, {{9, 9}}, sr::Image<std::uint32_t>(w + 1, h), nullptr), std::runtime_error);
    try {
        // Guide and labels are valid here and only the optional arrival image is too narrow. Its
        // size has to be checked before the labels are cleared, or the sentinel would be lost.
        seg.compute(guide, 1.0f, {{9, 9}}, fresh, &smallArrival);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sr::FastMarching: bad input images size");
    }
    EXPECT_TRUE(std::all_of(fresh.data.get(), fresh.data.get() + w * h, [](std::uint32_t v) { return v == 5u; }));
}

// Label ties on a uniform guide go to the first neighbour in the order right, left, down, up:
// a pixel exactly between two seeds on a row takes the seed on its right.
TEST(FastMarchingSegmentation, TiesGoToTheRightNeighbourFirst) {
    // The seeds at x = 6 and x = 14 are both 4 pixels from x = 10. Pixels 9 and 11 are 3 pixels
    // from one seed and 5 from the other, which leaves 10 as the only tie on the row between them.
    const int w = 21, h = 9;
    sr::FastMarchingSegmentation<std::uint8_t> seg(w, h);
    sr::Image<std::uint32_t> labels(w, h);
    seg.compute(sr::Image<std::uint8_t>::filled(w, h, 3), 1.0f, {{6, 4}, {14, 4}}, labels, nullptr);
    EXPECT_EQ(labels(9, 4), 0u);
    EXPECT_EQ(labels(11, 4), 1u);
    EXPECT_EQ(labels(10, 4), 1u) << "equidistant: the label of its right neighbour";
}

std::vector<cv::Mat> eurocFrames() {
    const std::filesystem::path folder = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0/cam0/data";
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".png") files.push_back(e.path());
    // Directory iteration has no specified order; sorting makes each run choose the same frames.
    std::sort(files.begin(), files.end());
    std::vector<cv::Mat> frames;
    // Spreads up to three frames over the list: ten files give stride 3 and indices 0, 3 and 6.
    // The stride is at least 1, because with two files 2 / 3 is 0 and the loop would stay on the
    // first one.
    for (std::size_t i = 0; i < files.size() && frames.size() < 3; i += std::max<std::size_t>(1, files.size() / 3)) {
        cv::Mat m = cv::imread(files[i].string(), cv::IMREAD_GRAYSCALE);
        if (!m.empty()) frames.push_back(m);
    }
    return frames;
}

// The multiview pipeline's use: 7-pixel cell seeds on a grey keyframe, step cost 5.
TEST(FastMarchingSegmentation, EurocCellsFollowImageEdges) {
    const std::vector<cv::Mat> frames = eurocFrames();
    if (frames.size() < 3) GTEST_SKIP() << "EuRoC excerpt not found under " << WQ_SHARED_DATA_DIR;
    for (const cv::Mat& frame : frames) {
        const int w = frame.cols, h = frame.rows;
        sr::Image<std::uint8_t> guide(w, h);
        // Copied row by row, since the rows of a cv::Mat may be padded while the guide's are
        // packed.
        for (int y = 0; y < h; ++y) std::copy(frame.ptr<std::uint8_t>(y), frame.ptr<std::uint8_t>(y) + w, guide.row(y));
        const Pixels seeds = cellSeeds(w, h, 7);
        sr::FastMarchingSegmentation<std::uint8_t> seg(w, h);
        sr::Image<std::uint32_t> labels(w, h);
        seg.compute(guide, 5.0f, seeds, labels, nullptr);

        // Holds for real image content as well: a seed keeps its own pixel, however strong the
        // edges around it are.
        for (std::size_t i = 0; i < seeds.size(); ++i)
            ASSERT_EQ(labels(seeds[i].x(), seeds[i].y()), i) << "cell centre " << i;

        // One 4-connected component per label.
        std::vector<int> components(seeds.size(), 0);
        std::vector<std::uint8_t> seen(std::size_t(w) * h, 0);
        std::vector<Eigen::Vector2i> stack;
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                if (seen[std::size_t(y) * w + x]) continue;
                const std::uint32_t l = labels(x, y);
                ASSERT_LT(l, seeds.size());
                ++components[l];
                stack.assign(1, Eigen::Vector2i(x, y));
                seen[std::size_t(y) * w + x] = 1;
                while (!stack.empty()) {
                    const Eigen::Vector2i p = stack.back();
                    stack.pop_back();
                    for (const Eigen::Vector2i& d : {Eigen::Vector2i(1, 0), Eigen::Vector2i(-1, 0),
                                                    Eigen::Vector2i(0, 1), Eigen::Vector2i(0, -1)}) {
                        const Eigen::Vector2i q = p + d;
                        if (onFrame(q.x(), q.y(), w, h) || seen[std::size_t(q.y()) * w + q.x()] ||
                            labels(q.x(), q.y()) != l)
                            continue;
                        // Marked when pushed and not when popped, so a pixel with several
                        // neighbours in the region enters the stack only once.
                        seen[std::size_t(q.y()) * w + q.x()] = 1;
                        stack.push_back(q);
                    }
                }
            }
        int split = 0;
        // Counts labels in several pieces and would also count a label with none.
        for (const int c : components) split += c != 1;
        EXPECT_EQ(split, 0) << "regions in more than one piece";

        // Region borders against the strong Canny edges of the same image (the grid's borders
        // alone meet them at the rate of any pixel).
        cv::Mat edges;
        cv::Canny(frame, edges, 150, 300);
        long borders = 0, bordersOnEdges = 0, pixels = 0, edgePixels = 0;
        // Stops one pixel short of the interior's end, because the right and lower neighbours are
        // read. Going further would compare with the frame's kNoLabel and count the frame as a
        // region border.
        for (int y = 2; y < h - 3; ++y)
            for (int x = 2; x < w - 3; ++x) {
                const bool edge = edges.at<std::uint8_t>(y, x) != 0;
                ++pixels;
                edgePixels += edge;
                if (labels(x, y) != labels(x + 1, y) || labels(x, y) != labels(x, y + 1)) {
                    ++borders;
                    bordersOnEdges += edge;
                }
            }
        // The share of border pixels that lie on an edge, set against the share of edges among all
        // pixels looked at. If 5 % of the pixels are edges, at least 10 % of the border pixels
        // must be.
        const double borderRate = double(bordersOnEdges) / double(borders);
        const double randomRate = double(edgePixels) / double(pixels);
        EXPECT_GE(borderRate, 2.0 * randomRate) << "borders on edges " << borderRate << ", any pixel " << randomRate;
        // The key is the same for each frame, so the report keeps the ratio of the last one.
        RecordProperty("edge_rate_ratio", std::to_string(borderRate / randomRate));
    }
}

}  // namespace
