// Huber's robust estimator for the least-squares solver: quadratic up to a scale taken from the
// residuals' own spread, linear beyond it.
#pragma once

#include "slam/lma/robust.h"

#include <cmath>
#include <vector>

namespace lma {

// The scale is δ = k · 1.4826 · median |e| (the standard deviation of zero-mean Gaussian
// residuals, estimated from their median magnitude); k = 1.345 keeps 95 % of the least-squares
// efficiency on Gaussian noise. Inside δ a component counts as in plain least squares.
template <class T>
struct Huber {
    T k{};

    double compute(std::vector<double> values) const { return double(k) * 1.4826 * mediane(std::move(values)); }

    // 1 inside δ, √(δ/|e|) beyond; 1 when δ is exactly 0.
    static double weight(double e, double d) {
        const double a = std::abs(e);
        return d == 0.0 || a <= d ? 1.0 : std::sqrt(d / a);
    }
    // e² inside δ, 2δ|e| − δ² beyond; e² when δ is exactly 0.
    static double cost(double e, double d) {
        const double a = std::abs(e);
        return d == 0.0 || a <= d ? e * e : 2.0 * d * a - d * d;
    }
};

}  // namespace lma
