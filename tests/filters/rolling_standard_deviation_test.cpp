// The rolling standard deviation: the spreads of small windows worked out by hand, the window's
// replacement of its oldest value, the paired form, and the quadratic residual against a
// least-squares fit by Eigen's JacobiSVD.
#include "slam/filters/rolling_standard_deviation.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using fq::pfil::RollingStandardDeviation;
using Method = RollingStandardDeviation::Method;

double feed(RollingStandardDeviation& r, const std::vector<double>& values, Method method) {
    double last = 0;
    for (const double v : values) last = r.update(v, method);
    return last;
}

TEST(RollingStandardDeviation, SpreadsOfSmallWindows) {
    struct Case {
        const char* what;
        std::vector<double> values;
        Method method;
        double expected;
    };
    const Case cases[] = {
        {"sample standard deviation of 1..4", {1, 2, 3, 4}, Method::Standard, std::sqrt(5.0 / 3.0)},
        // Median 3 (the upper middle), deviations 2, 1, 0, 1, their upper median 1.
        {"median absolute deviation of 1..4", {1, 2, 3, 4}, Method::MedianAbsoluteDeviation, 1.4826},
        {"median absolute deviation, odd count", {5, 1, 9, 2, 7}, Method::MedianAbsoluteDeviation, 3 * 1.4826},
        {"exact parabola", {0, 1, 4, 9, 16}, Method::QuadraticResidual, 0},
        {"shifted parabola", {3, 1, 1, 3, 7, 13}, Method::QuadraticResidual, 0},
        {"quadratic residual below 5 values", {0, 10, -3, 7}, Method::QuadraticResidual, 0},
        {"constant signal", {2.5, 2.5, 2.5}, Method::Standard, 0},
    };
    for (const Case& c : cases) {
        RollingStandardDeviation r(10);
        EXPECT_NEAR(feed(r, c.values, c.method), c.expected, 1e-12) << c.what;
    }
}

TEST(RollingStandardDeviation, DegenerateInputsAndConstruction) {
    RollingStandardDeviation one(10);
    EXPECT_TRUE(std::isnan(one.update(4.0, Method::Standard)));

    // A method outside the enumeration leaves the last spread.
    RollingStandardDeviation r(10, 0.25);
    feed(r, {1, 2, 3, 4}, Method::Standard);
    EXPECT_NEAR(r.update(100, static_cast<Method>(7)), std::sqrt(5.0 / 3.0), 1e-12);

    EXPECT_THROW(RollingStandardDeviation(0), std::invalid_argument);
    EXPECT_TRUE(std::isnan(RollingStandardDeviation::median({})));
    EXPECT_EQ(RollingStandardDeviation::median({4, 1, 3, 2}), 3);
}

TEST(RollingStandardDeviation, FullWindowDropsItsOldestValue) {
    // Capacity 4: a step from 0 to 1 is seen until four values of 1 fill the window.
    RollingStandardDeviation r(4);
    feed(r, {0, 0, 0, 0, 0, 0}, Method::Standard);
    std::vector<double> spreads;
    for (int i = 0; i < 4; ++i) spreads.push_back(r.update(1, Method::Standard));
    for (int i = 0; i < 3; ++i) EXPECT_GT(spreads[std::size_t(i)], 0.4) << "update " << i;
    EXPECT_EQ(spreads[3], 0);

    // The spread of a long series equals that of its last `capacity` values.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 2);
    std::vector<double> values(50);
    for (double& v : values) v = noise(rng);
    for (const Method method : {Method::Standard, Method::MedianAbsoluteDeviation, Method::QuadraticResidual}) {
        RollingStandardDeviation all(7), tail(7);
        const double whole = feed(all, values, method);
        const double last = feed(tail, std::vector<double>(values.end() - 7, values.end()), method);
        EXPECT_DOUBLE_EQ(whole, last) << static_cast<int>(method);
    }
}

TEST(RollingStandardDeviation, PairedFormIsTheRmsDifferenceFromTheFifthPair) {
    RollingStandardDeviation same(20, -3.5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(same.update(i * 0.7, i * 0.7), -3.5) << i;
    for (int i = 4; i < 30; ++i) EXPECT_EQ(same.update(i * 0.7, i * 0.7), 0) << i;

    // Differences 1, −1, 2, 0, 3 about zero, not about their mean: √(15 / 4).
    RollingStandardDeviation r(5);
    const double values[] = {1, 0, 5, 2, 3};
    const double references[] = {0, 1, 3, 2, 0};
    double last = 0;
    for (int i = 0; i < 5; ++i) last = r.update(values[i], references[i]);
    EXPECT_NEAR(last, std::sqrt(15.0 / 4.0), 1e-15);
    // The next pair replaces the oldest of both windows: differences −1, 2, 0, 3, 0.
    EXPECT_NEAR(r.update(7, 7), std::sqrt(14.0 / 4.0), 1e-15);
}

TEST(RollingStandardDeviation, BothFormsOnOneObjectShareOneWindow) {
    // Four single values, then the pairs of differences 1, −1, 2, 0, 3: the paired form counts
    // only the entries that have a reference (until five, it keeps the single form's last result),
    // the single form spreads over every value.
    RollingStandardDeviation r(10, -1);
    const double first = feed(r, {10, 20, 30, 40}, Method::Standard);
    const double values[] = {1, 0, 5, 2, 3};
    const double references[] = {0, 1, 3, 2, 0};
    double last = 0;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.update(values[i], references[i]), first) << "pair " << i;
    last = r.update(values[4], references[4]);
    EXPECT_NEAR(last, std::sqrt(15.0 / 4.0), 1e-15);
    const std::vector<double> all = {10, 20, 30, 40, 1, 0, 5, 2, 3, 9};
    RollingStandardDeviation single(10);
    EXPECT_NEAR(r.update(9, Method::Standard), feed(single, all, Method::Standard), 1e-12);

    // Single values push the pairs out of a full window: with three pairs left the paired form
    // keeps the last result.
    RollingStandardDeviation small(6);
    for (int i = 0; i < 5; ++i) small.update(values[i], references[i]);
    last = feed(small, {4, 4, 4}, Method::Standard);
    EXPECT_EQ(small.update(8, 8), last);
}

TEST(RollingStandardDeviation, QuadraticResidualMatchesAJacobiSvdFit) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 0.3);
    const int n = 40;
    std::vector<double> values;
    for (int i = 0; i < 60; ++i) values.push_back(2.0 - 0.4 * i + 0.03 * i * i + noise(rng));
    RollingStandardDeviation r(n);
    const double spread = feed(r, values, Method::QuadraticResidual);

    // The reference: the last n values, x = 0 … n − 1, least squares by SVD.
    Eigen::MatrixXd A(n, 3);
    Eigen::VectorXd y(n);
    std::vector<double> xs(n), ys(n);
    for (int i = 0; i < n; ++i) {
        A.row(i) << 1.0, i, double(i) * i;
        y(i) = values[std::size_t(60 - n + i)];
        xs[std::size_t(i)] = i;
        ys[std::size_t(i)] = y(i);
    }
    const Eigen::VectorXd c = A.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(y);
    const double expected = std::sqrt((y - A * c).squaredNorm() / (n - 1));
    EXPECT_GT(expected, 0.1);
    EXPECT_NEAR(spread, expected, 1e-10);
    EXPECT_LT((RollingStandardDeviation::polynomialFit(xs, ys, 2) - c).norm(), 1e-10);
}

}  // namespace
