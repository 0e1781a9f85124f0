// fqcv::cornerSubPix3 and fqcv::getRectSubPix3 against OpenCV's cornerSubPix and getRectSubPix on
// anti-aliased checkerboards rendered at known sub-pixel corner positions, and the limit cases.
#include "slam/features/subpixel_corners.h"

#include "features_test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace {

using features_test::to_fq;

// A checkerboard of square s turned by theta about (ox, oy), dark 40 and light 210, rendered with
// 16 x 16 samples per pixel (pixel (c, r) covers [c - 0.5, c + 0.5] x [r - 0.5, r + 0.5]), then
// softened by a Gaussian of 1.2 pixels (a lens would): the gradient method is biased by up to a
// tenth of a pixel on one-pixel-sharp edges, and by about 0.04 pixel per axis on soft ones (both
// OpenCV and ours). Both steps are point-symmetric about every corner, which therefore stays at
// (ox, oy) + R(theta) (k s, l s).
struct Board {
    double ox, oy, s, theta;

    Eigen::Vector2d corner(int k, int l) const {
        const double c = std::cos(theta), n = std::sin(theta);
        return {ox + c * k * s - n * l * s, oy + n * k * s + c * l * s};
    }

    cv::Mat render(int width, int height) const {
        cv::Mat m(height, width, CV_32FC1);
        const double c = std::cos(theta), n = std::sin(theta);
        for (int r = 0; r < height; ++r)
            for (int col = 0; col < width; ++col) {
                int light = 0;
                for (int i = 0; i < 16; ++i)
                    for (int j = 0; j < 16; ++j) {
                        const double x = col - 0.5 + (j + 0.5) / 16.0 - ox;
                        const double y = r - 0.5 + (i + 0.5) / 16.0 - oy;
                        const double u = c * x + n * y, v = -n * x + c * y;
                        light += (long(std::floor(u / s)) + long(std::floor(v / s))) & 1;
                    }
                m.at<float>(r, col) = float(40.0 + 170.0 * light / 256.0);
            }
        cv::GaussianBlur(m, m, cv::Size(0, 0), 1.2, 1.2, cv::BORDER_REPLICATE);
        cv::Mat out;
        m.convertTo(out, CV_8U);
        return out;
    }
};

std::vector<cv::Point2f> to_cv(const fqcv::Corners& corners) {
    std::vector<cv::Point2f> out;
    for (const auto& c : corners) out.emplace_back(float(c.x()), float(c.y()));
    return out;
}

fqcv::Corners refined(const fqMat& image, fqcv::Corners corners, fqSize win, fqcv::TermCriteria criteria) {
    EXPECT_TRUE(fqcv::cornerSubPix3(image, corners, win, criteria));
    return corners;
}

TEST(SubpixelCorners, AgreesWithOpenCvAndTruthOnRenderedCorners) {
    struct Case {
        Board board;
        fqSize win;
        fqcv::TermCriteria criteria;
    };
    const Case cases[] = {
        {{50.3, 60.7, 20.0, 0.0}, {5, 5}, {3, 50, 0.001}},
        {{61.37, 47.81, 22.0, 0.3}, {5, 5}, {3, 50, 0.001}},
        {{55.55, 52.125, 18.0, -0.45}, {4, 6}, {3, 40, 0.0005}},
    };
    for (const Case& c : cases) {
        const cv::Mat img = c.board.render(160, 140);
        const fqMat image = to_fq(img);
        const fqcv::Corners truth = {c.board.corner(1, 1), c.board.corner(2, 1), c.board.corner(1, 2),
                                     c.board.corner(2, 2)};
        const Eigen::Vector2d offsets[4] = {{1.2, -0.8}, {-1.4, 0.9}, {0.7, 1.3}, {-1.1, -1.2}};
        fqcv::Corners start;
        for (int k = 0; k < 4; ++k) start[k] = truth[k] + offsets[k];

        const fqcv::Corners ours = refined(image, start, c.win, c.criteria);
        std::vector<cv::Point2f> theirs = to_cv(start);
        cv::cornerSubPix(img, theirs, cv::Size(c.win.width, c.win.height), cv::Size(-1, -1),
                         cv::TermCriteria(c.criteria.type, c.criteria.max_count, c.criteria.epsilon));
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(::testing::Message() << "theta " << c.board.theta << " corner " << k);
            EXPECT_NEAR(ours[k].x(), theirs[std::size_t(k)].x, 1e-3);
            EXPECT_NEAR(ours[k].y(), theirs[std::size_t(k)].y, 1e-3);
            // Within 0.05 pixel of the truth on each axis.
            EXPECT_LT((ours[k] - truth[k]).cwiseAbs().maxCoeff(), 0.05) << (ours[k] - truth[k]).transpose();
            EXPECT_LT((Eigen::Vector2d(theirs[std::size_t(k)].x, theirs[std::size_t(k)].y) - truth[k])
                          .cwiseAbs()
                          .maxCoeff(),
                      0.05);
        }
    }
}

