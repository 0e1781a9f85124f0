// The separable smoothing, binning and halving of raw buffers, against their formulas and
// against cv::GaussianBlur and cv::resize.
#include "features_test_support.h"

#include "slam/features/gaussian_blur.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using namespace features_test;

// Checks the 3x3 smoothing against a plain reimplementation and OpenCV, and its fixed-size form
// against the general one, then does the same for 2x2 binning and the halving built on it.
// Comparisons with the project's own formulas demand equality in each pixel, while those with
// OpenCV allow for its different rounding. Refused sizes must throw and leave a prefilled
// destination unchanged.
cv::Mat smooth(const cv::Mat& src) {
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(0));
    fq::gaussianBlur3x3(src.data, dst.data, src.cols, src.rows);
    return dst;
}

template <int W, int H>
void expect_fixed_equals_general() {
    const cv::Mat src = noise_image(W, H, W);
    cv::Mat general(H, W, CV_8UC1), fixed(H, W, CV_8UC1);
    // Three routes to one result: the general template, the template with compile-time sizes, and
    // the call that takes the size at run time. The != mask is nonzero where pixels differ, so a
    // count of 0 means equality.
    fq::gaussianBlur3x3_<0>(src.data, general.data, W, H);
    fq::gaussianBlur3x3<W, H>(src.data, fixed.data);
    EXPECT_EQ(cv::countNonZero(general != fixed), 0) << W << "x" << H;
    EXPECT_EQ(cv::countNonZero(smooth(src) != fixed), 0) << W << "x" << H;
}

TEST(GaussianBlur3x3, FixedSizesEqualTheGeneralForm) {
    expect_fixed_equals_general<640, 400>();
    expect_fixed_equals_general<320, 200>();
    expect_fixed_equals_general<160, 100>();
    expect_fixed_equals_general<80, 50>();
    expect_fixed_equals_general<40, 25>();
}

// The separable filter written out: [1 2 1] / 4 across, truncated, then down, truncated; a border
// pixel averages with its one inner neighbour.
cv::Mat written_out(const cv::Mat& s) {
    const int w = s.cols, h = s.rows;
    cv::Mat across(h, w, CV_32S), out(h, w, CV_8UC1);
    auto at = [&](int y, int x) { return int(s.at<std::uint8_t>(y, x)); };
    // Needs w and h of at least 2, since the first and last pixels read one inner neighbour.
    // Pixels 1, 2, 4 give (1 + 4 + 4) >> 2 = 2 in the middle.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            across.at<int>(y, x) = x == 0       ? (at(y, 0) + at(y, 1)) >> 1
                                   : x == w - 1 ? (at(y, w - 2) + at(y, w - 1)) >> 1
                                                : (at(y, x - 1) + 2 * at(y, x) + at(y, x + 1)) >> 2;
    // Works on the already truncated row results, so the order of the passes matters: swapping
    // them can change the last digit.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto a = [&](int r) { return across.at<int>(r, x); };
            out.at<std::uint8_t>(y, x) = std::uint8_t(y == 0       ? (a(0) + a(1)) >> 1
                                                      : y == h - 1 ? (a(h - 2) + a(h - 1)) >> 1
                                                                   : (a(y - 1) + 2 * a(y) + a(y + 1)) >> 2);
        }
    return out;
}

TEST(GaussianBlur3x3, EqualsTheWrittenOutFilter) {
    // Consecutive widths from 2 to 40 leave every possible remainder for a loop that handles up to
    // 32 pixels at a time, so leftover columns are covered.
    for (int h = 2; h <= 21; h += 3)
        for (int w = 2; w <= 40; ++w) {
            const cv::Mat src = noise_image(w, h, unsigned(w * 100 + h));
            EXPECT_EQ(cv::countNonZero(smooth(src) != written_out(src)), 0) << w << "x" << h;
        }
    const cv::Mat big = noise_image(640, 400, 1);
    EXPECT_EQ(cv::countNonZero(smooth(big) != written_out(big)), 0);
}

TEST(GaussianBlur3x3, TwoByTwo) {
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        cv::Mat m(2, 2, CV_8UC1);
        for (int j = 0; j < 4; ++j) m.data[j] = std::uint8_t(rng());
        const int p00 = m.data[0], p01 = m.data[1], p10 = m.data[2], p11 = m.data[3];
        // Every pixel is a border in both directions, so all four outputs are the same. For 1, 2
        // over 4, 4 the rows give 1 and 4, and 5 >> 1 = 2, although the exact mean is 2.75.
        const int expected = (((p00 + p01) >> 1) + ((p10 + p11) >> 1)) >> 1;
        EXPECT_EQ(cv::countNonZero(smooth(m) != expected), 0);
    }
}

