// The generic sparse least-squares problem `lma::Solver` over residual functor types, its variant
// `lma::SolverFC` filled from factor lists (`lma::ListToFC`), their settings, state and solve.
#pragma once

#include "slam/lma/assembly.h"
#include "slam/lma/bundle.h"
#include "slam/lma/exceptions.h"
#include "slam/lma/problem.h"
#include "slam/lma/report.h"
#include "slam/lma/tags.h"
#include "slam/lma/type_name.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lma {

// Solver<F...> takes its parameter types from the functors' parameter lists in order of first
// appearance; Solver<ttt::List<P...>, F...> declares them and their order. The order fixes the
// block order of every dense matrix and which type the Schur path eliminates (the last).
//
// Compile time: the engine bodies are in *_impl.h. A problem set is a header declaring its solver
// type and, for S its scalar and each solve it calls,
//   extern template class lma::Bundle<MySolver::Problem>;
//   extern template struct lma::Assembly<MySolver::Problem, S>;
//   extern template MySolver& MySolver::solve(const lma::LdltTag<lma::Eig, S, 0>&, Policy);
// plus one .cc that includes "slam/lma/solver_impl.h" and instantiates the same three (without
// `extern`), built by wq_solver_instances. Callers include only the header.
template <class... Args>
class Solver {
public:
    using Problem = MakeProblem<Args...>;
    using Functors = typename Problem::Functors;
    using Params = typename Problem::Params;

    // Defaults: automatic initial damping, 20 iterations, RMS ratio 0.9999, minimum damping 1e-16.
    Solver() : Solver(-1.0, 20, 0.9999, 1e-16) {}
    // λ = −1 asks for 1e-5 × the largest diagonal element of the first normal matrix.
    Solver(double initial_lambda, std::uint64_t max_iterations, double rms_ratio, double min_lambda)
        : lambda(initial_lambda), min_lambda(min_lambda), rms_ratio(rms_ratio), max_iterations(max_iterations) {}

    // Registers one residual: a copy of the functor and one pointer per parameter of its
    // operator(), in order. Nothing is validated or indexed here; the blocks stay the caller's
    // and must outlive solve, which writes the optimised values through these pointers.
    template <class F, class... Ptr>
    Solver& add(const F& f, const Ptr&... p) {
        bundle.add(f, p...);
        return *this;
    }

    // Minimises the cost in place: index (first call only), robust scales, initial cost, then
    // damped steps until a stop rule fires; the blocks then hold the last accepted values. Tag
    // (linear algebra in S; cost and λ stay double): LdltTag<Eig, S, 0> (dense LDLT of the whole
    // system), LdltTag<Eig, S, 1> (Schur complement of the last type, reduced system by dense
    // LDLT), PcgTag<Eig, S, 0 or 1> (the same two by the block-Jacobi conjugate gradient).
    // Callbacks: default_callbacks_for_solver or enable_verbose_output. Without any residual it
    // does nothing. NAN_ERROR (non-finite cost), INF_ERROR and ZeroOrInfiniteError (conjugate
    // gradient), the singular eliminated block's ttt::Indice (Schur path; not a std::exception)
    // and the functors' own exceptions leave it with the blocks at the last accepted values.
    template <class Tag, class Callbacks>
    Solver& solve(const Tag& tag, Callbacks callbacks);

    // "Solver<" + the functor list's name + ">".
    static std::string name() { return "Solver<" + ttt::Name<Functors>::name() + ">"; }

    // One outer iteration; false ends the run.
    template <class Engine, class Callbacks>
    bool update(Engine& engine, Callbacks& callbacks);

    // Non-zero when an accepted step with n evaluable residuals ends the run: too little RMS
    // progress for the ratio, an unchanged cost, or a cost below the floor.
    double stop(double n) const {
        return std::sqrt(cost / n) > std::sqrt(prev_cost / n) * rms_ratio || cost == prev_cost || cost < cost_floor;
    }

