/*
 * Times the library's whole-map and windowed bundle adjustments against Ceres on the same
 * synthetic maps. The maps are built once from fixed settings and held in function-local statics;
 * the solver benchmarks copy them with the timer paused, because a solve changes its map and the
 * next run must start from the same perturbed state. The Ceres benchmarks build their factor list
 * over that fresh copy before timing starts. BM_CeresAll also solves the problem with optimise_all
 * and reports an error when the two final costs disagree. The last two benchmarks compare a
 * reprojection functor with the bare camera Jacobian at one fixed pose and point.
 */
#include "slam/map/pose_graph.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/bundle_adjustment.h"
#include "tests/ba/ba_fixture.h"
#include "tests/ba/ceres_ba.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

using ba_test::Vec3;

struct Shape {
    int keyframes, points, observations;
};
// The benchmark argument indexes this table. The observations must lie between 2 and
// min(keyframes, 8) per point, or bal_map cannot distribute them.
constexpr Shape kShapes[] = {{16, 22106, 83718}, {49, 7776, 31843}};

Solution copy_of(const Solution& m) {
    Solution c = m;
    c.p3ds = m.p3ds;
    return c;
}

// One-camera pinhole rig along a straight line; every point seen by two or more consecutive
// keyframes, the counts drawn so that the totals match the shape. 0.5 px noise, perturbed start
// (poses 2° and 5 cm but poses 0 and 1, points 5 cm); poses 0 and 1 fixed.
Solution bal_map(const Shape& s) {
    std::mt19937 rng(11);
    std::vector<int> counts(s.points, 2);
    // Hands out the observations beyond two per point. The prime step 7919 divides neither point
    // count, so j visits all the points before repeating; a point at its cap gives its turn back
    // through ++extra, which keeps the total exact. For the first shape, 83718 - 44212 = 39506
    // extras raise all 22106 points to 3 views and 17400 of them to 4.
    for (int extra = s.observations - 2 * s.points, j = 0; extra > 0; --extra, j = (j + 7919) % s.points)
        if (counts[j] < std::min(s.keyframes, 8)) ++counts[j];
        else ++extra;
    std::vector<std::vector<std::vector<int>>> links(s.keyframes, std::vector<std::vector<int>>(1));
    std::vector<int> first(s.points);
    std::uniform_int_distribution<int> start_of(0, 0);
    for (int j = 0; j < s.points; ++j) {
        // The last admissible start is keyframes - counts[j], so the run of consecutive keyframes
        // ends inside the map; the cap above keeps this bound non-negative.
        first[j] = std::uniform_int_distribution<int>(0, s.keyframes - counts[j])(rng);
        for (int k = first[j]; k < first[j] + counts[j]; ++k) links[k][0].push_back(j);
    }
    Solution map = wq::test::map_from_links(1, links, s.points);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < s.points; ++j) {
        // Centres the point on its track, taking 0.25 between keyframes: with 4 views it lies
        // 0.375 beyond the first pose.
        const double x_mid = map.poses[first[j]].t.x() + 0.5 * 0.25 * (counts[j] - 1);
        map.p3ds[j] = Vec3(x_mid + 0.5 * u(rng), 5.0 + 2.0 * u(rng), 1.5 * u(rng));
    }
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<std::pair<std::size_t, Eigen::Vector2f>> pixels;
    map.for_each_observation([&](const w::Observation& o) {
        Eigen::Vector2d r;
        // Adding the residual to the stored pixel gives the projection of the new point, to which
        // the noise is added. A failed projection leaves the stored pixel as it was. The results
        // are collected first and written after the traversal, so the map stays unchanged while it
        // is being read.
        if (!ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d)(*o.p3d, r)) return;
        const Eigen::Vector2d px = o.p2d->cast<double>() + r + Eigen::Vector2d(noise(rng), noise(rng));
        pixels.emplace_back(o.p2d - map.p2ds.data(), px.cast<float>());
    });
    for (const auto& [i, px] : pixels) map.p2ds[i] = px;
    // The 1 by 1 map is only a carrier for perturb and is replaced at once. The pixels were
    // computed before this step, so they agree with the unperturbed geometry up to the noise.
    ba_test::NoisyMap perturb_only(1, 1);
    perturb_only.map = std::move(map);
    std::set<std::int32_t> moved;
    for (int k = 2; k < s.keyframes; ++k) moved.insert(k);
    perturb_only.perturb(moved);
    perturb_only.map.fixed_poses = {0, 1};
    // A member of a local object is not moved implicitly on return, so the move is spelled out.
    return std::move(perturb_only.map);
}

