/*
 * Checks blob detection in camera images, from labelling bright regions to the centres and areas
 * reported for them. Random, rendered and hand-drawn images go through the labelling or the
 * detector, and the results are compared with OpenCV's connected components, with a plain
 * double-precision sum or with values worked out by hand. In the labelling and detection tests a
 * pixel is foreground from 70 up, which appears as 69 where the comparison is strict and as 70
 * where it is inclusive. The tests share no state, and the random ones use fixed seeds, so a
 * failure repeats.
 */
#include "slam/controller/blob.h"
#include "slam/controller/controller_private.h"
#include "slam/controller/synthetic_images.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>
#include <random>

namespace {

// No row step is passed on, so m must be continuous, as a freshly allocated cv::Mat is. A
// rectangle cut out of a wider matrix would have its rows read from the wrong places.
fqMat imageOf(const cv::Mat& m) {
    fqMat out;
    out.create_by_copy(m.rows, m.cols, 0, m.data);
    return out;
}

// The labelling and OpenCV's 8-connected components hold the same regions (as pixel sets, so a
// one-to-one label map exists) with the same areas, and ours numbers them in stripe-scan order.
void expectSameRegions(const cv::Mat& image, std::uint8_t threshold) {
    // One label per pixel, row after row without padding, which is how the index r * cols + c
    // below reads them.
    std::vector<std::uint32_t> labels(image.total());
    std::uint32_t count = 0;
    ctrl::ctbLabeling(image.cols, image.rows, image.data, threshold, labels.data(), count);
    cv::Mat cvLabels, stats, centroids;
    const int cvCount = cv::connectedComponentsWithStats(image > threshold, cvLabels, stats, centroids, 8, CV_32S);
    // Both counts include the background as label 0, so an image with two regions gives 3. The
    // ASSERT macros leave only this helper; the calling test goes on with its next image.
    ASSERT_EQ(int(count), cvCount);
    std::map<std::uint32_t, int> ours_to_cv;
    std::map<int, std::uint32_t> cv_to_ours;
    std::vector<int> area(count, 0);
    // Labels have to be consecutive from 1 in the order the scan below meets them, so a label seen
    // for the first time must equal this counter.
    std::uint32_t nextSeen = 1;
    // Stripe-scan order of first meeting: stripe by stripe, column by column, upper pixel first.
    for (int r0 = 0; r0 < image.rows; r0 += 2)
        for (int c = 0; c < image.cols; ++c)
            for (int r = r0; r < std::min(r0 + 2, image.rows); ++r) {
                const std::uint32_t ours = labels[std::size_t(r) * image.cols + c];
                const int theirs = cvLabels.at<int>(r, c);
                ASSERT_EQ(ours == 0, theirs == 0);
                if (!ours) continue;
                // Guards the write to area[ours] at the end of the loop body, since area has
                // exactly count entries.
                ASSERT_LT(ours, count);
                if (!ours_to_cv.count(ours)) {
                    ASSERT_EQ(ours, nextSeen) << "region numbered out of scan order";
                    ++nextSeen;
                }
                // emplace keeps an entry that is already there, so the iterator gives the partner
                // recorded at the first meeting. Checking both directions makes the map
                // one-to-one: if our label 2 covered OpenCV's 2 and 3, the first check would fail,
                // and if two of our labels shared one of theirs, the second would.
                auto [it1, new1] = ours_to_cv.emplace(ours, theirs);
                auto [it2, new2] = cv_to_ours.emplace(theirs, ours);
                ASSERT_EQ(it1->second, theirs);
                ASSERT_EQ(it2->second, ours);
                ++area[ours];
            }
    // Background pixels were skipped before reaching the maps, so only real regions are compared
    // here.
    for (const auto& [ours, theirs] : ours_to_cv) EXPECT_EQ(area[ours], stats.at<int>(theirs, cv::CC_STAT_AREA));
}

TEST(CtbLabeling, SameRegionsAsOpenCvOnRandomImages) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 30);
        // Runs from 0.1 to 0.9 in ten steps, repeated every ten images, so both scattered specks
        // and nearly full images with holes occur.
        const double density = 0.1 + 0.8 * (i % 10) / 9.0;
        cv::Mat image(h, w, CV_8U);
        std::bernoulli_distribution on(density);
        // Bright pixels get 70 to 255 and dark ones 0 to 69, so threshold 69 separates them
        // exactly and values right at the limit turn up on both sides.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) image.at<std::uint8_t>(r, c) = on(rng) ? std::uint8_t(70 + rng() % 186) : std::uint8_t(rng() % 70);
        SCOPED_TRACE(::testing::Message() << "image " << i << " " << w << "x" << h);
        expectSameRegions(image, 69);
    }
}

