// Rows of polynomial projections against the one-point projection, pixel for pixel and bit for
// bit: the eight-lane and four-lane forms (where the processor has them) and the two-lane one, in
// float and in double pixels.
#include "sdk/core/projection_rows.h"

#include <wq/projection.h>

#include "tests/sdk/camera_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

template <typename Pixel>
using Row = void (*)(const wq::PolynomialDistortionCameraModel&, const double*, std::size_t, const std::array<double, 3>&,
                     const std::array<double, 3>&, Pixel*);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Column offsets across a wide field, the special values among them so that they fall in every
// lane position.
std::vector<double> offsets() {
    std::vector<double> x;
    for (int j = 0; j < 301; ++j) x.push_back(-3.0 + 0.02 * j);
    for (double special : {kNaN, kInf, -kInf, 0.0, -0.0, 1e-300, 1e300}) x.insert(x.begin() + int(x.size() / 3), special);
    return x;
}

struct Case {
    const char* what;
    wq::PolynomialDistortionCameraModel model;
    std::array<double, 3> c, o;
};

std::vector<Case> cases() {
    const auto strong = wq::test::polynomialRecord({-0.9, 0.6, 0.02, -0.03, -0.2});
    const float limit = 0.01f;
    return {
        {"in front, straight", wq::test::polynomialRecord(), {1.0, 0.0, 0.0}, {0.0, 0.3, 1.0}},
        {"turned, strong distortion", strong, {0.8, 0.1, 0.59}, {-0.2, -0.4, 0.9}},
        {"behind the camera", wq::test::polynomialRecord(), {1.0, 0.0, 0.0}, {0.0, 0.1, -1.0}},
        {"depth crossing zero", wq::test::polynomialRecord(), {0.0, 0.2, 1.0}, {0.1, 0.0, 0.0}},
        {"depth about the near limit", wq::test::polynomialRecord(), {0.0, 0.0, 1e-4}, {0.001, 0.0, double(limit)}},
        {"NaN in the row part", wq::test::polynomialRecord(), {1.0, 0.0, 0.0}, {0.0, kNaN, 1.0}},
        {"origin on the camera", wq::test::polynomialRecord(), {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
    };
}

// Each row form against the one-point projection with its pixels converted to Pixel's values.
template <typename Pixel>
void expectSameBits(const std::vector<Row<Pixel>>& rows) {
    using Value = typename Pixel::value_type;
    const Pixel untouched{Value(-7), Value(3)};
    const std::vector<double> x = offsets();
    const std::vector<Case> table = cases();
    for (const Case& c : table) {
        std::vector<Pixel> expected(x.size(), untouched);
        std::size_t projected = 0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            const std::array<double, 3> q{c.c[0] * x[k] + c.o[0], c.c[1] * x[k] + c.o[1], c.c[2] * x[k] + c.o[2]};
            std::array<double, 2> px{};
            if (wq::fromCameraToImageFrame_(c.model, q, px)) {
                expected[k] = {Value(px[0]), Value(px[1])};
                ++projected;
            }
        }
        for (const Row<Pixel> row : rows) {
            // Every length up to a few groups of lanes, so that every tail is met.
            for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(5), std::size_t(7), std::size_t(9), std::size_t(15),
                                      x.size()}) {
                std::vector<Pixel> pixels(x.size(), untouched);
                row(c.model, x.data(), count, c.c, c.o, pixels.data());
                for (std::size_t k = 0; k < x.size(); ++k) {
                    const auto& want = k < count ? expected[k] : untouched;
                    EXPECT_EQ(std::memcmp(&pixels[k], &want, sizeof want), 0)
                        << c.what << ", count " << count << ", pixel " << k << " (x " << x[k] << "): " << pixels[k][0]
                        << ", " << pixels[k][1] << " instead of " << want[0] << ", " << want[1];
                }
            }
        }
        // The table holds rows that mostly project and rows that never do.
        if (c.what == table[0].what) {
            EXPECT_GT(projected, x.size() / 3);
        }
        if (c.what == table[2].what) {
            EXPECT_EQ(projected, 0u);
        }
    }
}

TEST(ProjectionRows, SameBitsAsOnePointProjection) {
    expectSameBits<std::array<float, 2>>(
        {wq::details::projectPolynomialRow, wq::details::projectPolynomialRowAvx, wq::details::projectPolynomialRowSse2});
    expectSameBits<std::array<double, 2>>({wq::details::projectPolynomialRow});
}

}  // namespace
