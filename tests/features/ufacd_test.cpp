// The process-wide descriptor bases: even-degree keys, one generation and log line per key, the
// start-up switch, the unrotated and quarter-turn bases, and descriptors of rotated patches
// matching those of upright ones.
#include "slam/core/descriptor_facd.h"
#include "slam/features/ufacd.h"
#include "slam/features/ufacd_bases.h"

#include "features_test_support.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using features_test::capture;
using features_test::count_of;

float rad(double degrees) { return float(degrees * std::numbers::pi / 180.0); }

// The bases live for the whole process, so the expected log lines need keys 2, 4 and -2 to be
// unused when this test starts.
TEST(Ufacd, KeysAreEvenDegreesAndEachIsMadeOnce) {
    w::UFACD& u = w::UFACD::instance();
    struct Case {
        double degrees, key;
        const char* line;  // logged when the key is new
    };
    // The key is the nearest even degree: 2.8 / 2 = 1.4 rounds to 1 and gives 2, while 3.2 / 2 =
    // 1.6 rounds to 2 and gives 4. Order matters, as a row without a line relies on an earlier row
    // having made its key.
    const Case cases[] = {{1.2, 2, "Add camera with 2 degrees image rotation."},
                          {2.8, 2, nullptr},
                          {3.2, 4, "Add camera with 4 degrees image rotation."},
                          {-1.2, -2, "Add camera with -2 degrees image rotation."},
                          {-2.9, -2, nullptr},
                          {4.4, 4, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const std::size_t before = u.rotated_bases.size();
        const w::Base* b = nullptr;
        const auto cap = capture(fq::log::INFO, [&] { b = &w::UFACD::base(rad(c.degrees)); });
        // The lookup is by exact float value, so the key is computed in double and narrowed once,
        // at the end.
        const float key = float(c.key * std::numbers::pi / 180.0);
        ASSERT_EQ(u.rotated_bases.count(key), 1u);
        // Comparing addresses shows that the caller gets the stored element itself and not a copy.
        EXPECT_EQ(b, &u.rotated_bases.at(key));
        EXPECT_EQ(u.rotated_bases.size(), before + (c.line ? 1 : 0));
        if (c.line)
            EXPECT_EQ(count_of(cap.log, c.line), 1) << cap.log;
        else
            EXPECT_EQ(cap.log, "");
    }
}

TEST(Ufacd, StartUpSwitchGivesTheUnrotatedBase) {
    w::UFACD& u = w::UFACD::instance();
    const std::size_t before = u.rotated_bases.size();
    w::isOld13x13() = true;
    const auto cap = capture(fq::log::DEV, [&] {
        for (const double deg : {0.0, 37.0, -120.0}) EXPECT_EQ(&w::UFACD::base(rad(deg)), &u.unrotated_base);
    });
    // The switch is shared by the whole process; left on, it would give later tests the unrotated
    // base for every angle. The checks above do not return early, so this line is reached even
    // when they fail.
    w::isOld13x13() = false;
    EXPECT_EQ(cap.log, "");
    EXPECT_EQ(u.rotated_bases.size(), before);
}

TEST(Ufacd, UnrotatedBaseEmbedsThe13x13Table) {
    const w::Base& b = w::UFACD::instance().unrotated_base;
    ASSERT_EQ(b.rows(), 225);
    ASSERT_EQ(b.cols(), 16);
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 15; ++c)
            for (int k = 0; k < 16; ++k) {
                const bool ring = r == 0 || c == 0 || r == 14 || c == 14;
                // The 13 x 13 table sits inside a one-pixel ring of zeros, hence the shift by one:
                // the centre (7, 7) reads table row 6 * 13 + 6 = 84, the middle of 169.
                const float expected =
                    ring ? 0.0f : w::UFACD_BASE_13x13_16_NEW[((r - 1) * 13 + c - 1) * 16 + k];
                ASSERT_EQ(b(r * 15 + c, k), expected);
            }
    // For this angle the 13 x 13 generator returns an empty matrix.
    EXPECT_EQ(w::UFACD::generateRotInv13x13(0.3f).size(), 0);
}

TEST(Ufacd, BaseOfZeroIsTheRenormalisedSource) {
    const w::Base& b = w::UFACD::base(0.0f);
    Eigen::MatrixXf source(225, 16);
    for (int r = 0; r < 225; ++r)
        for (int k = 0; k < 16; ++k) source(r, k) = w::UFACD_BASE_15x15_16_ROT_INV[r * 16 + k];
    // The base is expected with unit-length columns, so the source is scaled the same way before
    // the two are compared.
    source.colwise().normalize();
    EXPECT_LT((b - source).cwiseAbs().maxCoeff(), 1e-6f);
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 15; ++c)
            if (!w::in_disc_15x15(r, c)) {
                EXPECT_EQ(b.row(r * 15 + c).cwiseAbs().maxCoeff(), 0.0f);
            }
}

// Lays column k out as a 15 x 15 image, row by row, so that OpenCV can turn it; element 112 lands
// on the centre (7, 7).
cv::Mat column_image(const w::Base& b, int k) {
    cv::Mat m(15, 15, CV_32F);
    for (int i = 0; i < 225; ++i) m.at<float>(i / 15, i % 15) = b(i, k);
    return m;
}