// Mostly dark images, as LED images are, whose widths fall on, below and above the blocks in
// which background is passed over, and odd heights with a one-row last stripe.
TEST(CtbLabeling, SameRegionsAsOpenCvOnSparseImages) {
    std::mt19937 rng(11);
    for (const int w : {31, 32, 33, 64, 65, 97, 647})
        for (const int h : {1, 2, 7, 40})
            for (const double density : {0.0, 0.002, 0.02, 0.1}) {
                cv::Mat image(h, w, CV_8U);
                std::bernoulli_distribution on(density);
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c)
                        image.at<std::uint8_t>(r, c) =
                            on(rng) ? std::uint8_t(70 + rng() % 186) : std::uint8_t(rng() % 70);
                // A pixel at each end of the last row, where a block test would read past the image.
                image.at<std::uint8_t>(h - 1, 0) = 200;
                // At density 0 these two corners are the only foreground, so the expected count is
                // 3: the background and two single-pixel regions.
                image.at<std::uint8_t>(h - 1, w - 1) = 200;
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " density " << density);
                expectSameRegions(image, 69);
            }
}

TEST(CtbLabeling, SameRegionsAsOpenCvOnRenderedLedImages) {
    const MultiCameras rig = convert_calibration(wq::test::pdm_stereo_calibration());
    const ctrl::LedPatterns patterns = ctrl::buildLedPatterns(0, 0);
    for (double z : {0.25, 0.5, 0.9}) {
        const fq::Transform_<double> pose(wq::test::led_rotation({1, 0.2, 0}, 95), Eigen::Vector3d(0.02, 0.01, z));
        const auto rendered = wq::test::render_controller(rig, patterns.leds[0], 0.0015, pose, {}, 162, 8);
        for (const fqMat& image : rendered.images) {
            // The matrix borrows the pixels without copying or owning them, so image must outlive
            // it. The const_cast is there because cv::Mat takes a non-const pointer; the pixels
            // are only read.
            cv::Mat m(image.rows, image.cols, CV_8U, const_cast<std::uint8_t*>(image.data.get()));
            expectSameRegions(m, 69);
        }
    }
}

TEST(RemSP, MergeReturnsTheSmallestLabelAsRoot) {
    // Six new labels, 1 to 6, start as sets of their own. The merges build {3, 4, 5} and {1, 6},
    // then merge(4, 6) joins the two through members that are not their roots, and the smaller
    // root 1 must win. Merging 2 with itself must change nothing. flatten then returns 3 for two
    // sets, in line with a count that includes label 0.
    ctrl::RemSP sets(8);
    for (int i = 0; i < 6; ++i) sets.newLabel();
    EXPECT_EQ(sets.merge(5, 3), 3u);
    EXPECT_EQ(sets.merge(4, 5), 3u);
    EXPECT_EQ(sets.merge(6, 1), 1u);
    EXPECT_EQ(sets.merge(4, 6), 1u);
    EXPECT_EQ(sets.merge(2, 2), 2u);
    EXPECT_EQ(sets.flatten(), 3u);  // {1, 3, 4, 5, 6} and {2}
    for (std::uint32_t l : {1u, 3u, 4u, 5u, 6u}) EXPECT_EQ(sets.parent(l), 1u);
    EXPECT_EQ(sets.parent(2), 2u);
}

