// Callbacks policies of lma::Solver::solve: the silent default_callbacks_for_solver and the
// fixed-format iteration report enable_verbose_output (heading, one row per iteration, totals).
#pragma once

#include "slam/impl/profiling/stopwatch.h"
#include "slam/impl/time/clock.h"
#include "slam/lma/ttt.h"
#include "slam/lma/type_name.h"

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace lma {

// Texts of the report, formatted with the C printf formats of its columns.
namespace report {
// "%s (%d)\n"; with bold_count "%s (\033[1m%d\033[22m)\n".
std::string count_line(const std::string& name, int count, bool bold_count);
// The column header "#", "D", "Cost", "dCost", "RMS", "dRMS", "IT", "TT" (no line end).
std::string table_header();
// One table row without line end; times in seconds.
std::string table_row(const char* prefix, int iteration, double lambda, double cost, double dcost, double rms,
                      double drms, double iteration_time, double total_time);
// "%-21s: %g\n"; with colour "\033[36m%-21s: %g\033[m\n".
std::string closing_line(const char* label, double value, bool color);
}  // namespace report

// Does nothing at any point of the run. The (stream, bool) form is accepted and ignored, for
// callers that build both policies the same way.
struct default_callbacks_for_solver {
    default_callbacks_for_solver() = default;
    default_callbacks_for_solver(std::ostream&, bool) {}

    template <class Solver, class Engine>
    void at_begin_bundle_adjustment(Solver&, const Engine&) {}
    template <class Solver, class Engine>
    void at_end_bundle_adjustment_iteration(const Solver&, const Engine&) {}
    template <class Solver, class Engine>
    void at_end_bundle_adjustment(const Solver&, const Engine&) {}
};

// Writes the iteration report of one solve to a caller's stream, which must outlive the solve.
struct enable_verbose_output {
    std::ostream& stream;
    // Terminal colour codes in the report. The constructor leaves it off whatever its bool says:
    // callers that want colour set it afterwards.
    bool color = false;
    utils::Tic<1> total{std::string()};            // start of the run, seconds on w::now
    utils::Tic<1> iteration_clock{std::string()};  // start of the current iteration

    enable_verbose_output(std::ostream& out, bool) : stream(out) {}

    // One parameter type: its pointer type's name and its number of distinct blocks.
    struct print_var {
        std::ostream& stream;
        template <class P>
        void operator()(const std::vector<P*>& blocks) const {
            stream << report::count_line(ttt::name<P*>(), static_cast<int>(blocks.size()), false);
        }
    };
    // One residual functor type: its name and its number of registered instances.
    struct print_observation {
        std::ostream& stream;
        bool color;
        template <class F>
        void operator()(const std::vector<F>& instances) const {
            stream << report::count_line(ttt::name<F>(), static_cast<int>(instances.size()), color);
        }
    };

    // After the initial cost evaluation: heading, column header and the initial row.
    template <class Solver, class Engine>
    void at_begin_bundle_adjustment(Solver& solver, const Engine&) {
        using Pb = typename Solver::Problem;
        total.start = iteration_clock.start = w::now();
        stream << "\n" << "Bundle adjustment using:" << (color ? "\033[33m" : "") << "\n"
               << ttt::name<Engine>() << (color ? "\033[36m" : "") << "\n";
        ttt::unroll<Pb::nb_params>(
            [&]<std::size_t I>() { print_var{stream}(solver.bundle.template params_at<I>().tic); });
        ttt::unroll<Pb::nb_functors>(
            [&]<std::size_t F>() { print_observation{stream, color}(solver.bundle.template functors_at<F>().functors); });
        if (color) stream << "\033[m";
        stream << "\n" << report::table_header() << "\n" << std::string(82, '-') << "\n";
        print_iteration(solver, "");
    }

    // After the accept or reject decision of every iteration: one row, green when the step was
    // accepted and red when it was rejected (colour only).
    template <class Solver, class Engine>
    void at_end_bundle_adjustment_iteration(const Solver& solver, const Engine&) {
        print_iteration(solver, !color ? "" : solver.recompute ? "\033[32m" : "\033[31m");
    }

    // After the final cost is set: costs, the engine's timing totals and the run's total time.
    template <class Solver, class Engine>
    void at_end_bundle_adjustment(const Solver& solver, const Engine& engine) {
        stream << "\n"
               << report::closing_line("Initial", solver.initial_cost, color)
               << report::closing_line("Final", solver.final_cost, color)
               << report::closing_line("Change", solver.initial_cost - solver.final_cost, color) << "\n"
               << report::closing_line("Pre-Process", engine.t_preprocess, color)
               << report::closing_line("Residual evaluations", engine.t_residuals, color)
               << report::closing_line("Jacobian evaluations", engine.t_normal_equations, color)
               << report::closing_line("Solver normal eq.", engine.t_solve, color)
               << report::closing_line("Total time", w::now() - total.start, color);
    }

private:
    // The RMS columns divide by every registered instance, evaluable or not.
    template <class Solver>
    void print_iteration(const Solver& solver, const char* prefix) {
        const double now = w::now();
        const double n = static_cast<double>(solver.bundle.nb_residuals());
        const double rms = std::sqrt(solver.cost / n);
        stream << report::table_row(prefix, static_cast<int>(solver.iteration), solver.lambda, solver.cost,
                                    solver.cost - solver.prev_cost, rms, rms - std::sqrt(solver.prev_cost / n),
                                    now - iteration_clock.start, now - total.start);
        if (color) stream << "\033[m";
        stream << "\n";
    }
};

}  // namespace lma
