// fq::pfil::RollingStandardDeviation: the spread of the last values of a scalar signal over a
// fixed window, as a sample standard deviation, a median-absolute-deviation spread, the spread
// about a fitted quadratic trend, or the root mean square difference from a paired signal.
#pragma once

#include <boost/circular_buffer.hpp>

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <vector>

namespace fq::pfil {

// One object is used by one thread at a time.
class RollingStandardDeviation {
public:
    enum class Method : std::int32_t {
        Standard = 0,
        MedianAbsoluteDeviation = 1,
        QuadraticResidual = 2,
    };

    // Every update appends one entry to both windows, so the two always hold the same count; an
    // entry of the single form has no reference. Both windows hold `capacity` entries; a capacity
    // of 0 throws std::invalid_argument. initialResult is what the paired form returns until the
    // window holds 5 entries with a reference.
    explicit RollingStandardDeviation(std::size_t capacity, double initialResult = 0);

    // From 5 entries with a reference on, √(Σ (value_i − reference_i)² / (n − 1)) over those n
    // entries of the window (about zero, not about a mean); before that the last result, unchanged.
    double update(double value, double reference);
    // Returns the spread of every value in the window (both forms' values): Standard gives NaN over
    // a single value, QuadraticResidual gives 0 below 5 values; any other method value keeps the last result.
    double update(double value, Method method);

    // The element at index ⌊n/2⌋ of a sorted copy: the upper middle one for an even count.
    // NaN for no value.
    static double median(const std::vector<double>& values);
    // Least-squares coefficients c_0 … c_degree (increasing powers) of the polynomial through the
    // points (x_i, y_i), by Householder QR of the matrix x_i^j.
    static Eigen::VectorXd polynomialFit(const std::vector<double>& x, const std::vector<double>& y, int degree);

private:
    boost::circular_buffer<double> values;
    boost::circular_buffer<std::optional<double>> references;
    std::vector<double> scratch;
    double lastResult;
};

}  // namespace fq::pfil