TEST(SubpixelCorners, CriteriaWindowAndRefusalCases) {
    const Board board{50.3, 60.7, 20.0, 0.2};
    const cv::Mat img = board.render(140, 140);
    const fqMat image = to_fq(img);
    const fqcv::Corners truth = {board.corner(1, 1), board.corner(2, 1), board.corner(1, 2), board.corner(2, 2)};
    fqcv::Corners start;
    for (int k = 0; k < 4; ++k) start[k] = truth[k] + Eigen::Vector2d(1.6, -1.3);
    const fqSize win{5, 5};

    // max_count 0 is one step; each further step moves the estimate on.
    const fqcv::Corners one = refined(image, start, win, {1, 1, 0});
    const fqcv::Corners two = refined(image, start, win, {1, 2, 0});
    EXPECT_EQ(refined(image, start, win, {1, 0, 0}), one);
    EXPECT_NE(one, two);
    // 500 is clamped to 100, which is also the limit without the count bit.
    EXPECT_EQ(refined(image, start, win, {1, 500, 0}), refined(image, start, win, {1, 100, 0}));
    EXPECT_EQ(refined(image, start, win, {2, 7, 0.0}), refined(image, start, win, {1, 100, 0}));

    // Type 3, 30 steps, 0.1 pixel: the same stopping point as OpenCV.
    std::vector<cv::Point2f> theirs = to_cv(start);
    cv::cornerSubPix(img, theirs, cv::Size(5, 5), cv::Size(-1, -1), cv::TermCriteria(3, 30, 0.1));
    const fqcv::Corners ours = refined(image, start, win, {3, 30, 0.1});
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(ours[k].x(), theirs[std::size_t(k)].x, 1e-3);
        EXPECT_NEAR(ours[k].y(), theirs[std::size_t(k)].y, 1e-3);
    }
    EXPECT_NE(ours, refined(image, start, win, {3, 30, 0.0}));

    // A start 2.6 pixels from the corner with a half window of 2: the estimate reaches the corner,
    // more than the half window away, so the input stays (OpenCV agrees).
    fqcv::Corners far = truth;
    far[0] = truth[0] + Eigen::Vector2d(2.6, 0.0);
    const fqcv::Corners kept = refined(image, far, {2, 2}, {3, 100, 1e-4});
    std::vector<cv::Point2f> cv_far = to_cv(far);
    cv::cornerSubPix(img, cv_far, cv::Size(2, 2), cv::Size(-1, -1), cv::TermCriteria(3, 100, 1e-4));
    EXPECT_EQ(kept[0], far[0]);
    EXPECT_NEAR(cv_far[0].x, far[0].x(), 1e-5);
    EXPECT_LT((kept[1] - truth[1]).cwiseAbs().maxCoeff(), 0.05);

    // Half windows below 1 are refused with the corners unchanged.
    for (const fqSize bad : {fqSize{0, 5}, fqSize{5, 0}, fqSize{-1, -1}}) {
        fqcv::Corners c = start;
        EXPECT_FALSE(fqcv::cornerSubPix3(image, c, bad, {3, 30, 0.1}));
        EXPECT_EQ(c, start);
    }
    // An image without pixels is refused too.
    fqcv::Corners c = start;
    EXPECT_FALSE(fqcv::cornerSubPix3(fqMat(), c, win, {3, 30, 0.1}));
    EXPECT_EQ(c, start);
}

