// 13 x 13 descriptors: values against the zero-padded 15 x 15 patch times the upright base,
// computed here with OpenCV ROIs and Eigen in double; batches against single descriptors; the
// patch border, the validity test and the refusals.
#include "slam/features/descriptor16f.h"

#include "features_test_support.h"
#include "slam/features/ufacd.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <limits>
#include <stdexcept>

namespace {

using features_test::to_fq;

// The 13 x 13 patch at (x, y) through an OpenCV ROI of the image padded by 6 zero pixels,
// embedded in a 15 x 15 patch with a zero ring, projected on base in double precision.
Eigen::Matrix<double, 16, 1> reference_values(const cv::Mat& m, int x, int y, const Eigen::MatrixXf& base) {
    // The padding shifts image pixel (x, y) to (x + 6, y + 6), so a 13-wide rectangle starting at
    // (x, y) is centred on that pixel. It stays inside the padded image for every pixel of the
    // original.
    cv::Mat padded;
    cv::copyMakeBorder(m, padded, 6, 6, 6, 6, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat roi = padded(cv::Rect(x, y, 13, 13));
    // The 15 x 15 patch is flattened row by row. The + 1 offsets leave the outer ring at zero: the
    // first pixel goes to index 16 and the last to 208.
    Eigen::Matrix<double, 225, 1> patch = Eigen::Matrix<double, 225, 1>::Zero();
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) patch((r + 1) * 15 + c + 1) = roi.at<std::uint8_t>(r, c);
    return base.cast<double>().transpose() * patch;
}

void expect_values(const fq::Descriptor16f& d, const Eigen::Matrix<double, 16, 1>& expected) {
    // The tolerance grows with the size of the vector, because the reference is in double and the
    // descriptor in float. The floor of 1 keeps it from vanishing for a near-zero patch.
    const double scale = std::max(1.0, expected.norm());
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(d.values[std::size_t(i)], expected(i), 1e-4 * scale) << i;
    EXPECT_NEAR(d.norm, expected.norm(), 1e-4 * scale);
}

// Checks every way of making a descriptor from a pixel against the same reference, under both
// settings of the process-wide flag.
TEST(Descriptor16f, ValuesAgainstPaddedPatchTimesBase) {
    const cv::Mat m = features_test::texture_image(80, 60, 12);
    const fqMat image = to_fq(m);
    const fq::Frame frame(image);
    for (const bool old : {false, true}) {
        w::isOld13x13() = old;
        // Fetched after the flag is set, so the reference uses the base that belongs to the
        // current setting.
        const Eigen::MatrixXf& base = w::UFACD::base(0.0f);
        // At (6, 6) the patch just fits, covering pixels 0 to 12. The points at (3, 3), on the
        // edges and at (75, 55) reach past the 80 x 60 image and need the zero padding.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{40, 30}, {6, 6}, {3, 3}, {0, 59}, {79, 0}, {75, 55}}) {
            SCOPED_TRACE(::testing::Message() << "old " << old << " (" << x << ", " << y << ")");
            const Eigen::Matrix<double, 16, 1> expected = reference_values(m, x, y, base);
            expect_values(fq::Descriptor16f(image, x, y), expected);
            expect_values(fq::extract_descriptor<fq::Descriptor16f>(frame, x, y), expected);
            const fq::DescriptorRaw13x13 raw(image, x, y);
            expect_values(raw, expected);
            EXPECT_EQ(fq::extract_descriptor<fq::DescriptorRaw13x13>(frame, x, y).raw, raw.raw);
        }
    }
    // The flag outlives this test, so it is put back before the remaining checks and any later
    // test.
    w::isOld13x13() = false;
    EXPECT_EQ(fq::extract_descriptor<w::DescriptorFACD>(frame, 30, 20),
              w::DescriptorFACD(image, 30, 20, w::UFACD::base(0.0f)));

    // The patch at (3, 3): three zero rows and columns, the image's top-left pixel at (3, 3).
    const fq::DescriptorRaw13x13 corner(image, 3, 3);
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) {
            const std::uint8_t v = corner.raw[std::size_t(r * 13 + c)];
            if (r < 3 || c < 3)
                EXPECT_EQ(v, 0) << r << " " << c;
            else
                EXPECT_EQ(v, m.at<std::uint8_t>(r - 3, c - 3)) << r << " " << c;
        }
    // Made from the raw bytes, the same values.
    const fq::DescriptorRaw13x13 again(corner.raw);
    EXPECT_EQ(again.values, corner.values);
    // The raw bytes are stored row by row, while Eigen defaults to columns. Without RowMajor the
    // copy would transpose the patch.
    Eigen::Matrix<std::uint8_t, 13, 13, Eigen::RowMajor> rows;
    std::copy(corner.raw.begin(), corner.raw.end(), rows.data());
    EXPECT_EQ(fq::Descriptor16f(rows).values, corner.values);
    // Far outside and at the extremes of int: an all-zero patch.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-7, 10}, {10, 66}, {std::numeric_limits<int>::max(), 0},
                                                               {0, std::numeric_limits<int>::min()}}) {
        // At x = -7 the patch covers columns -13 to -1, and at y = 66 rows 60 to 72, so both just
        // miss the image. At the int extremes, plain int arithmetic on the patch bounds could
        // overflow.
        const fq::DescriptorRaw13x13 out(image, x, y);
        EXPECT_EQ(out.raw, fq::Patch13x13{});
        EXPECT_EQ(out.norm, 0.0f);
    }
}

