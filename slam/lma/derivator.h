// Jacobian blocks of one residual: the functor's analytic derivative, or forward or central
// differences through the parameter-block adapters with the absolute step h = 2·√ε.
#pragma once

#include "slam/lma/adapters.h"
#include "slam/lma/functor.h"
#include "slam/lma/ttt.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

namespace lma {

// h = 2·√ε of the scalar: 2⁻²⁵ for double, 6.9053395e-04 for float; computed once, thread-safe.
template <class S>
struct NumericStep {
    static S h() {
        static const S value = S(2) * std::sqrt(std::numeric_limits<S>::epsilon());
        return value;
    }
    static S inv_h() {
        static const S value = S(1) / h();
        return value;
    }
    static S inv_2h() {
        static const S value = S(1) / (S(2) * h());
        return value;
    }
};

namespace detail {

// Column K of a column-major block = (a − b)·f, with plain loops (see jtj).
template <int K, class M, class S>
void set_column(M& J, const S* a, const S* b, S f) {
    constexpr int D = M::RowsAtCompileTime;
    S* col = J.data() + K * D;
    for (int d = 0; d < D; ++d) col[d] = (a[d] - b[d]) * f;
}

// Column K of the Jacobian block of argument I, then K + 1 … N − 1. Returns false when the functor
// fails at a perturbed point (the caller zeroes the whole block). Each evaluation runs under a
// back-up that restores the block exactly, also when the functor throws.
template <class S, std::size_t I, int K, int N>
struct TupleDerivatorInternal {
    // Forward: (e(x + h·e_K) − e0)/h, e0 the stored residual at x.
    template <class F, class JT, class PT, class R>
    static bool compute(const Function<F>& f, JT& J, const PT& p, const R& e0) {
        auto& value = *std::get<I>(p);
        auto e_plus = zero_residual<typename FunctorTraits<F>::Residual>();
        bool ok;
        {
            auto saved = back_up<K>(value);
            internal_apply_small_increment(value, NumericStep<S>::h(), numeric_tag<K>{});
            ok = f(p, e_plus);
        }
        if (!ok) return false;
        set_column<K>(std::get<I>(J), residual_data(e_plus), residual_data(e0), NumericStep<S>::inv_h());
        if constexpr (K + 1 < N)
            return TupleDerivatorInternal<S, I, K + 1, N>::compute(f, J, p, e0);
        else
            return true;
    }

    // Central: (e(x + h·e_K) − e(x − h·e_K))/(2h).
    template <class F, class JT, class PT>
    static bool compute(const Function<F>& f, JT& J, const PT& p) {
        auto& value = *std::get<I>(p);
        auto e_plus = zero_residual<typename FunctorTraits<F>::Residual>();
        auto e_minus = e_plus;
        {
            auto saved = back_up<K>(value);
            internal_apply_small_increment(value, NumericStep<S>::h(), numeric_tag<K>{});
            if (!f(p, e_plus)) return false;
        }
        {
            auto saved = back_up<K>(value);
            internal_apply_small_increment(value, S(-NumericStep<S>::h()), numeric_tag<K>{});
            if (!f(p, e_minus)) return false;
        }
        set_column<K>(std::get<I>(J), residual_data(e_plus), residual_data(e_minus), NumericStep<S>::inv_2h());
        if constexpr (K + 1 < N)
            return TupleDerivatorInternal<S, I, K + 1, N>::compute(f, J, p);
        else
            return true;
    }
};

// Whether argument I designates the same block as an earlier argument of the residual.
template <std::size_t I, class PT>
bool repeats_earlier_argument(const PT& p) {
    bool same = false;
    ttt::unroll<I>([&]<std::size_t J>() {
        if constexpr (std::is_same_v<std::tuple_element_t<J, PT>, std::tuple_element_t<I, PT>>)
            same = same || std::get<J>(p) == std::get<I>(p);
    });
    return same;
}

}  // namespace detail

// Fills the Jacobian tuple of one residual at the current parameter values; e0 is the stored
// residual at those values (forward differences only). A block whose perturbed evaluation fails
// is all zero; the other blocks of the residual are still computed. Numerically, a block passed
// twice is differentiated once, at its first argument, which then carries the whole derivative
// (its later arguments get zero blocks), so JᵀJ counts it once.
template <class F>
void derivator(const Function<F>& f, const typename FunctorTraits<F>::Pointers& p,
               typename FunctorTraits<F>::Jacobians& J, const typename FunctorTraits<F>::Residual& e0) {
    using T = FunctorTraits<F>;
    using S = typename T::Scalar;
    if constexpr (T::analytic) {
        std::apply([&](auto*... ptr) {
            std::apply([&](auto&... block) { f.functor().analytical_derivative(*ptr..., block...); }, J);
        }, p);
    } else {
        ttt::unroll<T::k>([&]<std::size_t I>() {
            auto& block = std::get<I>(J);
            if (detail::repeats_earlier_argument<I>(p)) {
                block.setZero();
                return;
            }
            bool ok;
            if constexpr (T::scheme == Difference::Central)
                ok = detail::TupleDerivatorInternal<S, I, 0, T::template dof<I>>::compute(f, J, p);
            else
                ok = detail::TupleDerivatorInternal<S, I, 0, T::template dof<I>>::compute(f, J, p, e0);
            if (!ok) block.setZero();
        });
    }
}

}  // namespace lma
