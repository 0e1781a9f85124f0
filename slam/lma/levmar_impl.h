// The step engine of one solve (lma::LevMar): cost evaluation with robust scales, damping of the
// normal equations, the damped step through the tag's algorithm, and its timing totals. Included
// only by solver instance TUs and tests.
#pragma once

#include "slam/impl/time/clock.h"
#include "slam/lma/assembly_impl.h"
#include "slam/lma/dense_impl.h"
#include "slam/lma/exceptions.h"
#include "slam/lma/pcg_impl.h"
#include "slam/lma/robust.h"
#include "slam/lma/schur_impl.h"
#include "slam/lma/tags.h"
#include "slam/lma/type_name.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <utility>
#include <vector>

namespace lma {

// Evaluates every indexed instance of functor type FI into the store and returns (½·Σ‖r‖², number
// of evaluable instances); robust types sum their estimator's cost instead of ‖r‖². Sums in
// double, also for single-precision residuals. A non-finite sum throws NAN_ERROR naming the type.
template <std::size_t FI, class Pb>
std::pair<double, int> cost_and_save_(const Bundle<Pb>& b, ResidualStore<Pb>& store, const ScaleMap<Pb>& scales) {
    using F = typename Pb::template Functor<FI>;
    using T = FunctorTraits<F>;
    const auto& fl = b.template functors_at<FI>();
    auto& records = std::get<FI>(store.records);
    records.resize(fl.indices.size());
    double sum = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& rec = records[i];
        rec.valid = Function<F>(fl.functors[i])(fl.params[i], rec.value);
        if (!rec.valid) continue;
        const typename T::Vector e = as_vector(rec.value);
        if constexpr (T::robust) {
            sum += detail::robust_cost(fl.functors[i], e, scales);
        } else {
            for (int d = 0; d < T::dim; ++d) sum += static_cast<double>(e[d]) * static_cast<double>(e[d]);
        }
        ++count;
    }
    if (!std::isfinite(sum)) throw NAN_ERROR(" NAN : cost_and_save in functor " + ttt::name<F>() + ".");
    return {0.5 * sum, count};
}

template <class Pb>
std::pair<double, int> cost_and_save(const Bundle<Pb>& b, ResidualStore<Pb>& store, const ScaleMap<Pb>& scales) {
    std::pair<double, int> total{0.0, 0};
    ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
        const auto [c, n] = cost_and_save_<f>(b, store, scales);
        total.first += c;
        total.second += n;
    });
    return total;
}

// Robust scale of functor type FI at the current values: m + k·MAD over the absolute values of
// every component of every evaluable residual, k from the type's first registered instance; 0
// when there is nothing to take it from.
template <std::size_t FI, class Pb>
double cost_and_save_mad(const Bundle<Pb>& b) {
    using F = typename Pb::template Functor<FI>;
    using T = FunctorTraits<F>;
    const auto& fl = b.template functors_at<FI>();
    if (fl.indices.empty()) return 0.0;
    std::vector<double> values;
    values.reserve(fl.indices.size() * std::size_t(T::dim));
    for (std::size_t i = 0; i < fl.indices.size(); ++i) {
        auto r = zero_residual<typename T::Residual>();
        if (!Function<F>(fl.functors[i])(fl.params[i], r)) continue;
        const auto e = as_vector(r);
        for (int d = 0; d < T::dim; ++d) values.push_back(std::abs(static_cast<double>(e[d])));
    }
    return estimator_of(fl.functors.front()).compute(std::move(values));
}

// Adds value to every diagonal element of the diagonal blocks of every same-type table.
template <class Pb, class S>
void LambdaDiag(Bas<Pb, S>& bas, double value) {
    const S l = static_cast<S>(value);
    ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
        auto& table = bas.template h<I, I>();
        for (int i = 0; i < table.nb_rows(); ++i) {
            auto& block = table.diagonal(i);
            for (int k = 0; k < Pb::template dof<I>; ++k) block(k, k) += l;
        }
    });
}

// Largest absolute diagonal element of the diagonal blocks of the same-type tables (0 if none).
template <class Pb, class S>
double GetMax(const Bas<Pb, S>& bas) {
    double m = 0.0;
    ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
        const auto& table = bas.template h<I, I>();
        for (int i = 0; i < table.nb_rows(); ++i) {
            const auto& block = table.diagonal(i);
            for (int k = 0; k < Pb::template dof<I>; ++k) m = std::max(m, std::abs(static_cast<double>(block(k, k))));
        }
    });
    return m;
}

