// Descriptors from images: projection against a patch cut out with OpenCV and projected with
// Eigen, border patches, batch and single forms, bad points, re-detection near a prediction, the
// 90-degree orientation, circle tables per stride and the plain-array descriptor functions.
#include "slam/core/descriptor_facd.h"
#include "slam/features/detection_hooks.h"
#include "slam/features/fast_score.h"
#include "slam/features/pixel_offset.h"
#include "slam/features/ufacd.h"

#include "features_test_support.h"

#include <limits>
#include <stdexcept>

namespace {

using features_test::to_fq;
using Patch = w::DescriptorFACD::Patch;

const w::Base& base0() { return w::UFACD::base(0.0f); }

// Texture kept within 20..148, so an offset of 40 or a gain of 1.5 does not saturate.
cv::Mat soft_texture(int width, int height, unsigned seed) {
    // 255 maps to 147.5 and is stored as 148. An added 40 then reaches at most 188 and a gain of
    // 1.5 at most 222.
    cv::Mat t = features_test::texture_image(width, height, seed);
    cv::Mat out;
    t.convertTo(out, CV_8U, 0.5, 20);
    return out;
}

// The shifted patch written out: the part of the 15 x 15 window inside the image, copied into the
// top-left of a zero patch, projected in double precision.
Eigen::Matrix<double, 16, 1> reference_values(const cv::Mat& image, int x, int y, const w::Base& b) {
    // Clips the window to the image with inclusive bounds. At (3, 3) rows and columns run 0..10,
    // so 11 x 11 pixels move to the patch's top-left and the rest stays zero. At (70, 20) in an
    // image 64 wide only column 63 is left.
    const int r0 = std::max(y - 7, 0), r1 = std::min(image.rows - 1, y + 7);
    const int c0 = std::max(x - 7, 0), c1 = std::min(image.cols - 1, x + 7);
    cv::Mat patch = cv::Mat::zeros(15, 15, CV_8U);
    // A window that misses the image has an end before its start; the copy is skipped and the
    // patch stays zero.
    if (r1 >= r0 && c1 >= c0)
        image(cv::Rect(c0, r0, c1 - c0 + 1, r1 - r0 + 1))
            .copyTo(patch(cv::Rect(0, 0, c1 - c0 + 1, r1 - r0 + 1)));
    Eigen::Matrix<double, 225, 1> v;
    // Flattens row by row, so index 16 is row 1, column 1. The rows of the base must follow the
    // same order.
    for (int i = 0; i < 225; ++i) v(i) = patch.at<std::uint8_t>(i / 15, i % 15);
    return b.cast<double>().transpose() * v;
}

// Error as a share of the reference length. The floor of 1e-9 keeps an all-zero reference from
// dividing by zero.
double relative_error(const w::DescriptorFACD& d, const Eigen::Matrix<double, 16, 1>& ref) {
    Eigen::Matrix<double, 16, 1> got;
    for (int i = 0; i < 16; ++i) got(i) = d.values[std::size_t(i)];
    return (got - ref).norm() / std::max(ref.norm(), 1e-9);
}

TEST(DescriptorPatch, ProjectionMatchesTheShiftedPatch) {
    const cv::Mat image = soft_texture(64, 48, 3);
    const fqMat m = to_fq(image);
    const fqView view{m.data.get(), 64, 48};
    // (7, 7) is the first point whose window fits whole; (3, 3), (0, 0) and the two near the far
    // corner lose rows and columns. (70, 20) lies outside the image but still reaches its last
    // column.
    const int points[][2] = {{30, 20}, {7, 7}, {3, 3}, {62, 46}, {0, 0}, {63, 47}, {70, 20}};
    for (const double angle : {0.0, 0.5}) {
        const w::Base& b = w::UFACD::base(float(angle));
        for (const auto& p : points) {
            SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << " angle " << angle);
            const w::DescriptorFACD d(m, p[0], p[1], b);
            const auto ref = reference_values(image, p[0], p[1], b);
            EXPECT_LT(relative_error(d, ref), 1e-5);
            // The tolerance is relative for norms above 1 and absolute below, so small norms are
            // not held to an unreachable precision.
            EXPECT_NEAR(d.norm, ref.norm(), 1e-4 * std::max(1.0, ref.norm()));
            EXPECT_FALSE(d.is_binary);
            // The view reads the same pixels through a bare pointer, so equality is exact here,
            // with no tolerance.
            EXPECT_EQ(w::DescriptorFACD(view, p[0], p[1], b), d);
        }
    }
}