TEST(SubpixelCorners, FlatWindowsBorderCornersAndNonFinitePointsStay) {
    const cv::Mat flat(80, 100, CV_8UC1, cv::Scalar(120));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    fqcv::Corners c = {Eigen::Vector2d(0, 0), Eigen::Vector2d(99, 79), Eigen::Vector2d(40.3, 30.6),
                       Eigen::Vector2d(nan, 3.0)};
    const fqcv::Corners before = c;
    EXPECT_TRUE(fqcv::cornerSubPix3(to_fq(flat), c, {3, 3}, {3, 30, 0.01}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c[k], before[k]);
    EXPECT_TRUE(std::isnan(c[3].x()));
    EXPECT_EQ(c[3].y(), 3.0);

    // A corner of the board two pixels from the image corner: the window reaches past the border
    // and is filled by replication, as OpenCV does.
    const Board board{2.4, 2.7, 12.0, 0.0};
    const cv::Mat img = board.render(40, 40);
    fqcv::Corners near = {Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(3.1, 2.0), board.corner(1, 1) + Eigen::Vector2d(0.6, 0.4),
                          Eigen::Vector2d(39.0, 39.0)};
    std::vector<cv::Point2f> theirs = to_cv(near);
    EXPECT_TRUE(fqcv::cornerSubPix3(to_fq(img), near, {3, 3}, {3, 30, 0.001}));
    cv::cornerSubPix(img, theirs, cv::Size(3, 3), cv::Size(-1, -1), cv::TermCriteria(3, 30, 0.001));
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(near[k].x(), theirs[std::size_t(k)].x, 1e-3) << k;
        EXPECT_NEAR(near[k].y(), theirs[std::size_t(k)].y, 1e-3) << k;
    }
    EXPECT_LT((near[1] - board.corner(0, 0)).norm(), 0.1);
}

TEST(SubpixelCorners, RectangleExtractionMatchesOpenCv) {
    const cv::Mat img = features_test::texture_image(90, 70, 7);
    const fqMat image = to_fq(img);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> ux(12.0f, 78.0f), uy(12.0f, 58.0f);
    struct Case {
        fqSize size;
        cv::Point2f centre;
        double tolerance;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 20; ++i) cases.push_back({{13, 11}, {ux(rng), uy(rng)}, 1e-4});
    cases.push_back({{13, 11}, {40.0f, 30.0f}, 1e-4});  // integer centre: a = b = 0
    // Patches reaching past every border, and centres outside the image.
    for (const cv::Point2f p : {cv::Point2f(0.25f, 0.75f), cv::Point2f(89.5f, 69.25f), cv::Point2f(-3.5f, 35.125f),
                                cv::Point2f(45.0625f, -6.5f), cv::Point2f(95.0f, 80.0f), cv::Point2f(88.9f, 1.1f)})
        cases.push_back({{7, 9}, p, 1e-3});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.centre);
        fqMat2 ours;
        ASSERT_TRUE(fqcv::getRectSubPix3(image, c.size, {c.centre.x, c.centre.y}, ours, CV_32F));
        ASSERT_EQ(ours.rows, c.size.height);
        ASSERT_EQ(ours.cols, c.size.width);
        ASSERT_EQ(ours.type, 5);
        cv::Mat theirs;
        cv::getRectSubPix(img, cv::Size(c.size.width, c.size.height), c.centre, theirs, CV_32F);
        const cv::Mat mine(ours.rows, ours.cols, CV_32F, ours.data.get());
        EXPECT_LE(cv::norm(mine, theirs, cv::NORM_INF), c.tolerance);

        // The fixed-point 8-bit instance against OpenCV's 8-bit result.
        cv::Mat theirs8;
        cv::getRectSubPix(img, cv::Size(c.size.width, c.size.height), c.centre, theirs8, CV_8U);
        cv::Mat mine8(c.size.height, c.size.width, CV_8UC1);
        EXPECT_TRUE((fqcv::getRectSubPix_Cn_3<std::uint8_t, std::uint8_t, int, fqcv::cast_8u>(
            img.data, img.step, {img.cols, img.rows}, mine8.data, mine8.step, c.size, {c.centre.x, c.centre.y}, 1)));
        EXPECT_LE(cv::norm(mine8, theirs8, cv::NORM_INF), 1.0);
    }

    // Refusals: no pixels, empty size, non-finite centre.
    fqMat2 out;
    EXPECT_FALSE(fqcv::getRectSubPix3(fqMat(), {3, 3}, {1.0, 1.0}, out, 5));
    EXPECT_FALSE(fqcv::getRectSubPix3(image, {0, 3}, {1.0, 1.0}, out, 5));
    EXPECT_FALSE(fqcv::getRectSubPix3(image, {3, 3}, {std::nan(""), 1.0}, out, 5));
    EXPECT_FALSE(out.data);
}

}  // namespace
