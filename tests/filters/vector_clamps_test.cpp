// The filters' vector clamps on a table of vectors: in-place change and returned copy agree, the
// limits hold per component, NaN stays NaN, and the bounds form clamps each axis to its own bound.
#include "slam/filters/vector_clamps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using fq::pfil::abs_vector3;
using fq::pfil::clamp_vector3;
using fq::pfil::clamp_vector3_to_bounds;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal component by component, NaN matching NaN.
void expectSame(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(b[i])) {
            EXPECT_TRUE(std::isnan(a[i])) << "component " << i;
        } else {
            EXPECT_EQ(a[i], b[i]) << "component " << i;
        }
    }
}

TEST(VectorClamps, ClampToScalarLimit) {
    struct Case {
        Eigen::Vector3d in;
        double limit;
        Eigen::Vector3d out;
    };
    const Case cases[] = {
        {{0.5, -0.5, 0.0}, 1.0, {0.5, -0.5, 0.0}},
        {{2.0, -3.0, 1.0}, 1.0, {1.0, -1.0, 1.0}},
        {{kInf, -kInf, 0.25}, 0.2, {0.2, -0.2, 0.2}},
        {{kNaN, 5.0, -5.0}, 1.0, {kNaN, 1.0, -1.0}},
        {{0.3, -0.3, 1e-9}, 0.0, {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        Eigen::Vector3d v = c.in;
        const Eigen::Vector3d copy = clamp_vector3(v, c.limit);
        expectSame(v, c.out);
        expectSame(copy, c.out);
    }
}

TEST(VectorClamps, AbsoluteValue) {
    Eigen::Vector3d v(-1.5, 0.0, 2.0);
    const Eigen::Vector3d copy = abs_vector3(v);
    expectSame(v, Eigen::Vector3d(1.5, 0.0, 2.0));
    expectSame(copy, v);
    Eigen::Vector3d n(-kInf, kNaN, -0.0);
    abs_vector3(n);
    expectSame(n, Eigen::Vector3d(kInf, kNaN, 0.0));
    EXPECT_FALSE(std::signbit(n[2]));
}

TEST(VectorClamps, ClampToPerAxisBounds) {
    // The lost mode's use: a departure from the measured acceleration limited by a margin that
    // differs per axis.
    Eigen::Vector3d v(-2.01, 0.05, 0.3);
    const Eigen::Vector3d copy = clamp_vector3_to_bounds(v, Eigen::Vector3d(0.1, 0.1, 0.2));
    expectSame(v, Eigen::Vector3d(-0.1, 0.05, 0.2));
    expectSame(copy, v);

    Eigen::Vector3d n(kNaN, -kInf, 7.0);
    clamp_vector3_to_bounds(n, Eigen::Vector3d(1.0, 2.0, kInf));
    expectSame(n, Eigen::Vector3d(kNaN, -2.0, 7.0));
}

}  // namespace
