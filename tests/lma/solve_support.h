// Helpers of the solve tests: a callbacks policy that records every row of a run, and scalar
// residuals whose analytic slope may differ from the true one, so a test chooses the gain ratio
// of a step (or makes every step fail).
#pragma once

#include "tests/lma/support.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace lma_test {

struct Row {
    std::uint64_t iteration;
    double lambda;
    bool accepted;  // the recompute flag after the decision
    double cost, prev_cost;
    double nu;
};

struct RunLog {
    int begins = 0, ends = 0;
    std::vector<Row> rows;
    double initial_cost = 0;
    std::vector<double> accepted_values;  // *watched after every acceptance
    const double* watched = nullptr;
};

// Records the run into a log that outlives the policy copy solve takes.
struct Recorder {
    RunLog* log;

    template <class S, class E>
    void at_begin_bundle_adjustment(S& s, const E&) {
        ++log->begins;
        log->initial_cost = s.initial_cost;
    }
    template <class S, class E>
    void at_end_bundle_adjustment_iteration(const S& s, const E&) {
        log->rows.push_back({s.iteration, s.lambda, s.recompute, s.cost, s.prev_cost, s.nu});
        if (s.recompute && log->watched) log->accepted_values.push_back(*log->watched);
    }
    template <class S, class E>
    void at_end_bundle_adjustment(const S&, const E&) {
        ++log->ends;
    }
};

// r = c·(a − target); the analytic derivative reports `slope`. With slope 1 and damping λ the
// step is q = c/(1 + λ) of the way to the target's mirror image: q < 2 lowers the cost, q = 2
// keeps it, q > 2 raises it. Evaluations at a < fail_below give NaN, or throw when `throws`.
struct Scripted {
    double c = 1.0;
    double slope = 1.0;
    double target = 0.0;
    double fail_below = -std::numeric_limits<double>::infinity();
    bool throws = false;
    int* derivatives = nullptr;  // counts assemblies

    bool operator()(const double& a, double& r) const {
        if (a < fail_below) {
            if (throws) throw std::runtime_error("functor failure");
            r = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        r = c * (a - target);
        return true;
    }
    void analytical_derivative(const double&, Eigen::Matrix<double, 1, 1>& J) const {
        if (derivatives) ++*derivatives;
        J(0, 0) = slope;
    }
};

using ScriptedSolver = lma::Solver<Scripted>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;
using LdltF = lma::LdltTag<lma::Eig, float, 0>;

}  // namespace lma_test
