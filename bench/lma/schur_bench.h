// Shared parts of the Schur and conjugate-gradient benchmarks: a callbacks policy that records a
// run's totals, Ceres options, page-fault counts and the counters both sides report.
#pragma once

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <sys/resource.h>

#include <cstdint>

namespace schur_bench {

// The kernel's count runs for the whole process since its start, so callers read it before and
// after a solve and keep the difference. The zeroed struct makes a failed call read as 0.
inline long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

struct Stats {
    double steps = 0, iterations = 0, t_solve = 0, t_normal = 0, final_cost = 0, faults = 0;

    void report(benchmark::State& state) const {
        state.counters["steps"] = steps;
        state.counters["iterations"] = iterations;
        // t_solve is in seconds: 0.5 s over 20 steps gives 25 ms. A run that took no step reports
        // 0 instead of dividing by zero.
        state.counters["ms_per_solve"] = steps > 0 ? 1e3 * t_solve / steps : 0.0;
        state.counters["final_cost"] = final_cost;
        state.counters["faults"] = faults;
    }
};

// Records the totals of the last run.
struct Record {
    // Borrowed: the totals must outlive the solve, since this object is handed over as a
    // temporary.
    Stats* s;
    template <class S, class E>
    void at_begin_bundle_adjustment(S&, const E&) {
        // Only steps is accumulated, so only it needs a reset; without it the count would grow
        // over the benchmark's repetitions.
        s->steps = 0;
    }
    template <class S, class E>
    void at_end_bundle_adjustment_iteration(const S&, const E&) {
        s->steps += 1;
    }
    template <class S, class E>
    void at_end_bundle_adjustment(const S& solver, const E& engine) {
        s->iterations = double(solver.iteration);
        s->t_solve = engine.t_solve;
        s->t_normal = engine.t_normal_equations;
        s->final_cost = solver.final_cost;
    }
};

inline ceres::Solver::Options ceres_options(ceres::LinearSolverType type) {
    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = type;
    options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    // CGNR works on the normal equations without eliminating any block, so it has no Schur
    // complement to precondition.
    options.preconditioner_type = type == ceres::CGNR ? ceres::JACOBI : ceres::SCHUR_JACOBI;
    // Only ITERATIVE_SCHUR reads this, and Ceres accepts it there only together with SCHUR_JACOBI.
    options.use_explicit_schur_complement = true;
    options.max_linear_solver_iterations = 100;
    options.function_tolerance = options.gradient_tolerance = options.parameter_tolerance = 1e-15;
    options.max_num_iterations = 200;
    options.num_threads = 1;
    return options;
}

inline void report_ceres(benchmark::State& state, const ceres::Solver::Summary& summary, double faults) {
    // Linear solves include those whose step was rejected, while the next counter holds accepted
    // steps only.
    state.counters["steps"] = double(summary.num_linear_solves);
    state.counters["iterations"] = double(summary.num_successful_steps);
    state.counters["ms_per_solve"] =
        summary.num_linear_solves > 0 ? 1e3 * summary.linear_solver_time_in_seconds / summary.num_linear_solves : 0.0;
    state.counters["final_cost"] = summary.final_cost;
    state.counters["faults"] = faults;
}

}  // namespace schur_bench