// The weighted centroid of a region, in double: weight (I − threshold + 1)².
Eigen::Vector2d weightedCentre(const cv::Mat& image, const cv::Mat& labels, int label, int threshold) {
    // A pixel exactly at the threshold still weighs 1, so W is positive for any label present in
    // the image; a label that is absent would give 0/0. With threshold 70, a value of 150 weighs
    // 81² and 200 weighs 131².
    double W = 0, x = 0, y = 0;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (labels.at<int>(r, c) == label) {
                const double e = image.at<std::uint8_t>(r, c) - threshold + 1;
                W += e * e;
                x += e * e * c;
                y += e * e * r;
            }
    return {x / W, y / W};
}

TEST(DetectBlobs, CentresAreTheWeightedCentroids) {
    const MultiCameras rig = convert_calibration(wq::test::pdm_stereo_calibration());
    const ctrl::LedPatterns patterns = ctrl::buildLedPatterns(1, 0);
    const fq::Transform_<double> pose(wq::test::led_rotation({1, 0, 0}, -90), Eigen::Vector3d(0.0, 0.0, 0.3));
    const auto rendered = wq::test::render_controller(rig, patterns.leds[0], 0.0025, pose, {}, 200, 40, 3);
    ASSERT_GE(rendered.leds.size(), 6u);
    const ctrl::BlobParams params;
    int checked = 0;
    for (const fqMat& image : rendered.images) {
        std::vector<ctrl::Blob> blobs;
        ctrl::detectBlobs(params, image, 3, blobs);
        cv::Mat m(image.rows, image.cols, CV_8U, const_cast<std::uint8_t*>(image.data.get()));
        cv::Mat labels, stats, centroids;
        cv::connectedComponentsWithStats(m >= 70, labels, stats, centroids, 8, CV_32S);
        for (const ctrl::Blob& blob : blobs) {
            // Finds OpenCV's region through the pixel nearest to the blob's centre. This relies on
            // compact spots, whose centroid falls on the region itself; for a ring it could hit
            // the background, which the next assertion reports.
            const int label = labels.at<int>(int(std::lround(blob.center.y())), int(std::lround(blob.center.x())));
            ASSERT_GT(label, 0);
            EXPECT_EQ(blob.area, stats.at<int>(label, cv::CC_STAT_AREA));
            // The squared radius is that of a disc with the same area, so 314 pixels give just
            // under 100.
            EXPECT_DOUBLE_EQ(blob.squaredRadius, blob.area / M_PI);
            const Eigen::Vector2d c = weightedCentre(m, labels, label, 70);
            EXPECT_NEAR(blob.center.x(), c.x(), 1e-4);
            EXPECT_NEAR(blob.center.y(), c.y(), 1e-4);
            ++checked;
        }
    }
    // Without this, a detector that found nothing would pass, because the comparisons sit inside
    // the loop over its results.
    EXPECT_GE(checked, 6);
}

// One small image per case: pixels (column, row, value) on a zero background.
struct BlobCase {
    const char* name;
    int width, height;
    std::vector<std::array<int, 3>> pixels;
    // Passed to detectBlobs for this case; the remaining limits are the BlobParams defaults.
    int minArea;
    std::size_t blobs;
    Eigen::Vector2d centre;  // of the first blob, when there is one
};

