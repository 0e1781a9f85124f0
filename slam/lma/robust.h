// Robust (German-McClure) weighting of the least-squares solver: the median, the robust scale of
// a residual type, per-component weights and their application to residuals and Jacobian rows.
#pragma once

#include <Eigen/Core>

#include <cmath>
#include <tuple>
#include <type_traits>
#include <vector>

namespace lma {

// Element of rank ⌊n/2⌋ in ascending order (the upper middle one for even n), by partial sorting;
// 0 for an empty list.
double mediane(std::vector<double> values);

// Robust scale rule; k is the multiplier of the median absolute deviation.
template <class T>
struct GermanMcClure {
    T k{};

    // m + k·MAD over the list, m its median; 0 for an empty list. Computed in double.
    double compute(std::vector<double> values) const;

    // Weight s/(e² + s²) of a component; 1 when s is exactly 0 (a NaN scale is non-zero).
    static double weight(double e, double s) { return s != 0.0 ? s / (e * e + s * s) : 1.0; }
    // What a step is judged by: the weighted residual's square s²e²/(e² + s²)²; e² when s is
    // exactly 0. It is not the estimator's own cost e²/(e² + s²), whose gradient the weighted
    // equations take: the fits built on this estimator (controllers, map objects, relocalisation,
    // recalibration) hold their bounds with this test, and under the redescending cost itself a
    // robust fit can settle with its outliers.
    static double cost(double e, double s) {
        const double w = weight(e, s);
        return w * w * e * e;
    }
};

extern template struct GermanMcClure<double>;
extern template struct GermanMcClure<float>;

struct RobustBase {};

// A residual functor is robust when it derives from MEstimator (first base, so the estimator sits
// at the start of the functor value); the solver reads k from the first registered instance.
template <class E>
struct MEstimator : RobustBase, E {
    using Estimator = E;

    MEstimator() = default;
    explicit MEstimator(const E& e) : E(e) {}

    // The estimator's weight per component at scale s.
    template <class S, int D>
    static Eigen::Matrix<S, D, 1> me(const Eigen::Matrix<S, D, 1>& e, double s) {
        Eigen::Matrix<S, D, 1> w;
        for (int k = 0; k < D; ++k) w[k] = static_cast<S>(E::weight(static_cast<double>(e[k]), s));
        return w;
    }
};

template <class F>
struct IsRobust : std::bool_constant<std::is_base_of_v<RobustBase, F>> {};

// The estimator of a robust functor, whose k sets the scale of its type.
template <class F>
    requires IsRobust<F>::value
const typename F::Estimator& estimator_of(const F& f) {
    return static_cast<const typename F::Estimator&>(f);
}

namespace detail {

// Multiplies row k of a Jacobian block by weight k.
template <class W, class J>
void Weight_J(const W& w, J& block) {
    constexpr int D = J::RowsAtCompileTime, N = J::ColsAtCompileTime;
    auto* a = block.data();  // column-major (a row vector has one row either way)
    for (int i = 0; i < N; ++i)
        for (int d = 0; d < D; ++d) a[i * D + d] *= w[d];
}

template <class F, class S, int D>
Eigen::Matrix<S, D, 1> robust_weights(const Eigen::Matrix<S, D, 1>& e, double s) {
    return F::me(e, s);
}

// The estimator's cost summed over the components, s the scale of F from the scale map.
template <class F, class S, int D, class Scales>
double robust_cost(const F&, const Eigen::Matrix<S, D, 1>& e, const Scales& scales) {
    const double s = scales.template get<F>();
    double sum = 0.0;
    for (int d = 0; d < D; ++d) sum += F::Estimator::cost(static_cast<double>(e[d]), s);
    return sum;
}

// Residual and every Jacobian block of the tuple weighted row by row with the same weights.
template <class F, class JTuple, class S, int D, class Scales>
void apply_mestimator(const F&, JTuple& jacobians, Eigen::Matrix<S, D, 1>& e, const Scales& scales) {
    const Eigen::Matrix<S, D, 1> w = robust_weights<F>(e, scales.template get<F>());
    for (int d = 0; d < D; ++d) e[d] *= w[d];
    std::apply([&](auto&... J) { (Weight_J(w, J), ...); }, jacobians);
}

}  // namespace detail
}  // namespace lma
