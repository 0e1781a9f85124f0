// ToF depth helpers: median and robust mean tables, the median smoothing against a brute-force
// windowed median on random frames with holes, and the point-set transform.
#include "slam/planes/tof_depth.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

// NaN compares false with everything: the validity test below drops it without a special case, and
// an equality check can never confirm it.
constexpr float kNoDepth = std::numeric_limits<float>::quiet_NaN();

// Median of the valid depths within half of (y, x), clipped to the image, written from the
// definition: NaN with half / 2 values or fewer, else the value of rank N / 2.
float brute_median(const std::vector<float>& d, int rows, int cols, int y, int x, int half) {
    std::vector<float> v;
    for (int r = std::max(0, y - half); r <= std::min(rows - 1, y + half); ++r)
        for (int c = std::max(0, x - half); c <= std::min(cols - 1, x + half); ++c) {
            const float value = d[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
            // This drops zeros as well as NaN but keeps infinity, which then sorts above every
            // finite depth.
            if (value > 0.001f) v.push_back(value);
        }
    // Integer division sets the limit: half 10 needs at least six valid depths, half 3 at least
    // two.
    if (v.size() <= std::size_t(half / 2)) return kNoDepth;
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper of the two middle values and does not average them,
    // unlike w::median: 1 to 6 gives 4 here and 3.5 there.
    return v[v.size() / 2];
}

// Exact equality is right for numbers, because a windowed median picks one of the input depths and
// computes no new one. NaN needs its own branch since it never equals itself.
void expect_same(float a, float b) {
    if (std::isnan(b))
        EXPECT_TRUE(std::isnan(a)) << a;
    else
        EXPECT_EQ(a, b);
}

TEST(TofDepthToPoints, MedianAndRobustMean) {
    struct Case {
        const char* name;
        std::vector<float> values;
        float median, robust;  // NaN: no value
    };
    // Zeros and NaN do not count as values, so the first row has five left and gives no median.
    // The outlier row has median (1.1 + 1.12) / 2 = 1.11, and its robust mean keeps only 1.05, 1.1
    // and 1.12, which is 1.09; even 1.0 is left out.
    const std::vector<Case> cases = {
        {"five valid", {0, 0, 1, 2, 3, 4, 5}, kNoDepth, kNoDepth},
        {"even count", {1, 2, 3, 4, 5, 6}, 3.5f, kNoDepth},
        {"odd count, NaN dropped", {kNoDepth, 5, 1, 4, 2, 3, 6, 7}, 4.0f, 4.0f},
        {"outliers dropped", {1.0f, 1.05f, 1.1f, 1.12f, 2.0f, 3.0f}, 1.11f, (1.05f + 1.1f + 1.12f) / 3},
        {"empty", {}, kNoDepth, kNoDepth},
    };
    // The case is taken by value, so the calls may work on its vector without touching the table.
    // robust_mean gets the vector as median left it, and neither may change its size.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> before = c.values;
        const float m = w::median(c.values);
        const float r = w::robust_mean(c.values);
        if (std::isnan(c.median)) EXPECT_TRUE(std::isnan(m)); else EXPECT_NEAR(m, c.median, 1e-6);
        if (std::isnan(c.robust)) EXPECT_TRUE(std::isnan(r)); else EXPECT_NEAR(r, c.robust, 1e-6);
        EXPECT_EQ(c.values.size(), before.size());
    }
}

