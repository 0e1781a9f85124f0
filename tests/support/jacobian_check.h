// Test utility for residual functors of the least-squares solver with an analytic Jacobian: compares
// every block with central differences taken through the parameter-block adapters the solver uses.
#pragma once

#include "slam/lma/adapters.h"
#include "slam/lma/functor.h"
#include "slam/lma/ttt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>
#include <type_traits>

namespace wq::test {

// Passes when, for every parameter block p, ‖J_analytic(p) − J_numeric(p)‖ ≤ tol·max(1, ‖J_numeric(p)‖).
// The functor must be evaluable at the given values and at ±h on every degree of freedom; the
// blocks are restored exactly afterwards. Rotation degrees of freedom move to first order, which
// central differences see as exactly as the exponential.
template <class F, class... P>
::testing::AssertionResult analytic_jacobian_matches(const F& f, double tol, P&... blocks) {
    using T = lma::FunctorTraits<F>;
    static_assert(T::analytic, "analytic_jacobian_matches: the functor has no analytical_derivative");
    static_assert(std::is_same_v<typename T::Params, ttt::List<std::remove_cv_t<P>...>>,
                  "analytic_jacobian_matches: give the functor's parameter blocks in order");
    using S = typename T::Scalar;
    const double h = std::is_same_v<S, float> ? 1e-3 : 1e-6;
    const typename T::Pointers ptrs(&blocks...);
    auto eval = [&](typename T::Residual& r) { return std::apply([&](auto*... p) { return f(*p..., r); }, ptrs); };

    auto r0 = lma::zero_residual<typename T::Residual>();
    if (!eval(r0)) return ::testing::AssertionFailure() << "the functor fails at the given values";
    typename T::Jacobians analytic;
    std::apply([&](auto&... J) { f.analytical_derivative(blocks..., J...); }, analytic);

    std::ostringstream failures;
    bool ok = true;
    ttt::unroll<T::k>([&]<std::size_t I>() {
        auto& value = *std::get<I>(ptrs);
        typename T::template Jacobian<I> numeric;
        ttt::unroll<T::template dof<I>>([&]<std::size_t K>() {
            auto plus = lma::zero_residual<typename T::Residual>();
            auto minus = plus;
            // The back-ups restore the block when they go, also when the functor throws.
            const auto step = [&](S delta, typename T::Residual& r) {
                const auto saved = lma::back_up<int(K)>(value);
                lma::detail::internal_apply_small_increment(value, delta, lma::numeric_tag<int(K)>{});
                return eval(r);
            };
            const bool ok_plus = step(S(h), plus);
            const bool ok_minus = step(S(-h), minus);
            if (!ok_plus || !ok_minus) {
                ok = false;
                failures << "block " << I << " dof " << K << ": the functor fails at ±h\n";
            }
            numeric.col(K) = (lma::as_vector(plus) - lma::as_vector(minus)) / S(2 * h);
        });
        const auto& a = std::get<I>(analytic);
        const double err = static_cast<double>((a - numeric).norm());
        const double scale = std::max(1.0, static_cast<double>(numeric.norm()));
        if (err > tol * scale) {
            ok = false;
            failures << "block " << I << ": |analytic − numeric| = " << err << "\nanalytic\n"
                     << a << "\nnumeric\n"
                     << numeric << "\n";
        }
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures.str();
}

}  // namespace wq::test
