// The mixed-mode exchange on full records, each beside a memcpy of the record's bytes (aim: below
// 100 µs each, so the device's delivery thread is never held):
// - a device record with 768 features per camera pair and 2304 used points decoded into a
//   localisation result (and into the intermediate record alone);
// - a local base of 1152 points and 1152 extra points encoded into the reply record.
#include "slam_api/src/edge_exchange.h"

#include "slam/impl/log/logger.h"
#include "tests/support/edge_records.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

wq::test::EdgeDeviceRecord full_record() {
    wq::test::EdgeDeviceRecord r;
    r.stereo_calibration().nb_cameras(4).state(3).timestamp_us(1000000);
    for (std::size_t c = 0; c < 4; ++c)
        r.feature_range(c, std::int32_t(384 * (c % 2)), std::int32_t(384 * (c % 2 + 1)));
    for (std::size_t pair = 0; pair < 2; ++pair)
        for (std::size_t i = 0; i < 768; ++i) {
            r.keypoint(pair, i, std::uint16_t(i % 640), std::uint16_t(i / 2));
            std::array<std::int16_t, 16> d;
            for (std::size_t j = 0; j < 16; ++j) d[j] = std::int16_t(37 * i + 11 * j);
            r.descriptor(pair, i, d);
            if (pair == 0) r.feature_flag(i, std::uint8_t(i % 2));
        }
    for (std::size_t k = 0; k < 2304; ++k)
        r.used(k, k % 3 ? std::int32_t(k) : 10000000 + std::int32_t(k), std::int32_t(k % 768));
    return r.used_range(0, 0, 1152).used_range(1, 1152, 2304).used_i3d_size(2304);
}

LocalBase full_local_base() {
    LocalBase base;
    base.link_id = 3;
    for (int i = 0; i < 1152; ++i) {
        std::array<float, 16> v;
        for (int j = 0; j < 16; ++j) v[j] = float((i + j) % 17) / 17.0f - 0.5f;
        base.local_map.p3ds.emplace_back(float(i), 1.0f, 2.0f);
        base.local_map.i3ds.push_back(std::uint64_t(i));
        base.local_map.descriptors.emplace_back(v);
        base.more_points.p3ds.emplace_back(float(i), 3.0f, 4.0f);
        base.more_points.ids.emplace_back(10000000 + i);
        base.more_points.descriptors.emplace_back(v);
    }
    base.local_map.ranges = {{0, 0, 0, 576}, {0, 1, 576, 1152}};
    base.more_points.ranges = {{0, 0, 0, 576}, {0, 1, 576, 1152}};
    return base;
}

void DecodeToResult(benchmark::State& state) {
    fq::log::priv::loggerStaticsSingleton().console_level.store(fq::log::NONE);
    const wq::test::EdgeDeviceRecord record = full_record();
    for (auto _ : state) {
        ResultLoc result;
        benchmark::DoNotOptimize(convert(std::span(record.bytes), result));
        benchmark::DoNotOptimize(result.p2ds.data());
    }
}
BENCHMARK(DecodeToResult)->Unit(benchmark::kMicrosecond);

void DecodeToDataFromDevice(benchmark::State& state) {
    const wq::test::EdgeDeviceRecord record = full_record();
    DataFromDevice data;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(std::span(record.bytes), data));
        benchmark::DoNotOptimize(data.p2ds.data());
    }
}
BENCHMARK(DecodeToDataFromDevice)->Unit(benchmark::kMicrosecond);

// The copy the session makes of each reply, and the floor of any decoding: the bytes moved once.
void CopyBytes(benchmark::State& state) {
    const std::vector<std::uint8_t> from(std::size_t(state.range(0)), 1);
    for (auto _ : state) {
        auto to = std::make_unique_for_overwrite<std::uint8_t[]>(from.size());
        std::memcpy(to.get(), from.data(), from.size());
        benchmark::DoNotOptimize(to.get());
    }
}
BENCHMARK(CopyBytes)->Arg(fq::edge::kExportSize)->Arg(fq::edge::kImportSize)->Unit(benchmark::kMicrosecond);

void EncodeReply(benchmark::State& state) {
    const LocalBase base = full_local_base();
    auto record = std::make_unique<fq::edge::Import_local_map_info>();
    for (auto _ : state) {
        convert(base, *record);
        benchmark::DoNotOptimize(record.get());
    }
}
BENCHMARK(EncodeReply)->Unit(benchmark::kMicrosecond);

}  // namespace