    // √(min(previous, current cost) / residual count of the last evaluation).
    double RMS() const { return std::sqrt(std::min(prev_cost, cost) / residual_count); }

    std::size_t nb_residuals() const { return bundle.nb_residuals(); }
    View<Problem> view() { return View<Problem>(bundle); }

    Bundle<Problem> bundle;
    double lambda;
    double min_lambda;
    double lambda_factor_min = 1.0 / 3.0;  // clamp of the damping reduction factor
    double lambda_factor_max = 2.0 / 3.0;
    double nu = 2.0;  // damping growth factor
    double cost_floor = 1e-30;
    double rms_ratio;
    double prev_cost = 0.0;
    double cost = 0.0;
    double initial_cost = 1e30;
    double final_cost = 1e30;
    std::uint64_t max_iterations;
    std::uint64_t iteration = 0;
    bool recompute = true;  // whether the next step rebuilds the normal equations
    double residual_count = 0.0;
    // Polled between iterations; true ends the run. The notification gets the solver's name and
    // the iteration index first.
    std::function<bool()> stop_predicate;
    std::function<void(std::string, int)> stop_notification;
};

// Per functor type a growable list of entries: a functor value and pointers to its blocks.
template <class F>
using FCEntry = decltype(std::tuple_cat(std::declval<std::tuple<F>>(),
                                        std::declval<typename FunctorTraits<F>::Pointers>()));

template <class... Fs>
class FunctorsContainer {
public:
    template <class F>
    std::vector<FCEntry<F>>& list() {
        static_assert(ttt::contains<F, ttt::List<Fs...>>, "lma::FunctorsContainer: functor type not in this container");
        return std::get<ttt::index_of<F, ttt::List<Fs...>>>(lists_);
    }
    template <class F>
    const std::vector<FCEntry<F>>& list() const {
        return std::get<ttt::index_of<F, ttt::List<Fs...>>>(lists_);
    }

    template <class F, class... Ptr>
    void add(const F& f, Ptr... p) {
        list<F>().emplace_back(f, p...);
    }

    std::size_t size() const {
        return std::apply([](const auto&... l) { return (std::size_t{0} + ... + l.size()); }, lists_);
    }

    // Appends every entry to the solver, type by type in this container's order, each list in
    // order; nothing is filtered or weighted.
    template <class S>
    void fill(S& solver) const {
        std::apply([&](const auto&... l) { (fill_list(solver, l), ...); }, lists_);
    }

private:
    template <class S, class L>
    static void fill_list(S& solver, const L& entries) {
        for (const auto& e : entries) std::apply([&](const auto& f, auto*... p) { solver.add(f, p...); }, e);
    }

    std::tuple<std::vector<FCEntry<Fs>>...> lists_;
};

template <class... Fs>
using ListToFC = FunctorsContainer<Fs...>;

// A Solver with declared parameter types whose residuals come from factor lists.
template <class FC, class PL>
class SolverFC;

template <class... Fs, class... Ps>
class SolverFC<FunctorsContainer<Fs...>, ttt::List<Ps...>> : public Solver<ttt::List<Ps...>, Fs...> {
public:
    using Base = Solver<ttt::List<Ps...>, Fs...>;

    SolverFC(double initial_lambda, std::uint64_t max_iterations, double rms_ratio, double min_lambda,
             std::function<bool()> stop = {}, std::function<void(std::string, int)> notify = {})
        : Base(initial_lambda, max_iterations, rms_ratio, min_lambda) {
        this->stop_predicate = std::move(stop);
        this->stop_notification = std::move(notify);
    }
    // Registers every entry of the lists at construction.
    SolverFC(const FunctorsContainer<Fs...>& lists, double initial_lambda, std::uint64_t max_iterations,
             double rms_ratio, double min_lambda, std::function<bool()> stop = {},
             std::function<void(std::string, int)> notify = {})
        : SolverFC(initial_lambda, max_iterations, rms_ratio, min_lambda, std::move(stop), std::move(notify)) {
        lists.fill(*this);
    }
};

}  // namespace lma
