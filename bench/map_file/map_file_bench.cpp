#include "slam/calibration/calibration.h"
#include "slam/config/config.h"
#include "slam/map/map_file.h"
#include "slam/map/shared_map.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <limits>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 1,000 keyframes of a 2-camera rig: about 800,000 observations.
Solution& large_map() {
    static Solution map = [] {
        wq::test::MapBuilderOptions o;
        o.cameras = 2;
        o.keyframes = 1000;
        o.points = 32000;
        o.step = 0.5;
        o.max_depth = 6.0;
        return wq::test::build_map(o);
    }();
    return map;
}

const std::string& large_file() {
    static const std::string bytes = serialize_to_string(large_map());
    return bytes;
}

void counters(benchmark::State& state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(large_file().size()));
    state.counters["MB"] = double(large_file().size()) / 1e6;
    state.counters["observations"] = double(large_map().nb_observation());
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& bytes = large_file();
    std::vector<char> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    counters(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// Raw write speed: the same bytes to a file of the build folder (page cache, no sync).
void BM_Fwrite(benchmark::State& state) {
    const std::string& bytes = large_file();
    for (auto _ : state) {
        std::FILE* f = std::fopen(WQ_BENCH_SCRATCH, "wb");
        if (f == nullptr) {
            state.SkipWithError("cannot create the scratch file");
            return;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::remove(WQ_BENCH_SCRATCH);
    counters(state);
}
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);

void write_to_string_stream(benchmark::State& state) {
    const Solution& map = large_map();
    for (auto _ : state) {
        std::ostringstream os(std::ios::out | std::ios::binary);
        serialize_to_buf(os.rdbuf(), map);
        benchmark::DoNotOptimize(os.tellp());
    }
    counters(state);
}

void read_session(benchmark::State& state) {
    const std::string& bytes = large_file();
    for (auto _ : state) {
        std::stringbuf buffer(bytes, std::ios::in | std::ios::binary);
        Solution map;
        parse_solution_from_buf(&buffer, map);
        benchmark::DoNotOptimize(map.p2ds.data());
    }
    counters(state);
}

void BM_WriteToStringStream(benchmark::State& state) { write_to_string_stream(state); }
BENCHMARK(BM_WriteToStringStream)->Unit(benchmark::kMillisecond);

// The same into a string buffer whose storage is reserved once, as memcpy's target is: the
// writer's own cost without the growth and first touch of a fresh 70 MB string.
void BM_WriteToReservedStringBuf(benchmark::State& state) {
    const Solution& map = large_map();
    std::string storage;
    storage.reserve(large_file().size());
    for (auto _ : state) {
        storage.clear();
        std::stringbuf buffer(std::move(storage), std::ios::out | std::ios::binary);
        serialize_to_buf(&buffer, map);
        storage = std::move(buffer).str();
        benchmark::DoNotOptimize(storage.data());
    }
    if (storage != large_file()) state.SkipWithError("the bytes differ");
    counters(state);
}
BENCHMARK(BM_WriteToReservedStringBuf)->Unit(benchmark::kMillisecond);

void BM_ReadSession(benchmark::State& state) { read_session(state); }
BENCHMARK(BM_ReadSession)->Unit(benchmark::kMillisecond);

// Fresh pages are expensive on a virtual machine: the first touch of a new 70 MB string or of a
// map's 100 MB of containers costs more than the encoding. From here on the heap keeps what it
// frees (no mmap, no trim), so repeated writes and reads reuse touched memory: the readers' and
// writers' own cost.
void keep_heap() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

void BM_WriteToStringStreamWarmHeap(benchmark::State& state) {
    keep_heap();
    write_to_string_stream(state);
}
BENCHMARK(BM_WriteToStringStreamWarmHeap)->Unit(benchmark::kMillisecond);

void BM_ReadSessionWarmHeap(benchmark::State& state) {
    keep_heap();
    read_session(state);
}
BENCHMARK(BM_ReadSessionWarmHeap)->Unit(benchmark::kMillisecond);

void BM_MakeSharedMap(benchmark::State& state) {
    Config config;
    config.COMPUTE_POSE_THRESHOLD = 4.0;
    auto calibration = std::make_shared<CalibrationXModel>(2);
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    const float k[] = {640, 480, 300, 300, 320, 240};
    for (int c = 0; c < 2; ++c) {
        float r[9], t[3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) r[3 * i + j] = float(rig.cameras[c].R(i, j));
            t[i] = float(rig.cameras[c].t(i));
        }
        calibration->setK(c, fq::CameraModelTypeCodes::PINHOLE, k, -1);
        calibration->setR(c, r, 9);
        calibration->setT(c, t, 3);
    }
    config.fisheyes_calibration = calibration;
    const Solution& map = large_map();
    for (auto _ : state) {
        Solution shared = make_shared_map(map, config);
        benchmark::DoNotOptimize(shared.p2ds.data());
    }
    state.counters["observations"] = double(map.nb_observation());
}
BENCHMARK(BM_MakeSharedMap)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