TEST(Ufacd, QuarterTurnsEqualTurnedColumns) {
    const w::Base& b0 = w::UFACD::base(0.0f);
    // These pairs fix the sign convention: a positive angle turns the column images
    // counterclockwise.
    const std::pair<double, int> turns[] = {{90, cv::ROTATE_90_COUNTERCLOCKWISE},
                                            {-90, cv::ROTATE_90_CLOCKWISE},
                                            {180, cv::ROTATE_180}};
    for (const auto& [deg, code] : turns) {
        SCOPED_TRACE(deg);
        const w::Base& b = w::UFACD::base(rad(deg));
        for (int k = 0; k < 16; ++k) {
            cv::Mat turned;
            cv::rotate(column_image(b0, k), turned, code);
            EXPECT_LT(cv::norm(column_image(b, k), turned, cv::NORM_INF), 1e-6) << k;
        }
        // Away from quarter turns bilinear resampling only keeps the columns nearly orthonormal.
        const Eigen::MatrixXf gram = b.transpose() * b;
        // A quarter turn only moves pixels to other pixels, so the dot products between columns
        // survive and the tolerance can be tight.
        EXPECT_LT((gram - Eigen::MatrixXf::Identity(16, 16)).cwiseAbs().maxCoeff(), 1e-5f);
    }
}

// Bilinear sample of a float image at (row, column).
float sample(const cv::Mat& image, float row, float col) {
    cv::Mat out;
    // OpenCV points are (x, y), so the column comes first.
    cv::getRectSubPix(image, cv::Size(1, 1), cv::Point2f(col, row), out, CV_32F);
    return out.at<float>(0, 0);
}

// Takes a copy because nth_element reorders its input. The vector must not be empty; for an even
// count the upper middle value is returned, index 150 of 300.
float median(std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Each of the 16 coefficients is the dot product of one base column with the patch, whose pixels
// must be in the same row-major order as the base rows.
w::DescriptorFACD project(const w::Base& b, const Eigen::Matrix<float, 225, 1>& patch) {
    const Eigen::Matrix<float, 1, 16> row = (b.transpose() * patch).transpose();
    w::DescriptorFACD d;
    d.descriptor(row);
    return d;
}

// A patch seen by a camera rolled by theta is the upright one resampled as
// I_rot(p) = I(R(theta) p), p = (row, column) from the centre,
// R = [[cos, sin], [-sin, cos]]; its base(theta) descriptor should match the upright base(0) one.
TEST(Ufacd, RotatedBaseMatchesRotatedPatches) {
    cv::Mat noise(400, 400, CV_32F);
    cv::randu(noise, 0.0, 255.0);
    cv::Mat texture;
    // Smoothing keeps bilinear sampling close to the texture; on raw pixel noise the interpolation
    // itself would lower the correlation.
    cv::GaussianBlur(noise, texture, cv::Size(0, 0), 1.5);
    std::mt19937 rng(5);
    // A turned patch reaches at most 7 * sqrt(2), about 9.9 pixels, from its centre, so these
    // centres keep every sample inside the image.
    std::uniform_int_distribution<int> at(30, 369);
    std::vector<cv::Point> centres(300);
    for (auto& c : centres) c = cv::Point(at(rng), at(rng));
    const w::Base& b0 = w::UFACD::base(0.0f);
    // All angles are even degrees, so rounding to the key adds no angular error.
    for (const double deg : {10.0, 30.0, 44.0, 90.0, -60.0}) {
        SCOPED_TRACE(deg);
        const float th = rad(deg);
        const float cs = std::cos(th), sn = std::sin(th);
        const w::Base& bt = w::UFACD::base(th);
        const w::Base& bm = w::UFACD::base(-th);
        std::vector<float> with_theta, with_zero, with_minus;
        for (const cv::Point& c : centres) {
            Eigen::Matrix<float, 225, 1> upright, turned;
            for (int r = 0; r < 15; ++r)
                for (int k = 0; k < 15; ++k) {
                    const float dr = float(r - 7), dc = float(k - 7);
                    upright(r * 15 + k) = texture.at<float>(c.y + r - 7, c.x + k - 7);
                    // At 90 degrees the top middle pixel, dr = -7 and dc = 0, is read from 7
                    // columns right of the centre in the same row.
                    turned(r * 15 + k) = sample(texture, float(c.y) + cs * dr + sn * dc,
                                                float(c.x) - sn * dr + cs * dc);
                }
            const w::DescriptorFACD reference = project(b0, upright);
            with_theta.push_back(project(bt, turned).compare(reference));
            with_zero.push_back(project(b0, turned).compare(reference));
            with_minus.push_back(project(bm, turned).compare(reference));
        }
        // The median keeps a few poorly textured patches from deciding the result.
        const float m = median(with_theta);
        EXPECT_GE(m, 0.97f);
        // The unrotated and the oppositely rotated base serve as controls: a base that ignored the
        // angle or had its sign reversed would not beat them.
        EXPECT_GT(m, median(with_zero));
        EXPECT_GT(m, median(with_minus));
        std::cout << "median correlation at " << deg << " degrees: " << m << " (base(0) "
                  << median(with_zero) << ", base(-theta) " << median(with_minus) << ")\n";
    }
}

}  // namespace