// Builds a map on first request and keeps it. Inserting into a std::map leaves references to other
// entries valid, so a returned reference holds until the program ends.
const Solution& bal(int index) {
    static std::map<int, Solution> maps;
    auto it = maps.find(index);
    if (it == maps.end()) it = maps.emplace(index, bal_map(kShapes[index])).first;
    return it->second;
}

Config bal_config() {
    Config c = ba_test::ba_config();
    // So high a threshold is meant to keep the whole perturbed start in the problem;
    // BM_OptimiseAll checks this by counting the factors. The 50 iterations match the limit that
    // BM_CeresAll passes to Ceres.
    c.INCREMENTAL_THRESHOLD = 1e12;
    c.nb_lm_iteration_incremental = 50;
    return c;
}

void BM_OptimiseAll(benchmark::State& state) {
    const Solution& start = bal(int(state.range(0)));
    const Config c = bal_config();
    {
        // An untimed solve on its own copy supplies the counters. The cost is read through the
        // list after the solve, so probe must stay alive for this whole block.
        Solution probe = copy_of(start);
        const VisionFactors list = ba_ref::whole_map_factors(probe, c.INCREMENTAL_THRESHOLD, c.r3d_min_inlier_3d);
        if (list.size() != std::size_t(kShapes[state.range(0)].observations)) {
            state.SkipWithError("not every observation qualifies");
            return;
        }
        ba::WholeMapSolver solver(0.01, c.nb_lm_iteration_incremental, 0.9999, 1e-16);
        list.fill(solver);
        solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
        state.counters["iterations"] = double(solver.iteration);
        state.counters["final_cost"] = ba_ref::cost(list);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(start);
        state.ResumeTiming();
        optimise_all(map, c);
        benchmark::DoNotOptimize(map.poses.data());
    }
}
BENCHMARK(BM_OptimiseAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CeresAll(benchmark::State& state) {
    const Solution& start = bal(int(state.range(0)));
    const Config c = bal_config();
    // The second benchmark argument selects the linear solver: 0 for dense, 1 for sparse Schur.
    const auto type = state.range(1) == 0 ? ceres::DENSE_SCHUR : ceres::SPARSE_SCHUR;
    ceres::Solver::Summary summary;
    double final_cost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(start);
        const VisionFactors list = ba_ref::whole_map_factors(map, c.INCREMENTAL_THRESHOLD, c.r3d_min_inlier_3d);
        ba_ref::CeresBundle bundle;
        bundle.add(list);
        state.ResumeTiming();
        summary = bundle.solve(type, 50);
        state.PauseTiming();
        // The solution has to be written back before the cost is read, since the cost is evaluated
        // through the list built on map.
        bundle.write_back();
        final_cost = ba_ref::cost(list);
        state.ResumeTiming();
    }
    // Ceres records the initial evaluation as the first entry, so the number of steps is one less.
    state.counters["iterations"] = double(summary.iterations.size() - 1);
    state.counters["final_cost"] = final_cost;
    // Both solvers must reach the same minimum over the same factors.
    Solution ours = copy_of(start);
    // The list is built before optimise_all runs, so the factors are selected at the same starting
    // state as those given to Ceres.
    const VisionFactors list = ba_ref::whole_map_factors(ours, c.INCREMENTAL_THRESHOLD, c.r3d_min_inlier_3d);
    optimise_all(ours, c);
    const double ours_cost = ba_ref::cost(list);
    state.counters["ours_over_ceres_cost"] = ours_cost / final_cost;
    if (std::abs(ours_cost - final_cost) > 1e-6 * final_cost) state.SkipWithError("final costs differ");
}
BENCHMARK(BM_CeresAll)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