TEST(GaussianBlur3x3, CloseToOpenCvEverywhere) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {640, 400}, {2, 2}, {2, 9}, {9, 2}, {3, 3}, {101, 37}, {752, 480}}) {
        for (const cv::Mat& src : {noise_image(w, h, unsigned(w + h)), texture_image(w, h, 2)}) {
            cv::Mat ref;
            // Size 3 with sigma 0 selects the [1 2 1] / 4 kernel. Mirroring without repeating the
            // edge pixel makes a border (2a + 2b) / 4, the same average of two as here.
            cv::GaussianBlur(src, ref, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
            cv::Mat diff;
            cv::absdiff(smooth(src), ref, diff);
            double worst = 0;
            cv::minMaxLoc(diff, nullptr, &worst);
            // Each of the two truncations loses at most 0.75 and OpenCV's rounding adds at most
            // 0.5, which sums to 2.
            EXPECT_LE(worst, 2.0) << w << "x" << h;
        }
    }
}

TEST(GaussianBlur3x3, RefusesImagesBelowTwoByTwo) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 9}, {9, 1}, {1, 1}, {0, 5}, {-2, 4}}) {
        std::vector<std::uint8_t> src(64, 9), dst(64, 3);
        EXPECT_THROW(fq::gaussianBlur3x3(src.data(), dst.data(), w, h), std::invalid_argument);
        EXPECT_THROW(fq::gaussianBlur3x3_<0>(src.data(), dst.data(), w, h), std::invalid_argument);
        // Still all 3: the size must be refused before anything is written.
        EXPECT_EQ(dst, std::vector<std::uint8_t>(64, 3));
    }
}

TEST(Binning2x2, AveragesAndDropsTheOddEdge) {
    // 5 x 3: a 2 x 1 result from the top-left 4 x 2 pixels.
    const std::uint8_t src[15] = {1, 2, 3, 4, 200, 5, 6, 7, 9, 200, 200, 200, 200, 200, 200};
    // The third byte is a guard: 77 must survive, as the result has only two pixels.
    std::uint8_t dst[3] = {0, 0, 77};
    fq::binning2x2(src, dst, 5, 3);
    // 14 >> 2 = 3, truncated from 3.5. A 200 from the dropped column or row would raise the value
    // far above this.
    EXPECT_EQ(dst[0], (1 + 2 + 5 + 6) >> 2);
    EXPECT_EQ(dst[1], (3 + 4 + 7 + 9) >> 2);
    EXPECT_EQ(dst[2], 77);

    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 400}, {10, 6}, {2, 2}}) {
        const cv::Mat m = noise_image(w, h, 5);
        cv::Mat out(h / 2, w / 2, CV_8UC1), ref;
        fq::binning2x2(m.data, out.data, w, h);
        // At exactly half size INTER_AREA averages the same 2x2 blocks but rounds to nearest, so
        // 3.5 becomes 4 there and 3 here; hence the tolerance of 1.
        cv::resize(m, ref, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
        cv::Mat diff;
        cv::absdiff(out, ref, diff);
        double worst = 0;
        cv::minMaxLoc(diff, nullptr, &worst);
        EXPECT_LE(worst, 1.0) << w << "x" << h;
    }
}

TEST(ScaleDown, HalvesOrThrows) {
    const cv::Mat m = noise_image(640, 400, 8);
    cv::Mat out(200, 320, CV_8UC1), ref(200, 320, CV_8UC1);
    fq::scaleDown(m.data, out.data, 640, 400, 320, 200);
    fq::binning2x2(m.data, ref.data, 640, 400);
    EXPECT_EQ(cv::countNonZero(out != ref), 0);

    struct Case {
        int new_w, new_h;
        const char* message;
    };
    // The first two sizes divide the source evenly but not by 2 in both directions; 300 does not
    // divide 640, and 0 divides nothing. The two groups expect different messages.
    const Case cases[] = {{320, 100, "scaleDown() not implemented for binning != 2"},
                          {640, 400, "scaleDown() not implemented for binning != 2"},
                          {300, 200, "OpenCV needed to use scaleDown() with a factor != 2"},
                          {320, 0, "OpenCV needed to use scaleDown() with a factor != 2"}};
    for (const Case& c : cases) {
        // As large as the source, so even the 640x400 request would fit, and any write shows up as
        // a value other than 4.
        std::vector<std::uint8_t> dst(640 * 400, 4);
        try {
            fq::scaleDown(m.data, dst.data(), 640, 400, c.new_w, c.new_h);
            // Records the failure without leaving the test, so the buffer check below still runs.
            ADD_FAILURE() << "no error for " << c.new_w << "x" << c.new_h;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(dst, std::vector<std::uint8_t>(640 * 400, 4));
    }
}

}  // namespace
