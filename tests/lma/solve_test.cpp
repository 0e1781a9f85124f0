// The Levenberg-Marquardt iteration on scripted scalar problems: damping update, acceptance and
// rejection, stop rules, failures with exact restore, and robust scales end to end.
#include "tests/lma/solve_support.h"
#include "tests/lma/toy_functors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace lma_test {
namespace {

struct Outcome {
    double a;
    RunLog log;
};

// Solves r = c·(a − 0) from a = 1000 with the given settings, recording every row.
Outcome scripted_run(const Scripted& f, double lambda, std::uint64_t iterations, double ratio = 1 - 1e-12, double min_lambda = 1e-16,
        double a0 = 1000.0) {
    Outcome out{a0, {}};
    ScriptedSolver solver(lambda, iterations, ratio, min_lambda);
    solver.add(f, &out.a);
    out.log.watched = &out.a;
    solver.solve(Ldlt{}, Recorder{&out.log});
    return out;
}

// Nielsen's factor 1 − (2ρ − 1)³ clamped to [1/3, 2/3]. With slope 1 and λ = 1 a step of
// q = c/2 has ρ = q(2 − q)·4/3, so c sets ρ.
TEST(LevMar, DampingFactorFollowsTheGainRatio) {
    struct Case {
        double rho, factor;
    };
    for (const Case& k : {Case{1.0, 1.0 / 3.0}, Case{0.5, 2.0 / 3.0}, Case{0.9, 0.488}}) {
        const double q = 1.0 - std::sqrt(1.0 - 0.75 * k.rho);
        const Outcome r = scripted_run(Scripted{2.0 * q}, 1.0, 1);
        ASSERT_EQ(r.log.rows.size(), 1u) << k.rho;
        EXPECT_TRUE(r.log.rows[0].accepted);
        EXPECT_NEAR(r.log.rows[0].lambda, k.factor, 1e-7) << k.rho;
        EXPECT_EQ(r.log.rows[0].iteration, 0u);
    }
    // ρ = 0: the step lands on the mirror image, the cost is unchanged; it is accepted (factor
    // 2/3) and ends the run although iterations remain.
    const Outcome equal = scripted_run(Scripted{4.0}, 1.0, 50);
    ASSERT_EQ(equal.log.rows.size(), 1u);
    EXPECT_TRUE(equal.log.rows[0].accepted);
    EXPECT_EQ(equal.log.rows[0].cost, equal.log.rows[0].prev_cost);
    EXPECT_DOUBLE_EQ(equal.log.rows[0].lambda, 2.0 / 3.0);
    EXPECT_EQ(equal.a, -1000.0);
}

// c = 10, λ = 1: q = 5 and 10/3 are rejected (λ ×2, then ×4), q = 10/9 at λ = 8 is accepted
// (λ/3, ν back to 2), the next rejection doubles λ again. H is built only after acceptances.
TEST(LevMar, RejectionsGrowNuAndAcceptanceResetsIt) {
    int derivatives = 0;
    Scripted f{10.0};
    f.derivatives = &derivatives;
    double a = 1000.0;
    RunLog log;
    log.watched = &a;
    ScriptedSolver solver(1.0, 4, 1 - 1e-12, 1e-16);
    solver.add(f, &a);
    solver.solve(Ldlt{}, Recorder{&log});

    ASSERT_EQ(log.rows.size(), 4u);
    const double lambdas[] = {1.0, 2.0, 8.0 / 3.0, 8.0 / 3.0};
    const bool accepted[] = {false, false, true, false};
    const double nus[] = {2.0, 4.0, 2.0, 2.0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(log.rows[i].lambda, lambdas[i]) << i;
        EXPECT_EQ(log.rows[i].accepted, accepted[i]) << i;
        EXPECT_EQ(log.rows[i].nu, nus[i]) << i;
        EXPECT_EQ(log.rows[i].iteration, i);
        if (!accepted[i]) {
            EXPECT_GT(log.rows[i].cost, log.rows[i].prev_cost);
        }
    }
    EXPECT_EQ(solver.iteration, 4u);
    EXPECT_DOUBLE_EQ(solver.lambda, 16.0 / 3.0);
    EXPECT_EQ(derivatives, 2);  // the first step and the one after the acceptance

    // The last step was rejected: the block holds the accepted value, the final cost is the
    // accepted one, and RMS uses the smaller of the two costs.
    ASSERT_EQ(log.accepted_values.size(), 1u);
    EXPECT_TRUE(same_bits(a, log.accepted_values[0]));
    EXPECT_GT(solver.cost, solver.prev_cost);
    EXPECT_EQ(solver.final_cost, solver.prev_cost);
    EXPECT_DOUBLE_EQ(solver.final_cost, 0.5 * 100.0 * a * a);
    EXPECT_EQ(solver.RMS(), std::sqrt(solver.prev_cost / 1.0));
}

TEST(LevMar, StopRules) {
    {  // Every step raises the cost (the slope has the wrong sign): λ = 2^(k(k+1)/2) until > 1e30.
        Scripted f{1e9, -1e9, -1e-9};
        double a = 0.0;
        RunLog log;
        ScriptedSolver solver(1.0, 100, 1 - 1e-12, 1e-16);
        solver.add(f, &a);
        solver.solve(Ldlt{}, Recorder{&log});
        ASSERT_EQ(log.rows.size(), 14u);
        for (const Row& r : log.rows) EXPECT_FALSE(r.accepted);
        EXPECT_EQ(log.rows.back().lambda, std::ldexp(1.0, 91));
        EXPECT_EQ(solver.lambda, std::ldexp(1.0, 105));
        EXPECT_EQ(solver.iteration, 13u);
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(solver.final_cost, solver.initial_cost);
    }
    {  // A zero Hessian with λ = −1 gives λ = 0, a zero step and an equal cost: one iteration.
        Scripted f{1.0, 0.0};
        const Outcome r = scripted_run(f, -1.0, 50);
        ASSERT_EQ(r.log.rows.size(), 1u);
        EXPECT_EQ(r.log.rows[0].lambda, 0.0);
        EXPECT_TRUE(r.log.rows[0].accepted);
        EXPECT_EQ(r.a, 1000.0);
    }
    // Half steps (q = 0.5, ρ = 0.75: factor 2/3): λ falling below the minimum ends the run.
    EXPECT_EQ(scripted_run(Scripted{0.5}, 1.2e-16, 50).log.rows.size(), 1u);
    EXPECT_EQ(scripted_run(Scripted{0.5}, 1.6e-16, 50).log.rows.size(), 2u);
    // The same halving: RMS ratio 0.4 asks for more than the half it gets, 0.6 does not.
    EXPECT_EQ(scripted_run(Scripted{0.5}, 1e-3, 50, 0.4).log.rows.size(), 1u);
    EXPECT_GT(scripted_run(Scripted{0.5}, 1e-3, 50, 0.6).log.rows.size(), 1u);
    // An exact step (λ = 0) reaches cost 0, below the floor.
    const Outcome exact = scripted_run(Scripted{1.0}, 0.0, 50, 1 - 1e-12, 0.0);
    ASSERT_EQ(exact.log.rows.size(), 1u);
    EXPECT_EQ(exact.a, 0.0);
    {  // Maximum of 0 iterations: both callbacks, no step.
        const Outcome none = scripted_run(Scripted{0.5}, 1.0, 0);
        EXPECT_EQ(none.log.begins, 1);
        EXPECT_EQ(none.log.ends, 1);
        EXPECT_TRUE(none.log.rows.empty());
        EXPECT_EQ(none.a, 1000.0);
    }
    {  // Stop predicate: checked after the first continuing iteration, notified with index 0.
        double a = 1000.0;
        RunLog log;
        ScriptedSolver solver(1.0, 50, 1 - 1e-12, 1e-16);
        solver.add(Scripted{0.5}, &a);
        int polls = 0;
        std::string name;
        int index = -1;
        solver.stop_predicate = [&] { return ++polls == 1; };
        solver.stop_notification = [&](std::string n, int i) {
            name = std::move(n);
            index = i;
        };
        solver.solve(Ldlt{}, Recorder{&log});
        EXPECT_EQ(log.rows.size(), 1u);
        EXPECT_EQ(polls, 1);
        EXPECT_EQ(name, ScriptedSolver::name());
        EXPECT_EQ(index, 0);
        EXPECT_EQ(solver.iteration, 0u);
        EXPECT_EQ(log.ends, 1);
    }
}

TEST(LevMar, SolverStateAfterARun) {
    double a = 1000.0;
    ScriptedSolver solver(-1.0, 50, 0.9999, 1e-16);
    solver.add(Scripted{1.5}, &a);  // every step overshoots by half the distance
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    EXPECT_EQ(solver.initial_cost, 0.5 * 2.25 * 1e6);
    EXPECT_LT(solver.final_cost, 1e-6);
    EXPECT_LT(std::abs(a), 1e-3);
    EXPECT_EQ(solver.residual_count, 1.0);
    EXPECT_GT(solver.iteration, 0u);
    EXPECT_GT(solver.lambda, 0.0);
}

// A residual that cannot be evaluated anywhere.
struct Never {
    bool operator()(const double&, double& r) const {
        r = 1e9;
        return false;
    }
};

TEST(LevMar, NothingToSolve) {
    {  // No residual: nothing happens, no callback.
        ScriptedSolver solver(1.0, 10, 0.9, 1e-16);
        RunLog log;
        solver.solve(Ldlt{}, Recorder{&log});
        EXPECT_EQ(log.begins, 0);
        EXPECT_EQ(log.ends, 0);
        EXPECT_EQ(solver.initial_cost, 1e30);
    }
    {  // Every residual invalid: cost 0, count 0, NaN RMS; the equal-cost test ends the run.
        double a = 3.0;
        lma::Solver<Never> solver(-1.0, 10, 0.9, 1e-16);
        solver.add(Never{}, &a).add(Never{}, &a);
        RunLog log;
        solver.solve(Ldlt{}, Recorder{&log});
        EXPECT_EQ(log.rows.size(), 1u);
        EXPECT_EQ(solver.final_cost, 0.0);
        EXPECT_EQ(solver.residual_count, 0.0);
        EXPECT_TRUE(std::isnan(solver.RMS()));
        EXPECT_EQ(a, 3.0);
    }
}

// Failures leave solve with the blocks at the last accepted values: a NaN cost or a functor's own
// exception, at the initial evaluation or at a trial step.
TEST(LevMar, FailuresRestoreTheLastAcceptedValues) {
    const std::string nan_text = " NAN : cost_and_save in functor " + ttt::name<Scripted>() + ".";
    EXPECT_NE(nan_text.find("Scripted."), std::string::npos);
    {  // NaN at the start: nothing to restore, no callback.
        Scripted f{0.5};
        f.fail_below = 1e9;
        double a = 1000.0;
        ScriptedSolver solver(1.0, 10, 0.9, 1e-16);
        solver.add(f, &a);
        RunLog log;
        try {
            solver.solve(Ldlt{}, Recorder{&log});
            ADD_FAILURE() << "no exception";
        } catch (const lma::NAN_ERROR& e) {
            EXPECT_EQ(e.what(), nan_text);
        }
        EXPECT_EQ(a, 1000.0);
        EXPECT_EQ(log.begins, 0);
    }
    {  // NaN in one residual of the second type while the first is finite: the message names it.
        double a = 1000.0, b = 2.0;
        lma::Solver<MinusOne, Scripted> solver(1.0, 10, 0.9, 1e-16);
        Scripted f;
        f.fail_below = 1e9;
        solver.add(MinusOne{}, &b).add(Scripted{}, &b).add(f, &a);
        try {
            solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
            ADD_FAILURE() << "no exception";
        } catch (const lma::NAN_ERROR& e) {
            EXPECT_EQ(e.what(), nan_text);
        }
    }
    // Half steps from 1000: 500 is accepted, the trial at 250 fails.
    for (const bool throws : {false, true}) {
        Scripted f{0.5};
        f.fail_below = 300.0;
        f.throws = throws;
        double a = 1000.0;
        RunLog log;
        log.watched = &a;
        ScriptedSolver solver(1e-3, 10, 1 - 1e-12, 0.0);
        solver.add(f, &a);
        const auto go = [&] { solver.solve(Ldlt{}, Recorder{&log}); };
        if (throws)
            EXPECT_THROW(go(), std::runtime_error);
        else
            EXPECT_THROW(go(), lma::NAN_ERROR);
        ASSERT_EQ(log.accepted_values.size(), 1u) << throws;
        EXPECT_NEAR(log.accepted_values[0], 500.0, 1.0);
        EXPECT_TRUE(same_bits(a, log.accepted_values[0])) << throws;
        EXPECT_EQ(log.ends, 0);
    }
}

// A NAN_ERROR inside the damped step is reported on standard output and the run goes on: no step
// was applied, so the cost is unchanged and the equal-cost rule ends the run.
struct FailingDerivative {
    bool operator()(const double& a, double& r) const {
        r = a - 1.0;
        return true;
    }
    void analytical_derivative(const double&, Eigen::Matrix<double, 1, 1>&) const {
        throw lma::NAN_ERROR("no curvature");
    }
};

TEST(LevMar, NanErrorInsideAStepIsReportedAndTheRunGoesOn) {
    double a = 5.0;
    lma::Solver<FailingDerivative> solver(1.0, 10, 0.9, 1e-16);
    solver.add(FailingDerivative{}, &a);
    RunLog log;
    std::ostringstream out;
    std::streambuf* const saved = std::cout.rdbuf(out.rdbuf());
    try {
        solver.solve(Ldlt{}, Recorder{&log});
    } catch (...) {
        std::cout.rdbuf(saved);
        throw;
    }
    std::cout.rdbuf(saved);
    EXPECT_EQ(out.str(), " Optimization failure : no curvature\n");
    ASSERT_EQ(log.rows.size(), 1u);
    EXPECT_TRUE(log.rows[0].accepted);
    EXPECT_EQ(a, 5.0);
    EXPECT_EQ(solver.final_cost, 8.0);
}

static_assert(std::is_base_of_v<std::runtime_error, lma::NAN_ERROR>);
static_assert(std::is_base_of_v<std::runtime_error, lma::INF_ERROR>);
static_assert(std::is_base_of_v<std::runtime_error, lma::ZeroOrInfiniteError>);

// r = X − y, robust, identity Jacobian; `valid` false makes the residual unevaluable.
struct RobustOffset : lma::MEstimator<lma::GermanMcClure<double>> {
    Vec3 y = Vec3::Zero();
    bool valid = true;
    bool operator()(const Vec3& X, Vec3& r) const {
        r = X - y;
        return valid;
    }
    void analytical_derivative(const Vec3&, Eigen::Matrix3d& J) const { J.setIdentity(); }
};

struct ScaleProbe {
    double* begin_scale;
    double* end_scale;
    std::vector<Vec3>* stored;

