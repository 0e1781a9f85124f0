// projectSeq and raytraceSeq over every model: a failing item marks only its own outputs, partial
// and mismatched spans process only complete items. The spans are exactly sized vectors so that a
// sanitizer build catches any access past them.
#include "model_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace camtest {
namespace {

constexpr double kSentinel = 7.0;

template <typename T>
std::vector<T> flatten(const std::vector<Eigen::Vector3d>& points) {
    std::vector<T> out;
    for (const auto& p : points)
        for (int k = 0; k < 3; ++k) out.push_back(T(p(k)));
    return out;
}

template <typename T>
double seq_tol(double magnitude) {
    // UCMXI's batch form evaluates the pixel along another path than project_.
    return (std::is_same_v<T, double> ? 1e-9 : 2e-5) * (1.0 + std::abs(magnitude));
}

// Checks pixel i of a projectSeq output against the single-point projection.
template <typename T>
void expect_like_single(const ModelCase& c, const fq::CameraModel_<T>& m, const T* p3d, const T* seq, int i) {
    T single[2];
    if (m.project(p3d, single)) {
        EXPECT_TRUE(same_value(seq[0], single[0], seq_tol<T>(single[0]))) << "point " << i << " u " << seq[0];
        EXPECT_TRUE(same_value(seq[1], single[1], seq_tol<T>(single[1]))) << "point " << i << " v " << seq[1];
    } else {
        EXPECT_TRUE(std::isnan(seq[0])) << "point " << i;
        EXPECT_EQ(std::isnan(seq[1]), c.seq_reject_marks_v) << "point " << i;
    }
}

template <typename T>
void expect_ray_like_single(const fq::CameraModel_<T>& m, const T* px, const T* seq, int i) {
    T single[3];
    const bool ok = m.raytrace(px, single);
    for (int k = 0; k < 3; ++k) {
        if (ok)
            EXPECT_TRUE(same_value(seq[k], single[k], 0)) << "pixel " << i;
        else
            EXPECT_TRUE(std::isnan(seq[k])) << "pixel " << i;
    }
}

using SequenceTest = ModelCaseTest;

TEST_P(SequenceTest, AFailingPointMarksOnlyItsOwnPixel) {
    const ModelCase& c = model_case();
    const auto grid = grid_points(c.max_angle);
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make_model<T, Flag>(c);
        const std::vector<T> points = flatten<T>({grid[3], c.rejected, grid[20]});
        std::vector<T> pixels(6, T(kSentinel));
        model->projectSeq(points, pixels);
        for (int i = 0; i < 3; ++i) expect_like_single(c, *model, points.data() + 3 * i, pixels.data() + 2 * i, i);
        EXPECT_FALSE(std::isnan(pixels[0]) || std::isnan(pixels[1]) || std::isnan(pixels[4]) || std::isnan(pixels[5]));
        if (Flag == 1) {
            EXPECT_TRUE(std::isnan(pixels[2]));
            EXPECT_EQ(std::isnan(pixels[3]), c.seq_reject_marks_v);
        }
    });
}

TEST_P(SequenceTest, OnlyCompletePointsWithRoomForTheirPixelAreProjected) {
    const ModelCase& c = model_case();
    const auto grid = grid_points(c.max_angle);
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make_model<T, Flag>(c);
        const std::vector<T> four = flatten<T>({grid[1], grid[5], grid[9], grid[13]});
        struct Case {
            std::size_t point_values, pixel_values, projected;
        };
        // 3n+1 and 3n+2 values, fewer than three values, an empty input, a short output span.
        for (const Case& k : {Case{7, 6, 2}, Case{8, 6, 2}, Case{2, 6, 0}, Case{0, 6, 0}, Case{12, 5, 2}, Case{12, 1, 0}}) {
            SCOPED_TRACE(testing::Message() << k.point_values << " point values, " << k.pixel_values << " pixel values");
            const std::vector<T> points(four.begin(), four.begin() + k.point_values);
            std::vector<T> pixels(k.pixel_values, T(kSentinel));
            model->projectSeq(points, pixels);
            for (std::size_t i = 0; i < k.projected; ++i)
                expect_like_single(c, *model, points.data() + 3 * i, pixels.data() + 2 * i, int(i));
            for (std::size_t j = 2 * k.projected; j < pixels.size(); ++j) EXPECT_EQ(pixels[j], T(kSentinel)) << j;
        }
    });
}

TEST_P(SequenceTest, RaytraceTakesItsCountFromBothSpans) {
    const ModelCase& c = model_case();
    const auto grid = grid_pixels(c);
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make_model<T, Flag>(c);
        std::vector<T> pixels;
        for (int i = 0; i < 5; ++i) {
            pixels.push_back(T(grid[i * 6].x()));
            pixels.push_back(T(grid[i * 6].y()));
        }
        // A 6-value ray span takes exactly two pixels of the ten-value pixel span.
        std::vector<T> rays(6, T(kSentinel));
        model->raytraceSeq(pixels, rays);
        for (int i = 0; i < 2; ++i) expect_ray_like_single(*model, pixels.data() + 2 * i, rays.data() + 3 * i, i);

        // A pixel span of three values holds one complete pixel.
        const std::vector<T> short_pixels(pixels.begin(), pixels.begin() + 3);
        std::vector<T> more_rays(9, T(kSentinel));
        model->raytraceSeq(short_pixels, more_rays);
        expect_ray_like_single(*model, short_pixels.data(), more_rays.data(), 0);
        for (std::size_t j = 3; j < more_rays.size(); ++j) EXPECT_EQ(more_rays[j], T(kSentinel)) << j;

        // A NaN pixel in the middle leaves its neighbours alone.
        std::vector<T> with_nan(pixels.begin(), pixels.begin() + 6);
        with_nan[2] = std::numeric_limits<T>::quiet_NaN();
        std::vector<T> rays3(9, T(kSentinel));
        model->raytraceSeq(with_nan, rays3);
        for (int i = 0; i < 3; ++i) expect_ray_like_single(*model, with_nan.data() + 2 * i, rays3.data() + 3 * i, i);
        for (int i : {0, 2})
            for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::isnan(rays3[3 * i + k]));
    });
}

// Long spans, which models may take several pixels at a time: every pixel, the tail's included,
// gets its own single ray, and a ray span shorter than the pixels' by a few rays stops the sequence
// there (nothing read or written past either span).
TEST_P(SequenceTest, LongSpansGiveEachPixelItsOwnRay) {
    const ModelCase& c = model_case();
    const auto grid = grid_pixels(c);
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make_model<T, Flag>(c);
        std::vector<T> pixels;
        for (const auto& p : grid) {
            pixels.push_back(T(p.x()));
            pixels.push_back(T(p.y()));
        }
        pixels[2 * 7] = std::numeric_limits<T>::quiet_NaN();
        const std::size_t n = grid.size();
        for (std::size_t count : {n, n - 3}) {
            std::vector<T> rays(3 * count, T(kSentinel));
            model->raytraceSeq(pixels, rays);
            for (std::size_t i = 0; i < count; ++i)
                expect_ray_like_single(*model, pixels.data() + 2 * i, rays.data() + 3 * i, int(i));
        }
    });
}

CAMTEST_INSTANTIATE_FOR_ALL_MODELS(SequenceTest);

}  // namespace
}  // namespace camtest