// Σ δ·(λ·δ + b) over every increment block: twice the decrease the damped quadratic model
// predicts for the step.
template <class Pb, class S>
double ComputeScale(const typename Bas<Pb, S>::BlockVectors& delta, const Bas<Pb, S>& bas, double lambda) {
    double s = 0.0;
    ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
        const auto& d = std::get<I>(delta);
        const auto& g = std::get<I>(bas.g);
        for (int i = 0; i < d.size(); ++i)
            for (int k = 0; k < Pb::template dof<I>; ++k) {
                const double dk = static_cast<double>(d[i][k]);
                s += dk * (lambda * dk + static_cast<double>(g[i][k]));
            }
    });
    return s;
}

// Applies every increment block to its parameter block through the block type's increment.
template <class Pb, class Delta>
void Correct(const View<Pb>& view, const Delta& delta) {
    ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
        const auto& tic = view.bundle().template params_at<I>().tic;
        const auto& d = std::get<I>(delta);
        for (std::size_t i = 0; i < tic.size(); ++i) detail::internal_apply_increment(*tic[i], d[int(i)].data());
    });
}

template <class Algorithm>
class LevMar {
public:
    using AlgorithmType = Algorithm;
    using Problem = typename Algorithm::Problem;
    using Scalar = typename Algorithm::Scalar;
    using Store = Bas<Problem, Scalar>;
    using Increments = typename Store::BlockVectors;

    template <class Tag>
    explicit LevMar(const Tag& tag) : algorithm(tag) {}

    // Indexes the problem (once per Solver), sizes the store and the increments, and fixes the
    // robust scale of every robust functor type at the current values. Timed.
    void pre_process(Bundle<Problem>& bundle) {
        start();
        bundle.update();
        initialize(bundle, bas);
        ttt::unroll<Problem::nb_params>([&]<std::size_t I>() { std::get<I>(delta).resize(bundle.template count<I>()); });
        store.resize(bundle);
        if constexpr (requires { algorithm.init(View<Problem>(bundle), bas); }) algorithm.init(View<Problem>(bundle), bas);
        ttt::unroll<Problem::nb_functors>([&]<std::size_t f>() {
            using F = typename Problem::template Functor<f>;
            if constexpr (FunctorTraits<F>::robust) scales.template get<F>() = cost_and_save_mad<f>(bundle);
        });
        t_preprocess += lap();
    }

    // One damped step at the current values: the normal equations (rebuilt from the saved
    // residuals when recompute is set, otherwise the previous damping taken off), λ := 1e-5 ×
    // the largest diagonal element when λ is −1, H + λI solved by the algorithm, increments
    // applied. A NAN_ERROR of the step is reported on standard output and the run goes on.
    void compute(const View<Problem>& view, double& lambda, bool recompute) {
        for_each_increment([](auto& d) { d.set_zero(); });
        try {
            start();
            if (recompute) {
                bas.set_zero();
                detail::fill_hessien(view, bas, store, scales);
                if constexpr (requires { algorithm.after_assembly(bas); }) algorithm.after_assembly(bas);
            } else {
                LambdaDiag(bas, -lambda_applied);
                // An algorithm that consumed part of H in place (the Schur path inverts V) puts the
                // undamped blocks back.
                if constexpr (requires { algorithm.before_redamp(bas); }) algorithm.before_redamp(bas);
            }
            t_normal_equations += lap();
            start();
            if (lambda == -1.0) lambda = 1e-5 * std::max(0.0, GetMax(bas));
            lambda_applied = lambda;
            LambdaDiag(bas, lambda);
            algorithm.solve(bas, delta);
            Correct(view, delta);
            t_solve += lap();
        } catch (const NAN_ERROR& e) {
            std::cout << " Optimization failure : " << e.what() << std::endl;
        }
    }

    // (cost, number of evaluable residuals) at the current values; keeps the previous cost.
    std::pair<double, int> compute_erreur(const View<Problem>& view) {
        start();
        if (cost != -1.0) prev_cost = cost;
        const auto [c, n] = cost_and_save(view.bundle(), store, scales);
        cost = c;
        residual_count = n;
        t_residuals += lap();
        return {c, n};
    }

    // Σ δ·(λδ + b) of the last step.
    double predicted_decrease(double lambda) const { return ComputeScale<Problem, Scalar>(delta, bas, lambda); }

    Store bas;
    Algorithm algorithm;
    Increments delta;
    // Timing totals in seconds (w::now).
    double t_residuals = 0.0;
    double t_normal_equations = 0.0;
    double t_solve = 0.0;
    double t_preprocess = 0.0;
    double lambda_applied = -1.0;  // damping currently on the diagonal
    double cost = -1.0;
    double prev_cost = -1.0;
    int residual_count = 0;
    double stage_start = 0.0;
    ResidualStore<Problem> store;
    ScaleMap<Problem> scales;

private:
    void start() { stage_start = w::now(); }
    double lap() const { return w::now() - stage_start; }
    template <class Fn>
    void for_each_increment(Fn&& fn) {
        std::apply([&](auto&... d) { (fn(d), ...); }, delta);
    }
};

}  // namespace lma