// Loads the same points in bulk and one at a time and expects matching results, whatever the split
// into batches and singles.
TEST(Descriptor16f, BatchesEqualSingleDescriptors) {
    const cv::Mat m = features_test::texture_image(120, 90, 5);
    const fqMat image = to_fq(m);
    std::mt19937 rng(2);
    // The ranges go a few pixels past the 120 x 90 image, so padded patches occur inside batches
    // too. The fixed seed keeps the points repeatable on a given library.
    std::uniform_int_distribution<int> ux(-3, 122), uy(-3, 92);
    fq::Points2f points;
    for (int i = 0; i < 70; ++i) points.emplace_back(float(ux(rng)), float(uy(rng)));
    points[5] = {40.7f, 33.2f};  // truncated in both forms

    struct Case {
        std::size_t count, first;
    };
    // 33 points: one batch and one single; 32: all single; 70 from 3: two batches, three singles.
    for (const Case c : {Case{33, 0}, Case{32, 0}, Case{70, 3}, Case{0, 0}, Case{10, 12}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " from " << c.first);
        const fq::Points2f some(points.begin(), points.begin() + long(c.count));
        // Starts with two elements to show that bulk_load appends. Result i therefore sits at 2 +
        // i - first.
        fq::Descriptor16f::List out(2);
        fq::Descriptor16f::bulk_load(image, some, c.first, out);
        // Guards the unsigned subtraction: for 10 points from 12 it would wrap instead of giving
        // 0.
        ASSERT_EQ(out.size(), 2 + (c.count > c.first ? c.count - c.first : 0));
        for (std::size_t i = c.first; i < c.count; ++i) {
            const fq::Descriptor16f single(image, int(some[i].x()), int(some[i].y()));
            // Compared with a tolerance, as a batch may round differently from a single
            // projection. The raw bytes below must match exactly.
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(out[2 + i - c.first].values[std::size_t(k)], single.values[std::size_t(k)], 1e-4 * std::max(1.0f, single.norm));
        }
        fq::DescriptorRaw13x13::List raw;
        fq::DescriptorRaw13x13::bulk_load(image, some, c.first, raw);
        ASSERT_EQ(raw.size(), out.size() - 2);
        for (std::size_t i = 0; i < raw.size(); ++i)
            EXPECT_EQ(raw[i].raw, fq::DescriptorRaw13x13(image, int(some[c.first + i].x()), int(some[c.first + i].y())).raw);
    }

    // Non-finite and far points in either form: the all-zero patch.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With 40 points the first 32 form a batch and the last 8 are singles, so indices 1 and 2 test
    // the batch form and 39 the single form.
    fq::Points2f bad(40, Eigen::Vector2f(60.0f, 40.0f));
    bad[1] = {nan, 3.0f};
    bad[2] = {1e30f, -1e30f};
    bad[39] = {3.0f, std::numeric_limits<float>::infinity()};
    fq::Descriptor16f::List out;
    fq::Descriptor16f::bulk_load(image, bad, 0, out);
    ASSERT_EQ(out.size(), 40u);
    for (const std::size_t i : {1u, 2u, 39u}) EXPECT_EQ(out[i].norm, 0.0f) << i;
    // A bad point must not blank its good neighbours in the same batch.
    EXPECT_GT(out[0].norm, 0.0f);
    fq::DescriptorRaw13x13::List raw;
    fq::DescriptorRaw13x13::bulk_load(image, bad, 0, raw);
    for (const std::size_t i : {1u, 2u, 39u}) EXPECT_EQ(raw[i].raw, fq::Patch13x13{}) << i;
}

TEST(Descriptor16f, ValidityConversionsAndRefusal) {
    struct Case {
        double x, y;
        bool valid;
    };
    // The limits are exclusive and 6 pixels from each side: x must be above 6 and below 640 - 6 =
    // 634, y below 480 - 6 = 474. NaN is invalid.
    const Case cases[] = {{6.5, 100, true}, {6, 100, false}, {633.9, 100, true}, {634, 100, false},
                          {100, 6.01, true}, {100, 474, false}, {100, 473.99, true},
                          {std::nan(""), 100, false}};
    for (const Case& c : cases) EXPECT_EQ(fq::Descriptor16f::is_valid({c.x, c.y}, 640, 480), c.valid) << c.x << " " << c.y;

    std::array<std::int16_t, 16> s{};
    s[0] = 3;
    s[1] = -4;
    const fq::Descriptor16f from_shorts(s);
    EXPECT_EQ(from_shorts.values[1], -4.0f);
    // The norm is computed from the converted values: 3 and -4 give 5.
    EXPECT_FLOAT_EQ(from_shorts.norm, 5.0f);
    std::array<float, 16> f{};
    f[15] = 2.0f;
    EXPECT_FLOAT_EQ(fq::Descriptor16f(f).norm, 2.0f);
    Eigen::Matrix<float, 16, 1> v = Eigen::Matrix<float, 16, 1>::Zero();
    v(2) = -6.0f;
    EXPECT_EQ(fq::Descriptor16f(v).values[2], -6.0f);

    // Non-const variables are needed to match the constructor taking int references, which
    // compiles but refuses at run time.
    int a = 1, b = 2;
    try {
        fq::Descriptor16f d(a, b);
        // Reached only if nothing was thrown; without it the test would pass silently.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Descriptor16f::Descriptor16f(int&,int&) not supported");
    }
}

}  // namespace
