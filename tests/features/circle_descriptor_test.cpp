// Circle descriptors: values against a direct reading of the radius-3 circle, the per-stride
// offsets, the clamped border, the score, the similarity and the conversions.
#include "slam/features/circle_descriptor.h"

#include "features_test_support.h"
#include "slam/features/fast_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

using features_test::to_fq;

// The 16 circle points (dx, dy) in the corner circle's order: read back from its offset table
// with a stride wide enough to separate rows.
std::vector<std::pair<int, int>> circle() {
    int table[25];
    makeOffsets16(table, 1000);
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < 16; ++k) {
        const int dy = int(std::lround(table[k] / 1000.0));
        out.emplace_back(table[k] - dy * 1000, dy);
    }
    return out;
}

// Circle value k read directly, the circle position clamped into the image.
CircleValues direct(const cv::Mat& m, int x, int y) {
    CircleValues v{};
    const auto points = circle();
    for (int k = 0; k < 16; ++k) {
        const int px = std::clamp(x + points[std::size_t(k)].first, 0, m.cols - 1);
        const int py = std::clamp(y + points[std::size_t(k)].second, 0, m.rows - 1);
        v[std::size_t(k)] = std::int16_t(int(m.at<std::uint8_t>(py, px)) - int(m.at<std::uint8_t>(y, x)));
    }
    return v;
}

TEST(CircleDescriptor, ValuesOnImagesOfTwoStridesAndAtTheBorder) {
    // Two widths in turn through the process-wide path: each image is read with its own stride.
    for (const int width : {64, 101, 64}) {
        const cv::Mat m = features_test::noise_image(width, 40, unsigned(width));
        const fqMat image = to_fq(m);
        const BuildCircleDescriptor build(width);
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{3, 3}, {20, 17}, {width - 4, 36}, {0, 0},
                                                                   {1, 20}, {width - 1, 39}, {30, 38}}) {
            SCOPED_TRACE(::testing::Message() << width << " (" << x << ", " << y << ")");
            const CircleValues expected = direct(m, x, y);
            EXPECT_EQ(w::DescriptorCircle(image, x, y).circle, expected);
            const CircleDescriptor d = build(image, x, y);
            EXPECT_EQ(d.circle, expected);
            const bool interior = x >= 3 && y >= 3 && x < width - 3 && y < 40 - 3;
            int offsets[25];
            makeOffsets16(offsets, width);
            const int score = interior ? feature_score(m.ptr<std::uint8_t>(y) + x, offsets, 0) : -1;
            EXPECT_EQ(d.score, score);
            EXPECT_EQ(build(image, x, y, 77).score, 77);
            EXPECT_EQ(build(image, x, y, 77).circle, expected);
        }
        // A builder made for another stride still reads this image through its own rows.
        const BuildCircleDescriptor other(width + 13);
        EXPECT_EQ(other(image, 20, 17).circle, direct(m, 20, 17));
        EXPECT_EQ(other(image, 20, 17).score, build(image, 20, 17).score);

        // Outside the image: zero values.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, 5}, {5, -1}, {width, 5}, {5, 40},
                                                                   {std::numeric_limits<int>::min(), 0}}) {
            EXPECT_EQ(w::DescriptorCircle(image, x, y).circle, CircleValues{});
            EXPECT_EQ(build(image, x, y).circle, CircleValues{});
            EXPECT_EQ(build(image, x, y).score, -1);
        }
    }
    // A flat region has zero values everywhere, the border included.
    const fqMat flat = to_fq(cv::Mat(30, 30, CV_8UC1, cv::Scalar(90)));
    for (const int p : {0, 2, 15, 29}) EXPECT_EQ(w::DescriptorCircle(flat, p, p).circle, CircleValues{});
    // No pixels at all.
    EXPECT_EQ(BuildCircleDescriptor(30)(fqMat(), 10, 10).circle, CircleValues{});
}

TEST(CircleDescriptor, SimilarityEqualityAndRecords) {
    CircleValues a{}, b{}, c{};
    for (int k = 0; k < 16; ++k) {
        a[std::size_t(k)] = std::int16_t(k * 10 - 80);
        b[std::size_t(k)] = std::int16_t(a[std::size_t(k)] + (k % 2 ? 255 : -255));
        c[std::size_t(k)] = std::int16_t(k % 2 ? 255 : -255);
    }
    const CircleValues d = [&] {
        CircleValues v{};
        for (int k = 0; k < 16; ++k) v[std::size_t(k)] = std::int16_t(-c[std::size_t(k)]);
        return v;
    }();
    struct Case {
        CircleValues x, y;
        float similarity;
    };
    const Case cases[] = {{a, a, 1.0f}, {a, b, 0.0f}, {c, d, -1.0f}};
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(CircleDescriptor(k.x, 0).compare(CircleDescriptor(k.y, 5)), k.similarity);
        w::DescriptorCircle dx, dy;
        dx.circle = k.x;
        dy.circle = k.y;
        dy.values[0] = 123.0f;  // the inherited values take no part
        EXPECT_FLOAT_EQ(dx.compare(dy), k.similarity);
    }
    EXPECT_EQ(CircleDescriptor(a, 3), CircleDescriptor(a, 3));
    EXPECT_NE(CircleDescriptor(a, 3), CircleDescriptor(a, 4));
    EXPECT_NE(CircleDescriptor(a, 3), CircleDescriptor(b, 3));

    std::ostringstream text;
    text << CircleDescriptor(a, 42);
    EXPECT_EQ(text.str().substr(0, 4), "-80\n");
    EXPECT_NE(text.str().find("70 : 42"), std::string::npos) << text.str();

    // The float form truncates towards zero and saturates; not a number gives 0.
    std::array<float, 16> f{};
    f[0] = 1.9f;
    f[1] = -1.9f;
    f[2] = 1e9f;
    f[3] = -1e9f;
    f[4] = std::numeric_limits<float>::quiet_NaN();
    f[5] = std::numeric_limits<float>::infinity();
    const w::DescriptorCircle fc(f);
    const std::int16_t expected[6] = {1, -1, 32767, -32768, 0, 32767};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(fc.circle[std::size_t(k)], expected[k]) << k;
    EXPECT_FALSE(fc.is_binary);

    // The image form sets a zero norm to 1 and leaves the values alone.
    const fqMat image = to_fq(features_test::noise_image(40, 40, 3));
    const w::DescriptorCircle ic(image, 20, 20);
    EXPECT_EQ(ic.norm, 1.0f);
    EXPECT_EQ(ic.values, (std::array<float, 16>{}));
}

TEST(CircleDescriptor, BulkLoadTruncatesAndSurvivesBadPoints) {
    const cv::Mat m = features_test::noise_image(50, 30, 8);
    const fqMat image = to_fq(m);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const w::DescriptorFACD::Points points = {{1.0f, 1.0f}, {10.9f, 12.7f}, {-0.5f, 3.9f}, {nan, 4.0f},
                                              {1e30f, 5.0f}, {49.99f, 29.99f}};
    w::DescriptorCircle::List out(1);
    w::DescriptorCircle::bulk_load(image, points, 1, out);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[1].circle, direct(m, 10, 12));
    EXPECT_EQ(out[2].circle, direct(m, 0, 3));
    EXPECT_EQ(out[3].circle, CircleValues{});
    EXPECT_EQ(out[4].circle, CircleValues{});
    EXPECT_EQ(out[5].circle, direct(m, 49, 29));
}

}  // namespace
