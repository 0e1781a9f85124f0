// The coordinator's relocalisation on the EuRoC excerpt's map (frames 0-59 fed at their
// ground-truth poses), single thread, frames 60-94 in turn:
// - worst case: method 1 on the local keyframes, then five vocabulary candidates on the current
//   map, none of them a neighbour of another, every one localised in full (the real
//   fast_result_localization, whose inlier count is then reported one below the relocalisation
//   threshold, so that no attempt succeeds and the search never stops early);
// - one method-1 attempt alone (relocalised on the local keyframes).
// Times are thread CPU seconds (the machine may be shared); counter ratio_to_frame = mean seconds
// per call / 0.05 s (the frame period), ms_per_call the mean itself, beside BM_FramePeriod's 50 ms.
#include "slam/coordinator/vezuzovizaze.h"
#include "slam/frame/result.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/vezuzovizaze_test_access.h"
#include "tests/support/euroc_mapping.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <set>

namespace {

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

struct RelocBench {
    wq::test::MappingFeed data;
    mapping_test::FakeManagers managers;
    std::unique_ptr<Vezuzovizaze> mapping;
    std::vector<unsigned> local_keyframes;
    std::vector<std::uint32_t> spread;  // five candidates, none among another's best 3 neighbours
    bool cap = false;

    explicit RelocBench(const std::filesystem::path& mav0) : data(wq::test::load_mapping_feed(mav0, 1, true)) {
        MappingServices services = default_mapping_services();
        managers.install(services);
        const auto localise = services.fast_result_localization;
        services.fast_result_localization = [this, localise](ResultLoc& r, const LocalBase& base, Config c, bool prior) {
            localise(r, base, std::move(c), prior);
            if (cap) r.nb_inliers = std::min<std::uint64_t>(r.nb_inliers, data.config.min_inlier_to_be_re_localized - 1);
        };
        mapping = std::make_unique<Vezuzovizaze>(data.config, services);
        wq::test::feed(*mapping, std::vector<ResultLoc>(data.frames.begin(), data.frames.begin() + 60), data.config, 4);
        local_keyframes = mapping->get_local_keyframes();
        std::set<std::uint32_t> tried;
        for (std::uint32_t k = 0; k < mapping->get_solution().poses.size() && spread.size() < 5; ++k) {
            if (tried.count(k)) continue;
            spread.push_back(k);
            tried.insert(k);
            for (std::uint32_t n : mapping->get_pose_graph().best_neighbours(k, 3)) tried.insert(n);
        }
        managers.current->candidates = spread;
    }

    // Seconds of one call_reloc of frame i with the local keyframes of the built map.
    double relocalise(std::size_t i, bool& found) {
        ResultLoc r = data.frames[60 + i % 35];
        r.pose = w::PoseT(fq::Transform_<double>(), r.pose.time);
        r.nb_inliers = 0;
        LocalBase local;
        VezuzovizazeTestAccess::local_keyframes(*mapping) = local_keyframes;
        const double start = thread_seconds();
        found = mapping->call_reloc(r, local);
        return thread_seconds() - start;
    }
};

void run(benchmark::State& state, bool worst) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0";
    if (!std::filesystem::exists(mav0)) return state.SkipWithError("euroc-micro not found");
    RelocBench bench(mav0);
    if (bench.spread.size() < 5) return state.SkipWithError("fewer than five separate candidates");
    bench.cap = worst;
    double seconds = 0.0;
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        bool ok = false;
        const double s = bench.relocalise(i++, ok);
        state.SetIterationTime(s);
        seconds += s;
        found += ok ? 1 : 0;
    }
    const double n = double(state.iterations());
    state.counters["ratio_to_frame"] = seconds / n / 0.05;
    state.counters["ms_per_call"] = 1e3 * seconds / n;
    state.counters["relocalised"] = double(found) / n;
}

void BM_RelocalisationWorstCase(benchmark::State& state) { run(state, true); }
void BM_RelocalisationMethod1(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_RelocalisationWorstCase)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(35);
BENCHMARK(BM_RelocalisationMethod1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(35);

// The 50 ms period of the 20 Hz cameras, as the reference of the per-call counters.
void BM_FramePeriod(benchmark::State& state) {
    constexpr double kFramePeriodMs = 50.0;
    for (auto _ : state) benchmark::DoNotOptimize(kFramePeriodMs);
    state.counters["ms_per_call"] = kFramePeriodMs;
}
BENCHMARK(BM_FramePeriod);

}  // namespace
