// Visual-inertial bundle adjustments against Ceres DENSE_SCHUR on the same factor lists: the
// pre-integration and bias variants on a 12-keyframe window of a 200-keyframe synthetic map, and
// the inertial map initialisation on 2 s of 200 Hz IMU, and the pre-integration variant on the
// semi-synthetic EuRoC window.
#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/inertial_ba_solvers.h"
#include "slam/optimization/inertial_bundle_adjustment.h"
#include "slam/optimization/vision_factors.h"
#include "slam/inertial/inertial_initialization.h"
#include "tests/ba/ceres_inertial.h"
#include "tests/ba/euroc_inertial_fixture.h"
#include "tests/ba/inertial_fixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// 200 keyframes 0.25 s apart, 12,000 points; the newest window perturbed; nb_opt_key_frames 11
// (window of up to 12 keyframes), 10 iterations.
struct LongInertialMap {
    Solution map;
    PoseGraph graph;
    Config config;
    LongInertialMap() {
        inertial_test::InertialMapOptions o;
        o.keyframes = 200;
        o.points = 12000;
        o.imu.white = true;
        inertial_test::InertialMap m(o);
        config = inertial_test::inertial_config();
        config.nb_opt_key_frames = 11;
        graph = PoseGraph(m.map);
        VisionFactors probe;
        m.perturb(std::get<0>(update_fc_vision(probe, m.map, graph, {}, config)), 0.05, 1.0, 0.2);
        map = std::move(m.map);
    }
};
const LongInertialMap& long_inertial_map() {
    static const LongInertialMap m;
    return m;
}

// One variant on a fresh copy of the window per run (the copy is not timed); its trace on standard
// output is dropped.
template <class Run>
void time_variant(benchmark::State& state, Run run) {
    const auto& m = long_inertial_map();
    std::ostringstream sink;
    auto* saved = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = m.map;
        sink.str("");
        state.ResumeTiming();
        run(map, m);
        benchmark::DoNotOptimize(map.poses.data());
    }
    std::cout.rdbuf(saved);
}

void BM_PreIntegrationVariant(benchmark::State& state) {
    const std::atomic<bool> enable{true};
    time_variant(state, [&](Solution& map, const LongInertialMap& m) {
        optimise_incremental_with_inertial_pre_int(map, m.config, m.graph, enable);
    });
}
BENCHMARK(BM_PreIntegrationVariant)->Unit(benchmark::kMillisecond);

// Ceres DENSE_SCHUR on the window's vision list and the IMU list that add_imu builds for the free
// keyframes, nb_lm_iteration_incremental iterations; building is not timed.
template <class Imu, class AddImu>
void ceres_window(benchmark::State& state, const Solution& base, const PoseGraph& graph, const Config& config,
                  AddImu add_imu) {
    std::ostringstream sink;
    auto* saved = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = base;
        VisionFactors vision;
        const auto free = std::get<0>(update_fc_vision(vision, map, graph, {}, config));
        Imu imu;
        add_imu(imu, map, free);
        ba_ref::ListBundle bundle;
        bundle.add(vision);
        bundle.add(imu);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bundle.solve(int(config.nb_lm_iteration_incremental)));
    }
    std::cout.rdbuf(saved);
}
template <class Imu, class AddImu>
void ceres_window(benchmark::State& state, AddImu add_imu) {
    const auto& m = long_inertial_map();
    ceres_window<Imu>(state, m.map, m.graph, m.config, add_imu);
}

void BM_CeresPreIntegration(benchmark::State& state) {
    const auto& c = long_inertial_map().config;
    const Eigen::Vector3d g(0, c.gravity_force, 0);
    ceres_window<ImuFactors>(state, [&](ImuFactors& imu, Solution& map, const std::set<int>& free) {
        update_pre_int_fc_imu(imu, map, free, g, c.weight_imu);
    });
}
BENCHMARK(BM_CeresPreIntegration)->Unit(benchmark::kMillisecond);

void BM_BiasVariant(benchmark::State& state) {
    time_variant(state, [](Solution& map, const LongInertialMap& m) {
        optimise_incremental_with_inertial_bias_pre_int(map, m.config, m.graph);
    });
}
BENCHMARK(BM_BiasVariant)->Unit(benchmark::kMillisecond);

