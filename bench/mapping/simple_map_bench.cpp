// The mixed-mode map module on the EuRoC excerpt, single thread: the device results of the
// mixed-mode loop are recorded once, then replayed into a fresh module:
// - update_map per result (copy, checks, decision, coordinator), counters per_result_s and
//   ratio_to_frame (per_result_s / the 50 ms frame period);
// - optimize_map on the replayed module, one incremental optimisation pass per iteration.
#include "slam/coordinator/simple_map.h"
#include "tests/support/euroc_mapping.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace {

struct Recording {
    wq::test::MappingFeed data;
    std::vector<ResultLoc> sent;
};

// The results the device sent in the mixed-mode loop (nullopt without the shared data).
const std::optional<Recording>& recording() {
    static const std::optional<Recording> r = []() -> std::optional<Recording> {
        const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0";
        if (!std::filesystem::exists(mav0)) return std::nullopt;
        Recording rec;
        rec.data = wq::test::load_mapping_feed(mav0, 1, true);
        // The excerpt's features were detected with a target of 500 per camera.
        rec.data.config.loc_detection.target = 500;
        SimpleMap module(rec.data.config);
        rec.sent = wq::test::run_mixed_mode(module, rec.data.frames, rec.data.config).sent;
        return rec;
    }();
    return r;
}

void BM_SimpleMapUpdatePerResult(benchmark::State& state) {
    const auto& rec = recording();
    if (!rec) return state.SkipWithError("euroc-micro not found");
    double per_result = 0.0;
    for (auto _ : state) {
        SimpleMap module(rec->data.config);
        const auto start = std::chrono::steady_clock::now();
        for (const ResultLoc& r : rec->sent) module.update_map(r);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        per_result = seconds / double(rec->sent.size());
        state.SetIterationTime(seconds);
    }
    state.counters["per_result_s"] = per_result;
    state.counters["ratio_to_frame"] = per_result / 0.05;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(rec->sent.size()));
}
BENCHMARK(BM_SimpleMapUpdatePerResult)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_SimpleMapOptimize(benchmark::State& state) {
    const auto& rec = recording();
    if (!rec) return state.SkipWithError("euroc-micro not found");
    SimpleMap module(rec->data.config);
    for (const ResultLoc& r : rec->sent) module.update_map(r);
    for (auto _ : state) module.optimize_map();
    state.counters["keyframes"] = double(module.solution().poses.size());
    state.counters["points"] = double(module.solution().p3ds.size());
}
BENCHMARK(BM_SimpleMapOptimize)->Unit(benchmark::kMillisecond);

}  // namespace
