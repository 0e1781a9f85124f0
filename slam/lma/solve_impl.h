// Bodies of lma::Solver::solve and of its outer iteration (damping update, accept or reject with
// exact restore, stop rules). Included only by solver instance TUs and tests.
#pragma once

#include "slam/lma/levmar_impl.h"
#include "slam/lma/solver.h"

#include <algorithm>
#include <cmath>

namespace lma {

template <class... Args>
template <class Tag, class Callbacks>
Solver<Args...>& Solver<Args...>::solve(const Tag& tag, Callbacks callbacks) {
    static_assert(requires { typename AlgorithmOf<Tag, Problem>::type; },
                  "lma::Solver::solve: no linear path is built for this tag");
    if (bundle.nb_residuals() == 0) return *this;
    prev_cost = cost = 0.0;
    iteration = 0;
    recompute = true;

    LevMar<typename AlgorithmOf<Tag, Problem>::type> engine(tag);
    engine.pre_process(bundle);
    const auto [c, n] = engine.compute_erreur(view());
    prev_cost = cost = initial_cost = c;
    residual_count = n;
    callbacks.at_begin_bundle_adjustment(*this, engine);

    // The counter counts the iterations after which the loop went on.
    while (iteration < max_iterations) {
        if (!update(engine, callbacks)) break;
        if (stop_predicate && stop_predicate()) {
            if (stop_notification) stop_notification(name(), static_cast<int>(iteration));
            break;
        }
        ++iteration;
    }
    final_cost = engine.cost;
    callbacks.at_end_bundle_adjustment(*this, engine);
    return *this;
}

template <class... Args>
template <class Engine, class Callbacks>
bool Solver<Args...>::update(Engine& engine, Callbacks& callbacks) {
    if constexpr (requires { callbacks.iteration_clock.start; }) callbacks.iteration_clock.start = w::now();
    const View<Problem> v = view();
    const auto saved = v.clone_opt_container();
    prev_cost = engine.cost;

    // Whatever leaves the trial step (a non-finite trial cost, a functor's own exception, memory)
    // leaves it with the accepted values back in place.
    int n = 0;
    try {
        engine.compute(v, lambda, recompute);
        const auto [c, count] = engine.compute_erreur(v);
        cost = c;
        n = count;
    } catch (...) {
        v.restore(saved);
        throw;
    }
    residual_count = n;
    const double rho = 2.0 * (prev_cost - cost) / (engine.predicted_decrease(lambda) + 0.001);

    if (cost > prev_cost) {
        engine.cost = engine.prev_cost;
        v.restore(saved);
        recompute = false;  // H and g still belong to the restored values
        callbacks.at_end_bundle_adjustment_iteration(*this, engine);
        lambda *= nu;
        nu *= 2.0;
        return !(lambda > 1e30);
    }

    // Nielsen's reduction, clamped to [1/3, 2/3]; a NaN ratio gives 1/3.
    const double f = 1.0 - std::pow(2.0 * rho - 1.0, 3);
    lambda *= std::max(lambda_factor_min, std::min(f, lambda_factor_max));
    nu = 2.0;
    recompute = true;
    callbacks.at_end_bundle_adjustment_iteration(*this, engine);
    const bool end = stop(n) != 0.0;
    prev_cost = cost;
    return !(end || min_lambda > lambda);
}

}  // namespace lma