void BM_CeresBias(benchmark::State& state) {
    const auto& c = long_inertial_map().config;
    // The blocks outlive the solve: one per run, rebuilt from the map copy.
    std::unique_ptr<BiasBlocks> blocks;
    ceres_window<BiasImuFactors>(state, [&](BiasImuFactors& imu, Solution& map, const std::set<int>& free) {
        blocks = std::make_unique<BiasBlocks>(map, c.gravity_force);
        update_bias_fc_imu(imu, map, free, *blocks, c.weight_imu);
    });
}
BENCHMARK(BM_CeresBias)->Unit(benchmark::kMillisecond);

// optimise_inertial on 9 keyframes (2 s) of the synthetic trajectory with 300 points.
void BM_OptimiseInertial(benchmark::State& state) {
    inertial_test::InertialMapOptions o;
    o.keyframes = 9;
    o.points = 300;
    const inertial_test::InertialMap m(o);
    Solution young = m.map;
    young.velocities.clear();
    young.imu_preintegrations.clear();
    const auto samples = m.traj.samples(0.3, 3.0, 200.0);
    ImuBuffer imu(samples.size());
    for (const auto& s : samples) {
        ImuData d;
        d.time = s.t;
        d.gyro = s.gyro;
        d.accel = s.acc;
        imu.push_back(d);
    }
    const Config config = inertial_test::inertial_config();
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = young;
        state.ResumeTiming();
        benchmark::DoNotOptimize(optimise_inertial(map, config, imu));
    }
}
BENCHMARK(BM_OptimiseInertial)->Unit(benchmark::kMillisecond);

// The semi-synthetic EuRoC window of the tests (13 keyframes every fourth frame, bias-corrected
// recorded IMU, 2,000 points through the excerpt's rig, 0.5 px), its vision window perturbed by
// 5 cm, 1° and 0.2 m/s; built once. `error` is set when the excerpt cannot be read.
struct EurocWindow {
    std::unique_ptr<inertial_test::InertialMap> m;
    Config config = inertial_test::inertial_config();
    PoseGraph graph;
    std::set<int> window;
    std::string error;
    EurocWindow() {
        const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
        try {
            m = std::make_unique<inertial_test::InertialMap>(
                inertial_test::euroc_inertial_map(inertial_test::EurocRecording(mav0), true));
        } catch (const std::exception& e) {
            error = e.what();
            return;
        }
        graph = PoseGraph(m->map);
        VisionFactors probe;
        window = std::get<0>(update_fc_vision(probe, m->map, graph, {}, config));
        m->perturb(window, 0.05, 1.0, 0.2);
    }
};
const EurocWindow& euroc_window() {
    static const EurocWindow w;
    return w;
}

// One call of the pre-integration variant on the EuRoC window; the copy is not timed.
// Aim: at most 15 ms.
void BM_EurocSemiSyntheticWindow(benchmark::State& state) {
    const EurocWindow& w = euroc_window();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    state.counters["free_keyframes"] = double(w.window.size());
    state.counters["observations"] = double(w.m->map.p2ds.size());
    const std::atomic<bool> enable{true};
    std::ostringstream sink;
    auto* saved = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        state.PauseTiming();
        Solution map = w.m->map;
        sink.str("");
        state.ResumeTiming();
        optimise_incremental_with_inertial_pre_int(map, w.config, w.graph, enable);
        benchmark::DoNotOptimize(map.poses.data());
    }
    std::cout.rdbuf(saved);
}
BENCHMARK(BM_EurocSemiSyntheticWindow)->Unit(benchmark::kMillisecond);

// Ceres DENSE_SCHUR on the EuRoC window's vision and IMU lists, the same iteration count; building
// is not timed.
void BM_CeresEurocSemiSyntheticWindow(benchmark::State& state) {
    const EurocWindow& w = euroc_window();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    const Eigen::Vector3d g(0, w.config.gravity_force, 0);
    ceres_window<ImuFactors>(state, w.m->map, w.graph, w.config,
                             [&](ImuFactors& imu, Solution& map, const std::set<int>& free) {
                                 update_pre_int_fc_imu(imu, map, free, g, w.config.weight_imu);
                             });
}
BENCHMARK(BM_CeresEurocSemiSyntheticWindow)->Unit(benchmark::kMillisecond);

}  // namespace