    template <class S, class E>
    void at_begin_bundle_adjustment(S&, const E& e) {
        *begin_scale = e.scales.template get<RobustOffset>();
        for (const auto& rec : e.store.template of<RobustOffset>()) stored->push_back(rec.value);
    }
    template <class S, class E>
    void at_end_bundle_adjustment_iteration(const S&, const E&) {}
    template <class S, class E>
    void at_end_bundle_adjustment(const S&, const E& e) {
        *end_scale = e.scales.template get<RobustOffset>();
    }
};

// Components at X = 0: (−1, 2, 3) and (4, −100, 0), plus an unevaluable residual. |e| sorted:
// 0 1 2 3 4 100, median 3; |v − 3| sorted: 0 1 1 2 3 97, MAD 2; s = 3 + 5.42·2.
TEST(LevMar, RobustScaleIsFixedAtTheStart) {
    Vec3 X = Vec3::Zero();
    RobustOffset f;
    f.k = 5.42;
    lma::Solver<RobustOffset> solver(-1.0, 20, 1 - 1e-12, 1e-16);
    const Vec3 e1(-1, 2, 3), e2(4, -100, 0);
    f.y = -e1;
    solver.add(f, &X);
    f.y = -e2;
    solver.add(f, &X);
    f.y = Vec3(1e6, 1e6, 1e6);
    f.valid = false;
    solver.add(f, &X);

    double begin_scale = 0, end_scale = 0;
    std::vector<Vec3> stored;
    solver.solve(Ldlt{}, ScaleProbe{&begin_scale, &end_scale, &stored});

    const double s = 3.0 + 5.42 * 2.0;
    EXPECT_DOUBLE_EQ(begin_scale, s);
    EXPECT_EQ(end_scale, begin_scale);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], e1);  // unweighted
    EXPECT_EQ(stored[1], e2);
    double cost = 0;
    for (const Vec3& e : {e1, e2})
        for (int d = 0; d < 3; ++d) {
            const double w = s / (e[d] * e[d] + s * s);
            cost += 0.5 * (w * e[d]) * (w * e[d]);
        }
    EXPECT_NEAR(solver.initial_cost, cost, 1e-12 * cost);
    EXPECT_LT(solver.final_cost, solver.initial_cost);
    // The scale at the final values would differ, so it was not recomputed.
    solver.bundle.update();
    EXPECT_NE(lma::cost_and_save_mad<0>(solver.bundle), begin_scale);
}

}  // namespace
}  // namespace lma_test