TEST(DescriptorPatch, IgnoresBrightnessOffsetAndGain) {
    const cv::Mat image = soft_texture(64, 48, 4);
    const w::DescriptorFACD d(to_fq(image), 30, 20, base0());
    // The point must keep its whole window inside the image. There the offset adds 40 to all 225
    // values and the projection cancels it; in a clipped patch the zero padding would not rise
    // with the rest and the values would change.
    const w::DescriptorFACD offset(to_fq(image + 40), 30, 20, base0());
    cv::Mat gained;
    image.convertTo(gained, CV_8U, 1.5);
    const w::DescriptorFACD gain(to_fq(gained), 30, 20, base0());
    // The allowed change scales with the descriptor's norm, since projected values grow with the
    // contrast of the patch.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_LE(std::abs(offset.values[i] - d.values[i]), 1e-3f * d.norm);
    // Gain 1.5 rounds odd pixels: the correlation stays within rounding of 1.
    EXPECT_GT(gain.compare(d), 0.9999f);
}

TEST(DescriptorPatch, BaseOfAnotherShapeIsRefused) {
    const fqMat m = to_fq(soft_texture(40, 40, 5));
    const Eigen::MatrixXf bad13 = Eigen::MatrixXf::Ones(169, 16);
    const Eigen::MatrixXf bad_cols = Eigen::MatrixXf::Ones(225, 8);
    // The first base has the wrong number of rows, the second the right rows but too few columns.
    // The message quotes rows only, so the second case expects the text to end in 225 although 225
    // is also the patch size.
    for (const Eigen::MatrixXf* bad : {&bad13, &bad_cols}) {
        const std::string text = "Cannot create descriptor because patch 225x1 does not match base size " +
                                 std::to_string(bad->rows());
        try {
            w::DescriptorFACD d(m, 20, 20, *bad);
            // Reached only when the constructor does not throw; without it a missing error would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        w::DescriptorFACD::List out(2);
        // Forty points are enough for the batch path, which needs more than 32. The two entries
        // already in out must be all that is left there after the throw.
        w::DescriptorFACD::Points points(40, Eigen::Vector2f(20, 20));
        EXPECT_THROW(w::DescriptorFACD::bulk_load(m, points, 0, out, *bad), std::runtime_error);
        EXPECT_EQ(out.size(), 2u);
    }
}

// Lays points out 20 to a row, 3 pixels apart, with rows 7 apart. Point 25 is at (25, 17). For the
// 70 points used at most, x ends at 67 and y at 31, so in an 80 x 60 image each window stays
// inside, even when dx of 0.6 is rounded up.
w::DescriptorFACD::Points grid_points(int n, float dx) {
    w::DescriptorFACD::Points points;
    for (int i = 0; i < n; ++i) points.emplace_back(float(10 + (i % 20) * 3) + dx, float(10 + (i / 20) * 7));
    return points;
}

// Compares within a tolerance because batch and single projection may add up floats in a different
// order. The limit follows a's norm but does not drop below 1e-4.
bool same_values(const w::DescriptorFACD& a, const w::DescriptorFACD& b) {
    float diff = 0.0f;
    for (std::size_t i = 0; i < 16; ++i) diff = std::max(diff, std::abs(a.values[i] - b.values[i]));
    return diff <= 1e-4f * std::max(a.norm, 1.0f) && std::abs(a.norm - b.norm) <= 1e-4f * std::max(a.norm, 1.0f);
}

TEST(DescriptorPatch, BulkLoadEqualsSingleAtIntegerPoints) {
    const fqMat m = to_fq(soft_texture(80, 60, 6));
    const auto points = grid_points(70, 0.0f);
    w::DescriptorFACD::List out(3);  // entries already there stay
    w::DescriptorFACD::bulk_load(m, points, 5, out, base0());
    // Loading starts at index 5, so 70 - 5 = 65 descriptors follow the 3 already there, and point
    // i ends up at out[3 + i - 5].
    ASSERT_EQ(out.size(), 3u + 65u);
    for (std::size_t i = 5; i < points.size(); ++i)
        EXPECT_TRUE(same_values(out[3 + i - 5],
                                w::DescriptorFACD(m, int(points[i].x()), int(points[i].y()), base0())))
            << i;
}

// At x + 0.6 the batch form rounds up and the single form truncates: which one made each
// descriptor shows in its values.
TEST(DescriptorPatch, BulkLoadBatchesWhileMoreThan32PointsRemain) {
    const fqMat m = to_fq(soft_texture(80, 60, 7));
    // Each pair is the number of points and how many of them go through batches of 32. With 64,
    // one batch leaves 32, which is not more than 32, so the rest are done singly. With 65, 33
    // remain after the first batch and a second one runs, leaving one point.
    for (const auto& [n, batched] : {std::pair{64, 32}, std::pair{65, 64}, std::pair{33, 32}, std::pair{32, 0}}) {
        SCOPED_TRACE(n);
        const auto points = grid_points(n, 0.6f);
        w::DescriptorFACD::List out;
        w::DescriptorFACD::bulk_load(m, points, 0, out, base0());
        ASSERT_EQ(out.size(), std::size_t(n));
        for (int i = 0; i < n; ++i) {
            // The conversion to int truncates, so 10.6 gives 10; the rounded column is then x + 1.
            const int x = int(points[std::size_t(i)].x()), y = int(points[std::size_t(i)].y());
            const w::DescriptorFACD rounded(m, x + 1, y, base0()), truncated(m, x, y, base0());
            // Guards the test itself: if both columns gave the same descriptor, the next check
            // could not tell the two forms apart.
            ASSERT_FALSE(same_values(rounded, truncated));
            EXPECT_TRUE(same_values(out[std::size_t(i)], i < batched ? rounded : truncated)) << i;
        }
    }
}

TEST(DescriptorPatch, BadPointsKeepOneDescriptorEach) {
    const cv::Mat image = soft_texture(80, 60, 8);
    const fqMat m = to_fq(image);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Eigen::Vector2f bad[] = {{nan, 20}, {20, nan}, {inf, 20}, {-inf, -inf},
                                   {1e30f, 1e30f}, {-1e30f, 20}, {3e9f, -3e9f}};
    for (const int n : {10, 70}) {  // single form only, and batches too
        SCOPED_TRACE(n);
        auto points = grid_points(n, 0.0f);
        // Spreads the bad points five apart. With 70 points they take indices 0 to 30, so they all
        // fall in the first batch, between good ones.
        for (std::size_t k = 0; k < std::size(bad); ++k) points[k * 5 % std::size_t(n)] = bad[k];
        w::DescriptorFACD::List out;
        w::DescriptorFACD::bulk_load(m, points, 0, out, base0());
        ASSERT_EQ(out.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Eigen::Vector2f& p = points[i];
            // Good grid points stay below 100 in both coordinates, so the limit of 1000 separates
            // them from the huge finite values.
            if (std::isfinite(p.x()) && std::isfinite(p.y()) && std::abs(p.x()) < 1e3f && std::abs(p.y()) < 1e3f) {
                EXPECT_GT(out[i].norm, 0.0f) << i;
                continue;
            }
            // Not finite: all zero. Far outside: clamped 8 pixels beyond the image, no pixel left.
            EXPECT_EQ(out[i].norm, 0.0f) << i;
            // A zero norm leaves the correlation undefined; compare answers -1 instead of dividing
            // by it, even for a descriptor against itself.
            EXPECT_EQ(out[i].compare(out[i]), -1.0f);
        }
    }
}

// A uniform image with bright single pixels: each dot is a strong FAST corner, nothing else is.
cv::Mat dots(std::initializer_list<cv::Point> at) {
    cv::Mat m(60, 80, CV_8U, cv::Scalar(50));
    for (const cv::Point& p : at) m.at<std::uint8_t>(p) = 200;
    return m;
}

TEST(DescriptorPatch, LookForFeature) {
    const w::Base& b = base0();
    const fqMat flat = to_fq(cv::Mat(60, 80, CV_8U, cv::Scalar(100)));
    const fqMat one = to_fq(dots({{30, 30}}));
    const fqMat two = to_fq(dots({{30, 30}, {32, 30}}));
    const w::DescriptorFACD ref_one(one, 30, 30, b);
    // Taken midway between the two dots, where the centroid case expects its result.
    const w::DescriptorFACD ref_mid(two, 31, 30, b);
    const w::DescriptorFACD ref_two(two, 30, 30, b);
    const w::DescriptorFACD ref_other(to_fq(soft_texture(80, 60, 10)), 30, 30, b);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // position is what the search must return. It can differ from predicted even when found is
    // false, because a corner may be located and then fail the correlation limit.
    struct Case {
        const char* name;
        const fqMat* image;
        Eigen::Vector2f predicted;
        int radius;
        bool centroid;
        const w::DescriptorFACD* reference;
        bool found;
        Eigen::Vector2f position;
    };
    // A prediction of (31.2, 29.4) lands on pixel (31, 29), whose 3 x 3 window holds the dot at
    // (30, 30); from (33, 30) the window starts at column 32 and misses it. With dots at 30 and 32
    // the plain search takes the first and the centroid gives (30 + 32) / 2 = 31. The weak case
    // moves to the dot but stays below 0.9. The huge radius checks that predicted plus or minus
    // radius does not overflow.
    const Case cases[] = {
        {"flat region", &flat, {40.2f, 30.7f}, 1, false, &ref_one, false, {40.2f, 30.7f}},
        {"flat region, centroid", &flat, {40.2f, 30.7f}, 1, true, &ref_one, false, {40.2f, 30.7f}},
        {"corner one pixel off", &one, {31.2f, 29.4f}, 1, false, &ref_one, true, {30, 30}},
        {"corner out of the window", &one, {33, 30}, 1, false, &ref_one, false, {33, 30}},
        {"first maximum on ties", &two, {31, 30}, 1, false, &ref_two, true, {30, 30}},
        {"centroid of two corners", &two, {31, 30}, 1, true, &ref_mid, true, {31, 30}},
        {"weak correlation", &one, {31, 30}, 1, false, &ref_other, false, {30, 30}},
        {"image corner", &one, {0, 0}, 3, false, &ref_one, false, {0, 0}},
        {"far image corner", &one, {79, 59}, 5, true, &ref_one, false, {79, 59}},
        {"far outside", &one, {1e9f, -1e9f}, 2, false, &ref_one, false, {1e9f, -1e9f}},
        {"huge radius", &one, {30, 30}, 1 << 30, false, &ref_one, true, {30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [position, d, found] =
            w::DescriptorFACD::look_for_feature(*c.image, *c.reference, c.predicted, c.radius, 0.9f, c.centroid, b);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(position, c.position);
        // An unmoved, failed search hands back the reference itself. The test on found is needed
        // too: the huge radius case succeeds exactly at its prediction and must return a freshly
        // built descriptor.
        if (position == c.predicted && !found) {
            EXPECT_EQ(d, *c.reference);
        } else {
            EXPECT_EQ(d, w::DescriptorFACD(*c.image, int(std::lround(position.x())),
                                           int(std::lround(position.y())), b));
        }
    }
    // Kept out of the table because NaN never equals itself, so the position check there would
    // fail. The correlation limit is 0 here, so a strict limit cannot be what refuses the point.
    const auto [p, d, found] = w::DescriptorFACD::look_for_feature(one, ref_one, {nan, 3}, 1, 0.0f, false, b);
    EXPECT_FALSE(found);
    EXPECT_TRUE(std::isnan(p.x()));
    EXPECT_EQ(d, ref_one);
}

Patch patch_of(const cv::Mat& m) {
    Patch p;
    for (int i = 0; i < 225; ++i) p(i) = m.at<float>(i / 15, i % 15);
    return p;
}

TEST(DescriptorPatch, Orientation90BringsTheBrighterCornerToTheTopLeft) {
    // Noise stays below 10, so a corner block raised by 100 has the largest sum whatever values
    // are drawn.
    cv::Mat noise(15, 15, CV_32F);
    cv::randu(noise, 0.0, 10.0);
    struct Case {
        cv::Rect bright;  // a block raised by 100
        int code;         // cv::rotate code, -1 for unchanged
    };
    // Each code is the turn that carries the bright block to the top-left: a clockwise quarter
    // turn moves bottom-left there, a counterclockwise one moves top-right there. The 7 x 7 blocks
    // leave out row 7 and column 7, the middle of the patch.
    const Case cases[] = {{{0, 0, 7, 7}, -1},
                          {{8, 8, 7, 7}, cv::ROTATE_180},
                          {{0, 8, 7, 7}, cv::ROTATE_90_CLOCKWISE},
                          {{8, 0, 7, 7}, cv::ROTATE_90_COUNTERCLOCKWISE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Cloned because copying a cv::Mat shares its pixels; raising the block in place would
        // otherwise spoil the noise for later cases.
        cv::Mat m = noise.clone();
        m(c.bright) += 100.0f;
        cv::Mat expected = m.clone();
        if (c.code >= 0) cv::rotate(m, expected, c.code);
        EXPECT_EQ(w::DescriptorFACD::patch_orientation_90(patch_of(m)), patch_of(expected));
    }
    // Equal corner sums turn the top-right corner to the top-left.
    cv::Mat tie(15, 15, CV_32F, cv::Scalar(1));
    // The four corner pixels get the same value, so the four corner sums are equal and only the
    // tie rule decides.
    tie.at<float>(0, 14) = 5;
    tie.at<float>(0, 0) = 5;
    tie.at<float>(14, 0) = 5;
    tie.at<float>(14, 14) = 5;
    tie.at<float>(7, 3) = 9;  // the middle row is not counted
    cv::Mat turned;
    cv::rotate(tie, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(w::DescriptorFACD::patch_orientation_90(patch_of(tie)), patch_of(turned));
}

TEST(DescriptorPatch, CircleTablesFollowTheStride) {
    // 640 comes back after other strides, so a table that had been overwritten in between would
    // show.
    for (const int stride : {640, 752, 33, 640}) {
        int expected[25];
        makeOffsets16(expected, stride);
        const std::array<int, 25>& table = w::pixel_offset(stride);
        EXPECT_TRUE(std::equal(table.begin(), table.end(), expected)) << stride;
        // The same address on a second call means the table is kept per stride, not rebuilt for
        // each call.
        EXPECT_EQ(&table, &w::pixel_offset(stride));
        EXPECT_TRUE(std::equal(table.begin(), table.end(), CreatePixelOffset16(stride).pixel.begin()));
    }
}

TEST(DescriptorPatch, PlainArrayDescriptors) {
    const cv::Mat image = soft_texture(50, 40, 9);
    const fq::Array<float, 16> a = build_descriptor(image.data, 50, 40, 20, 18, base0());
    const w::DescriptorFACD d(to_fq(image), 20, 18, base0());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), d.values.begin()));
    // Null pixels and sizes of zero or less are reported as invalid_argument, whereas a base of
    // the wrong shape gives runtime_error as in the class.
    EXPECT_THROW(build_descriptor(nullptr, 50, 40, 20, 18, base0()), std::invalid_argument);
    EXPECT_THROW(build_descriptor(image.data, 0, 40, 20, 18, base0()), std::invalid_argument);
    EXPECT_THROW(build_descriptor(image.data, 50, -1, 20, 18, base0()), std::invalid_argument);
    // The matrix is left unfilled, since only its shape matters for the refusal.
    EXPECT_THROW(build_descriptor(image.data, 50, 40, 20, 18, Eigen::MatrixXf(169, 16)), std::runtime_error);

    fq::Array<float, 16> zero{};
    fq::Array<float, 16> other = a;
    // Raising one component turns the vector instead of just stretching it, so the correlation
    // really drops; scaling all sixteen alike would leave it at 1.
    other[3] += 500.0f;
    EXPECT_FLOAT_EQ(compare_descriptor(a, a), 1.0f);
    // A zero descriptor gives -1 on either side, so both argument orders are tried.
    EXPECT_EQ(compare_descriptor(zero, a), -1.0f);
    EXPECT_EQ(compare_descriptor(a, zero), -1.0f);
    EXPECT_FLOAT_EQ(compare_descriptor(a, other), w::DescriptorFACD(a).compare(w::DescriptorFACD(other)));
    EXPECT_LT(compare_descriptor(a, other), 0.99f);
}

}  // namespace