// A 12-keyframe window of a 200-keyframe map, default 10 iterations.
struct LongMap {
    Solution map;
    PoseGraph graph;
    Config config;
    // Selects the window once with a throwaway list, only to learn which keyframes to perturb. The
    // graph is built and the window selected while m still owns the map, so the move comes last.
    LongMap() {
        ba_test::NoisyMap m(200, 12000);
        config = ba_test::ba_config();
        config.nb_opt_key_frames = 10;
        graph = PoseGraph(m.map);
        VisionConstraintFactors probe;
        m.perturb(std::get<0>(update_fc_constraint_vision(probe, m.map, graph, config)));
        map = std::move(m.map);
    }
};
const LongMap& long_map() {
    static const LongMap m;
    return m;
}

void BM_OptimiseIncremental(benchmark::State& state) {
    const LongMap& m = long_map();
    // The flag stays true for the whole benchmark, so no run is asked to stop early.
    const std::atomic<bool> run{true};
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(m.map);
        state.ResumeTiming();
        optimise_incremental(map, m.config, m.graph, run);
        benchmark::DoNotOptimize(map.poses.data());
    }
}
BENCHMARK(BM_OptimiseIncremental)->Unit(benchmark::kMillisecond);

void BM_CeresIncremental(benchmark::State& state) {
    const LongMap& m = long_map();
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = copy_of(m.map);
        VisionConstraintFactors list;
        update_fc_constraint_vision(list, map, m.graph, m.config);
        ba_ref::CeresBundle bundle;
        bundle.add(list);
        state.ResumeTiming();
        // Only the solve is timed, with the limit of 10 iterations; the result is not written back
        // because the map copy is discarded.
        benchmark::DoNotOptimize(bundle.solve(ceres::DENSE_SCHUR, 10));
    }
}
BENCHMARK(BM_CeresIncremental)->Unit(benchmark::kMillisecond);

struct FunctorFixture {
    MultiCameras rig = wq::test::make_builder_rig(2, false);
    fq::Transform_<double> body{Eigen::Matrix3d(Eigen::AngleAxisd(0.2, Vec3(0.3, 1, 0.1).normalized())),
                                Vec3(0.1, -0.2, 0.3)};
    // Carries a point 3 units in front of camera 0 through the camera and body poses into the
    // world, so its depth is positive. It reads rig and body, so it must be declared after them.
    Vec3 p = body.R * (rig.cameras[0].R * Vec3(0.4, -0.3, 3.0) + rig.cameras[0].t) + body.t;
    Eigen::Vector2f obs{300.0f, 250.0f};
};

void BM_ReprojectionPoseP3D(benchmark::State& state) {
    const FunctorFixture f;
    const ReprojectionPoseP3D<0> functor(f.rig.cameras[0].ucm, f.rig.cameras[0], f.obs);
    Eigen::Vector2d r;
    Eigen::Matrix<double, 2, 6> J_pose;
    Eigen::Matrix<double, 2, 3> J_p;
    for (auto _ : state) {
        // Residual and Jacobians are both timed here, whereas BM_BareJacobPoseP3D times the
        // Jacobians alone on the same inputs.
        benchmark::DoNotOptimize(functor(f.body, f.p, r));
        functor.analytical_derivative(f.body, f.p, J_pose, J_p);
        benchmark::DoNotOptimize(J_pose.data());
        benchmark::DoNotOptimize(J_p.data());
    }
}
BENCHMARK(BM_ReprojectionPoseP3D);

void BM_BareJacobPoseP3D(benchmark::State& state) {
    const FunctorFixture f;
    const Camera& c = f.rig.cameras[0];
    Eigen::Matrix<double, 2, 6> J_pose;
    Eigen::Matrix<double, 2, 3> J_p;
    for (auto _ : state) {
        c.ucm.jacob_pose_p3d(f.body.R, f.body.t, c.R, c.t, f.p, J_pose, J_p);
        benchmark::DoNotOptimize(J_pose.data());
        benchmark::DoNotOptimize(J_p.data());
    }
}
BENCHMARK(BM_BareJacobPoseP3D);

}  // namespace
