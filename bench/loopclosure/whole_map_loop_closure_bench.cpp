// Whole-map loop closure, single thread: the constraint pose optimisation on a 500-keyframe loop
// map against Ceres ITERATIVE_SCHUR with SCHUR_JACOBI on the same residuals (final costs as
// counters), the whole-map point fusion per point and keyframe camera, and the whole loop closure
// on 200 keyframes.
#include "slam/loopclosure/constraint_optimization.h"
#include "slam/loopclosure/point_fusion.h"
#include "slam/loopclosure/synchronous_loop_closure.h"
#include "tests/loopclosure/ceres_constraints.h"
#include "tests/loopclosure/loop_fixtures.h"

#include <benchmark/benchmark.h>

namespace {

using namespace wq::test;

// A drifting map whose lap is half the given count: 500 keyframes give laps of 250.
LoopMap loop_of(int keyframes) {
    LoopMapOptions o;
    o.drift = true;
    o.keyframes_per_lap = keyframes / 2;
    o.points = 400;
    return build_loop_map(o);
}

// The lap length must be halved exactly as in loop_of, or the constraints would tie together the
// wrong keyframes.
RelativeConstraints lap_constraints(const LoopMap& loop, int keyframes) {
    return true_loop_constraints(loop, keyframes / 2);
}

void BM_ConstraintOptimisation(benchmark::State& state) {
    const int n = int(state.range(0));
    const LoopMap loop = loop_of(n);
    const RelativeConstraints constraints = lap_constraints(loop, n);
    Config config = loop_stage_config();
    // The same cap of 100 iterations is given to Ceres in the counterpart below.
    config.nb_lm_iteration_incremental = 100;
    double cost = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = loop.map;
        // The scoring problem gets a map of its own, so building it cannot touch the one being
        // optimised.
        Solution reference = loop.map;
        loop_ref::ConstraintProblem measure(constraints, reference, config);
        state.ResumeTiming();
        optimise_with_constraints2(constraints, map, config, true);
        state.PauseTiming();
        // The optimised values are loaded into the Ceres problem and scored there with the timer
        // paused. Both solvers are thus judged by one cost function.
        measure.set_values(map);
        cost = measure.cost();
        state.ResumeTiming();
    }
    state.counters["final_cost"] = cost;
    state.counters["keyframes"] = double(n);
}
BENCHMARK(BM_ConstraintOptimisation)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(2);

// Stops Ceres once its cost is down to a target.
class StopAtCost : public ceres::IterationCallback {
public:
    explicit StopAtCost(double target_) : target(target_) {}
    // Ceres calls this after each iteration; reaching the target exactly also ends the solve, and
    // counts as success.
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
        return summary.cost <= target ? ceres::SOLVER_TERMINATE_SUCCESSFULLY : ceres::SOLVER_CONTINUE;
    }

private:
    double target;
};

// Ceres on the same residuals until it reaches the final cost of optimise_with_constraints2.
void BM_ConstraintOptimisationCeres(benchmark::State& state) {
    const int n = int(state.range(0));
    const LoopMap loop = loop_of(n);
    const RelativeConstraints constraints = lap_constraints(loop, n);
    Config config = loop_stage_config();
    config.nb_lm_iteration_incremental = 100;
    Solution ours = loop.map;
    Solution measured = loop.map;
    loop_ref::ConstraintProblem measure(constraints, measured, config);
    // Run once before the loop and untimed, only to obtain the cost Ceres has to reach.
    optimise_with_constraints2(constraints, ours, config, true);
    measure.set_values(ours);
    const double target = measure.cost();
    double cost = 0.0;
    int iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = loop.map;
        loop_ref::ConstraintProblem problem(constraints, map, config);
        // Ceres keeps a plain pointer to the callback and does not own it, so stop must live until
        // Solve returns.
        StopAtCost stop(target);
        ceres::Solver::Options o;
        o.linear_solver_type = ceres::ITERATIVE_SCHUR;
        o.preconditioner_type = ceres::SCHUR_JACOBI;
        // If the target is not reached within the cap, the solve ends anyway and final_cost stays
        // above target_cost. The times are comparable only when the two counters agree.
        o.max_num_iterations = 100;
        o.num_threads = 1;
        o.callbacks.push_back(&stop);
        o.update_state_every_iteration = true;
        ceres::Solver::Summary summary;
        state.ResumeTiming();
        ceres::Solve(o, &problem.problem(), &summary);
        state.PauseTiming();
        cost = problem.cost();
        // The summary also lists the initial evaluation as iteration 0, so five steps are reported
        // as 6.
        iterations = int(summary.iterations.size());
        state.ResumeTiming();
    }
    state.counters["final_cost"] = cost;
    state.counters["target_cost"] = target;
    state.counters["ceres_iterations"] = iterations;
    state.counters["keyframes"] = double(n);
}
BENCHMARK(BM_ConstraintOptimisationCeres)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WholeMapFusion(benchmark::State& state) {
    const int n = int(state.range(0));
    const LoopMap loop = loop_of(n);
    double work = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = loop.map;
        // Taken before the fusion, which may change the number of points. Every round starts from
        // the same map, so the value is the same for all.
        work = double(map.p3ds.size()) * double(map.ranges.size());
        state.ResumeTiming();
        fuze_P3D(map, Config{});
        benchmark::DoNotOptimize(map.p3ds.data());
    }
    // The factor 1e-9 turns the inverted rate into nanoseconds. Two rounds of 1,000,000 point and
    // range pairs in 0.01 s give 0.01 / 0.002 = 5 ns per pair.
    state.counters["ns_per_point_range"] =
        benchmark::Counter(work * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeMapFusion)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoopEndToEnd(benchmark::State& state) {
    const int n = int(state.range(0));
    // This local hides the global function of the same name, which is why the call below is
    // written with a leading scope operator.
    const LoopMap loop = loop_of(n);
    Config config = loop_stage_config();
    config.INCREMENTAL_THRESHOLD = 8.0;
    config.nb_lm_iteration_incremental = 10;
    for (auto _ : state) {
        state.PauseTiming();
        // The closure works on the map in place, so each round gets a fresh copy, made with the
        // timer paused.
        Solution map = loop.map;
        state.ResumeTiming();
        ::loop(map, config, LoopProgress());
        benchmark::DoNotOptimize(map.poses.data());
    }
    state.counters["keyframes"] = double(n);
}
BENCHMARK(BM_LoopEndToEnd)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