TEST(DetectBlobs, AcceptanceTable) {
    std::vector<std::array<int, 3>> row4, column4, plus, square, bigSquare, diagonal, uneven;
    for (int c = 0; c < 4; ++c) row4.push_back({2 + c, 3, 200});
    for (int r = 0; r < 4; ++r) column4.push_back({3, 1 + r, 200});
    plus = {{3, 2, 150}, {2, 3, 150}, {3, 3, 150}, {4, 3, 150}, {3, 4, 150}};
    square = {{2, 2, 150}, {3, 2, 150}, {2, 3, 150}, {3, 3, 150}};
    diagonal = {{1, 1, 200}, {2, 2, 200}, {3, 3, 200}, {1, 2, 200}};
    uneven = {{2, 2, 150}, {3, 2, 200}, {2, 3, 150}, {3, 3, 200}};
    // The cases hold one rule at a time against the others. A peak of 130 passes where 129 fails,
    // and the row and the column of 4 are dropped although their area and peak suffice. In the
    // uneven square the columns weigh 81² = 6561 and 131² = 17161, so x = 2 + 17161/23722 ≈ 2.723,
    // while y stays at 2.5 because both rows are alike.
    const std::vector<BlobCase> cases = {
        {"single pixel, min area 1", 8, 8, {{4, 5, 130}}, 1, 1, {4, 5}},
        {"single pixel, min area 2", 8, 8, {{4, 5, 130}}, 2, 0, {}},
        {"single pixel below the peak", 8, 8, {{4, 5, 129}}, 1, 0, {}},
        {"one row of 4", 8, 8, row4, 3, 0, {}},
        {"one column of 4", 8, 8, column4, 3, 0, {}},
        {"2x2 square at peak 150", 8, 8, square, 3, 1, {2.5, 2.5}},
        {"plus of 5 at peak 150", 8, 8, plus, 3, 0, {}},
        {"touching diagonally", 8, 8, diagonal, 3, 1, {}},
        {"brighter column pulls the centre", 8, 8, uneven, 3, 1, {2.0 + 131.0 * 131 / (131.0 * 131 + 81 * 81), 2.5}},
        {"below the threshold", 8, 8, {{4, 4, 69}, {4, 5, 69}, {5, 5, 69}}, 1, 0, {}},
    };
    const ctrl::BlobParams params;
    for (const BlobCase& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat m = cv::Mat::zeros(c.height, c.width, CV_8U);
        // The table stores column before row, whereas at() takes the row first.
        for (const auto& p : c.pixels) m.at<std::uint8_t>(p[1], p[0]) = std::uint8_t(p[2]);
        std::vector<ctrl::Blob> blobs;
        ctrl::detectBlobs(params, imageOf(m), c.minArea, blobs);
        ASSERT_EQ(blobs.size(), c.blobs);
        if (c.blobs && c.centre != Eigen::Vector2d::Zero()) {
            EXPECT_NEAR(blobs[0].center.x(), c.centre.x(), 1e-5);
            EXPECT_NEAR(blobs[0].center.y(), c.centre.y(), 1e-5);
        }
    }
    // Two regions come out in scan order: first met at (0, 1) before (5, 0).
    cv::Mat m = cv::Mat::zeros(4, 8, CV_8U);
    // A plain row-by-row scan would meet (5, 0) first. The first stripe covers rows 0 and 1
    // together, so column 0 with its pixel in row 1 comes before column 5.
    for (auto [c, r] : std::vector<std::pair<int, int>>{{5, 0}, {6, 0}, {5, 1}, {6, 1}, {0, 1}, {1, 1}, {0, 2}, {1, 2}})
        m.at<std::uint8_t>(r, c) = 180;
    std::vector<ctrl::Blob> blobs(1);  // appended to, not cleared
    ctrl::detectBlobs(params, imageOf(m), 3, blobs);
    ASSERT_EQ(blobs.size(), 3u);
    // Exact comparison works because all pixels have the same value, so the centre is the plain
    // mean, and halves are exact in binary.
    EXPECT_EQ(blobs[1].center, Eigen::Vector2d(0.5, 1.5));
    EXPECT_EQ(blobs[2].center, Eigen::Vector2d(5.5, 0.5));
}

