/*
 * Keeps two rings in step, the values and their optional references, and reduces them to one
 * spread on each update. The paired form measures the values against their references; the single
 * form measures them against their own mean, median or fitted parabola, using scratch as a working
 * copy. Both forms write lastResult, so a result kept by one form may have been computed by the
 * other.
 */
#include "slam/filters/rolling_standard_deviation.h"

#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fq::pfil {

RollingStandardDeviation::RollingStandardDeviation(std::size_t capacity, double initialResult)
    : values(capacity), references(capacity), lastResult(initialResult) {
    if (capacity == 0) throw std::invalid_argument("RollingStandardDeviation: the window capacity must be positive");
    // The rings never hold more than capacity entries, so the assign in the single form never has
    // to grow this buffer.
    scratch.reserve(capacity);
}

double RollingStandardDeviation::update(double value, double reference) {
    values.push_back(value);
    references.push_back(reference);
    std::size_t n = 0;
    double sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // An entry added by the single form has no reference; it takes up a window slot but counts
        // neither in sum nor in n.
        if (!references[i]) continue;
        const double d = values[i] - *references[i];
        sum += d * d;
        ++n;
    }
    // The count can fall below 5 again later, when single-form entries push paired ones out of a
    // full window.
    if (n < 5) return lastResult;
    // Five differences of 2 give sum 20, then 20 / 4 = 5 and a result of about 2.236.
    lastResult = std::sqrt(sum / double(n - 1));
    return lastResult;
}

double RollingStandardDeviation::median(const std::vector<double>& v) {
    if (v.empty()) return std::nan("");
    std::vector<double> sorted = v;
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    // Only the element at the middle index matters: partial ordering gives the same element as a
    // full sort.
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

Eigen::VectorXd RollingStandardDeviation::polynomialFit(const std::vector<double>& x, const std::vector<double>& y,
                                                        int degree) {
    const Eigen::Index n = Eigen::Index(x.size());
    Eigen::MatrixXd A(n, degree + 1);
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        // Column j holds the j-th powers; pow(0, 0) is 1, so the constant column stays all ones
        // for x = 0 too.
        for (int j = 0; j <= degree; ++j) A(i, j) = std::pow(x[std::size_t(i)], j);
        b(i) = y[std::size_t(i)];
    }
    return A.householderQr().solve(b);
}

double RollingStandardDeviation::update(double value, Method method) {
    values.push_back(value);
    // The empty entry keeps index i of both rings on the same update, also when full rings drop
    // their oldest entries.
    references.push_back(std::nullopt);
    scratch.assign(values.begin(), values.end());
    const std::size_t n = scratch.size();
    switch (method) {
    case Method::Standard: {
        double mean = 0;
        for (const double v : scratch) mean += v;
        mean /= double(n);
        double sum = 0;
        for (const double v : scratch) sum += (v - mean) * (v - mean);
        lastResult = std::sqrt(sum / double(n - 1));
        break;
    }
    case Method::MedianAbsoluteDeviation: {
        const double med = median(scratch);
        for (double& v : scratch) v = std::abs(v - med);
        // The factor turns a median absolute deviation into the standard deviation of normally
        // distributed values. For 1, 2, 3, 4, 100 the median is 3, the deviations 2, 1, 0, 1, 97
        // have median 1, and the result is 1.4826: the outlier has no pull.
        lastResult = median(scratch) * 1.4826;
        break;
    }
    case Method::QuadraticResidual: {
        if (n < 5) {
            lastResult = 0;
            break;
        }
        std::vector<double> x(n);
        // The abscissa is the position in the window, not a time, so the trend assumes evenly
        // spaced updates.
        for (std::size_t i = 0; i < n; ++i) x[i] = double(i);
        const Eigen::VectorXd c = polynomialFit(x, scratch, 2);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double fit = c(0) + c(1) * x[i] + c(2) * x[i] * x[i];
            sum += (scratch[i] - fit) * (scratch[i] - fit);
        }
        lastResult = std::sqrt(sum / double(n - 1));
        break;
    }
    }
    return lastResult;
}

}  // namespace fq::pfil