TEST(TofDepthToPoints, SmoothingMatchesABruteForceWindowedMedian) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> depth(0.3f, 4.0f), coin(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.005f);
    struct Case {
        int rows, cols, half, step;
        bool surfaces;  // a slanted floor, a wall behind a step and holes, as a ToF frame shows
        float quantum = 0;  // depths rounded to it: many equal depths in every window
    };
    // The sizes cover the edges of the method: 23 × 37 is no multiple of the step, and in 9 × 8 a
    // window of half 10 is wider than the image. A quantum of 0.5 leaves only eight different
    // valid depths, so ties fill every window.
    for (const Case& c : {Case{172, 224, 10, 4, false}, Case{23, 37, 10, 4, false}, Case{30, 31, 3, 2, false},
                          Case{9, 8, 10, 1, false}, Case{172, 224, 10, 4, true}, Case{480, 640, 10, 4, true},
                          Case{172, 224, 10, 4, true, 0.01f}, Case{61, 97, 10, 4, false, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " half " << c.half << " step " << c.step
                                        << (c.surfaces ? " surfaces" : " random") << " quantum " << c.quantum);
        std::vector<float> d(std::size_t(c.rows) * std::size_t(c.cols));
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col) {
                float& v = d[std::size_t(r) * std::size_t(c.cols) + std::size_t(col)];
                const float u = coin(rng);
                if (!c.surfaces) {
                    // About a tenth of the pixels are zero and another tenth NaN, so both kinds of
                    // hole occur.
                    v = u < 0.1f ? 0.0f : u < 0.2f ? kNoDepth : depth(rng);
                    continue;
                }
                // The wall fills the upper right quarter at about 3, in front of it the floor runs
                // from 0.8 upwards. Windows across the border therefore hold two separate groups
                // of depths.
                const bool wall = col > c.cols / 2 && r < c.rows / 2;
                v = wall ? 3.0f + 0.0005f * float(col) + noise(rng) : 0.8f + 0.004f * float(r) + noise(rng);
                // Besides scattered holes, the lower left corner is one large hole, so that some
                // windows fall below the count of valid depths and must give NaN.
                if (u < 0.03f || (r > c.rows * 3 / 4 && col < c.cols / 5)) v = u < 0.015f ? 0.0f : kNoDepth;
            }
        if (c.quantum > 0)
            for (float& v : d) v = std::round(v / c.quantum) * c.quantum;
        // A few infinite depths count as valid, above every other.
        for (std::size_t i = 17; i < d.size(); i += 211) d[i] = std::numeric_limits<float>::infinity();
        fqMat2 image(c.rows, c.cols, 5, d.data());
        const fqMat2 a = w::med_smooth_tof(image, c.half, c.step);
        const fqMat2 b = w::med_smooth_tof(d.data(), c.rows, c.cols, c.half, c.step);
        // The division drops a remainder: 23 rows with step 4 give 5 output rows, the last one
        // centred on row 16.
        ASSERT_EQ(a.rows, c.rows / c.step);
        ASSERT_EQ(a.cols, c.cols / c.step);
        // The results are read as raw floats below, so type and sizes are asserted first; a
        // smaller image would otherwise be read past its end.
        ASSERT_EQ(a.type, 5);
        ASSERT_EQ(b.rows, a.rows);
        ASSERT_EQ(b.cols, a.cols);
        const float* pa = reinterpret_cast<const float*>(a.data.get());
        const float* pb = reinterpret_cast<const float*>(b.data.get());
        for (int r = 0; r < a.rows; ++r)
            for (int col = 0; col < a.cols; ++col) {
                const std::size_t i = std::size_t(r) * std::size_t(a.cols) + std::size_t(col);
                // An output cell is centred on the first pixel of its block, (r · step, col ·
                // step), not on the block's middle.
                const float expected = brute_median(d, c.rows, c.cols, r * c.step, col * c.step, c.half);
                expect_same(pa[i], expected);
                expect_same(pb[i], expected);
            }
    }
}

TEST(TofDepthToPoints, SmoothingNeedsSixValidDepthsInTheWindow) {
    // 24 × 24, one output cell per 4 × 4 block; the window of cell (1, 1) spans the whole image.
    for (int valid : {5, 6}) {
        SCOPED_TRACE(valid);
        std::vector<float> d(24 * 24, kNoDepth);
        // A stride of 25 in a row length of 24 walks down the diagonal: (0, 0), (1, 1) and so on.
        // Cell (1, 1) is centred on pixel (4, 4) and its clipped window reaches from 0 to 14, so
        // it sees them all. Six depths run from 1.0 to 1.5, and rank 3 is 1.3.
        for (int k = 0; k < valid; ++k) d[std::size_t(k) * 25] = 1.0f + 0.1f * float(k);
        const fqMat2 out = w::med_smooth_tof(d.data(), 24, 24, 10, 4);
        // The output is 24 / 4 = 6 cells wide, hence the row stride of 6.
        const float cell = reinterpret_cast<const float*>(out.data.get())[1 * 6 + 1];
        if (valid == 5)
            EXPECT_TRUE(std::isnan(cell));
        else
            EXPECT_FLOAT_EQ(cell, 1.3f);
    }
    // Refused inputs give an empty image.
    fqMat2 bytes(4, 4, 0);
    EXPECT_FALSE(w::med_smooth_tof(bytes, 10, 4).data);
    std::vector<float> d(16, 1.0f);
    // A step of zero would otherwise be a divisor of the output size.
    EXPECT_FALSE(w::med_smooth_tof(d.data(), 4, 4, 10, 0).data);
}

TEST(TofDepthToPoints, SensorToWorldIsTheComposedTransform) {
    const fq::Transform_<double> a(Eigen::AngleAxisd(0.7, Eigen::Vector3d(0, 1, 0)).toRotationMatrix(),
                                   Eigen::Vector3d(1, 2, 3));
    const fq::Transform_<double> b(Eigen::AngleAxisd(-0.3, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix(),
                                   Eigen::Vector3d(-0.5, 0.25, 0.1));
    const w::PlanePoints3d points = {{0, 0, 0}, {1, -2, 0.5}, {3, 3, 3}};
    const w::PlanePoints3d out = w::from_sensor_to_world_frame(points, a, b);
    ASSERT_EQ(out.size(), points.size());
    Eigen::Matrix4d A = Eigen::Matrix4d::Identity(), B = Eigen::Matrix4d::Identity();
    A.topLeftCorner<3, 3>() = a.R;
    A.topRightCorner<3, 1>() = a.t;
    B.topLeftCorner<3, 3>() = b.R;
    B.topRightCorner<3, 1>() = b.t;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The reference uses plain 4 × 4 matrices and not the transform class's own product. b
        // acts on the point first and a second, so the origin must land on a.R · b.t + a.t;
        // swapped arguments would fail.
        const Eigen::Vector4d expected = A * B * points[i].homogeneous();
        EXPECT_LT((out[i] - expected.head<3>()).norm(), 1e-12);
    }
}

}  // namespace