TEST(DetectBlobs, AreaLimitIsInclusive) {
    // 1256 pixels: a 40-wide band of 31 rows plus 16 pixels; one more pixel drops it.
    for (auto [extra, kept] : {std::pair{16, true}, std::pair{17, false}}) {
        cv::Mat m = cv::Mat::zeros(40, 50, CV_8U);
        // The band fills rows 2 to 32 and the extra pixels lie in row 33 directly beneath it, so
        // they form one region of 40 × 31 + 16 = 1256 pixels, or 1257 with 17.
        m(cv::Rect(2, 2, 40, 31)).setTo(200);
        m(cv::Rect(2, 33, extra, 1)).setTo(200);
        std::vector<ctrl::Blob> blobs;
        ctrl::detectBlobs(ctrl::BlobParams{}, imageOf(m), 3, blobs);
        ASSERT_EQ(blobs.size(), kept ? 1u : 0u) << extra;
        if (kept) {
            EXPECT_EQ(blobs[0].area, 1256);
        }
    }
}

TEST(EnhanceBlobImage, LocalContrastWithZeroBorder) {
    cv::Mat m(6, 7, CV_8U, cv::Scalar(40));
    // The peaks are two pixels apart in each direction, so neither is a direct neighbour of the
    // other, and the second sits in the last row and column inside the border.
    m.at<std::uint8_t>(2, 3) = 60;   // one peak of contrast 20: 8 × 20
    m.at<std::uint8_t>(4, 5) = 100;  // 8 × 60 saturates
    fqMat image = imageOf(m);
    // Keeps a second holder of the same pixels, so that the checks below can tell a newly
    // allocated result from one written in place.
    const fqMat before = image;
    ctrl::enhanceBlobImage(image);
    ASSERT_EQ(image.cols, 7);
    ASSERT_EQ(image.rows, 6);
    EXPECT_NE(image.data.get(), before.data.get());
    EXPECT_EQ(before.data.get()[2 * 7 + 3], 60);  // other holders keep the old pixels
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) {
            const int v = image.data.get()[r * 7 + c];
            const int expected = (r == 2 && c == 3) ? 160 : (r == 4 && c == 5) ? 255 : 0;
            EXPECT_EQ(v, expected) << r << "," << c;
        }
    // With fewer than three rows or columns every pixel is on the border, so even the bright
    // corner has to come out 0.
    for (auto [w, h] : {std::pair{2, 5}, std::pair{5, 2}, std::pair{1, 1}}) {
        cv::Mat small(h, w, CV_8U, cv::Scalar(200));
        small.at<std::uint8_t>(0, 0) = 250;
        fqMat s = imageOf(small);
        ctrl::enhanceBlobImage(s);
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(s.data.get()[i], 0);
    }
}

TEST(BlobHelpers, BorderTestAndRounding) {
    // Points are (x, y), and one coordinate in the margin is enough. The limits are not symmetric:
    // on the low side the change falls between 5.4 and 5.5, on the high side between 633.9 and 634
    // in x, and 473.9 and 474 in y.
    const std::vector<std::pair<Eigen::Vector2d, bool>> points = {
        {{5.5, 5.5}, false}, {{5.4, 100}, true}, {{634, 100}, true}, {{633.9, 473.9}, false},
        {{100, 474}, true},  {{100, 5.4}, true}};
    for (const auto& [p, outside] : points) EXPECT_EQ(ctrl::isOutsideImage<5>(p, 640, 480), outside) << p.transpose();
    EXPECT_DOUBLE_EQ(ctrl::roundAt(1, 12.345), 12.3);
    EXPECT_DOUBLE_EQ(ctrl::roundAt(3, 0.0005), 0.001);
    // -2.675 has no exact binary form, so the rounding depends on the scaled product; the expected
    // value is therefore computed the same way instead of being written out. The next line shows
    // that halves round away from zero.
    EXPECT_DOUBLE_EQ(ctrl::roundAt(2, -2.675), std::round(-2.675 * 100) / 100);
    EXPECT_DOUBLE_EQ(ctrl::roundAt(0, -2.5), -3.0);
}

}  // namespace
