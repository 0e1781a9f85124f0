/*
 * Measures what it costs to copy a ResultLoc and to copy or move a LocalBase, each beside a plain
 * memcpy of about as many bytes as the object holds. Two builders fill the objects with 2,000
 * features before the timed loops start, and two payload functions add up the matching sizes by
 * hand. Those sums have to follow the builders: a field filled in one but not counted in the other
 * shifts the memcpy reference without any error.
 */
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kFeatures = 2000;
constexpr int kCameras = 2;

// Values are distinct across all descriptors: i = 2 holds 32 to 47, and the largest, 31,999, is
// still exact in a float.
w::DescriptorFACD descriptor(int i) {
    std::array<float, 16> v;
    for (int k = 0; k < 16; ++k) v[k] = float(i * 16 + k);
    return w::DescriptorFACD(v);
}

// A result as the loop hands it to a mapping job: full IMU ring, three frame sets sharing their
// images, 2,000 features with descriptors and a default configuration.
ResultLoc job_result() {
    // The array deleter is given explicitly because the pointer's element type is a single byte,
    // for which the default would be delete instead of delete[]. The trailing parentheses zero the
    // pixels.
    auto pixels = std::shared_ptr<const std::uint8_t>(new std::uint8_t[640 * 480](), std::default_delete<std::uint8_t[]>());
    ResultLoc r;
    for (int s = 0; s < 3; ++s) {
        w::Frames set;
        set.capture_id = s;
        for (int c = 0; c < kCameras; ++c) {
            w::Frame f;
            f.image = fqMat(480, 640, 0, pixels);
            f.index = std::uint64_t(c);
            set.frames.push_back(f);
        }
        r.frames_buffer.push_back(set);
    }
    // The current set repeats the newest buffered one, so the result holds four sets of two
    // frames, the 4 * kCameras in the payload sum.
    r.frames = r.frames_buffer.back();
    for (std::size_t i = 0; i < ResultLoc::kImuHistory; ++i) {
        ImuData d;
        d.time = double(i);
        r.imu_buffer.push_back(d);
    }
    for (int i = 0; i < kFeatures; ++i) {
        r.p2ds.emplace_back(float(i), float(i));
        r.descriptors.push_back(descriptor(i));
    }
    // The two ranges split the feature indices at 1,000 and together cover all 2,000.
    r.ranges.emplace_back(0, 0, 0, kFeatures / 2);
    r.ranges.emplace_back(0, 1, kFeatures / 2, kFeatures);
    return r;
}

// Pixels are left out since the frames share them; the few ranges are not counted either.
std::size_t result_payload_bytes() {
    return sizeof(ResultLoc) + ResultLoc::kImuHistory * sizeof(ImuData) +
           kFeatures * (sizeof(Eigen::Vector2f) + sizeof(w::DescriptorFACD)) + 4 * kCameras * sizeof(w::Frame);
}

LocalBase local_map() {
    LocalBase base({1, 2});
    LocalMap& m = base.local_map;
    // The five lists run in parallel: entry i of each belongs to the same feature, so they must
    // grow together.
    for (int i = 0; i < kFeatures; ++i) {
        m.descriptors.push_back(descriptor(i));
        m.p3ds.emplace_back(float(i), 0.0f, 1.0f);
        m.i3ds.push_back(std::uint64_t(i));
        m.p2ds.emplace_back(float(i), 0.0f);
        m.flags.push_back(true);
    }
    m.ranges.emplace_back(0, 0, 0, kFeatures);
    return base;
}

// Flags are counted as one bit each, 250 bytes for 2,000 features.
std::size_t local_map_payload_bytes() {
    return sizeof(LocalBase) + kFeatures * (sizeof(w::DescriptorFACD) + sizeof(Eigen::Vector3f) +
                                            sizeof(std::uint64_t) + sizeof(Eigen::Vector2f)) +
           kFeatures / 8;
}

void memcpy_of(benchmark::State& state, std::size_t bytes) {
    // Both buffers are allocated and written before the loop, so the reference contains no
    // allocation or first-touch page faults.
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(bytes);
}

void BM_ResultLocCopy(benchmark::State& state) {
    const ResultLoc source = job_result();
    for (auto _ : state) {
        // The copy is constructed and destroyed within the iteration, so the time includes freeing
        // its memory.
        ResultLoc copy(source);
        benchmark::DoNotOptimize(copy.imu_buffer.size());
    }
    state.counters["bytes"] = double(result_payload_bytes());
}
BENCHMARK(BM_ResultLocCopy)->Unit(benchmark::kMicrosecond);

void BM_ResultLocPayloadMemcpy(benchmark::State& state) { memcpy_of(state, result_payload_bytes()); }
BENCHMARK(BM_ResultLocPayloadMemcpy)->Unit(benchmark::kMicrosecond);

void BM_LocalBaseCopy(benchmark::State& state) {
    const LocalBase source = local_map();
    // The target outlives the iterations, so from the second one on the assignment meets an
    // already filled object, and vectors can reuse their capacity. BM_ResultLocCopy, in contrast,
    // builds from nothing each time.
    LocalBase target;
    for (auto _ : state) {
        target = source;
        benchmark::DoNotOptimize(target.local_map.p3ds.data());
    }
}
BENCHMARK(BM_LocalBaseCopy)->Unit(benchmark::kMicrosecond);

// Two moves per iteration (there and back), so the map never has to be rebuilt.
void BM_LocalBaseMoveTwice(benchmark::State& state) {
    LocalBase a = local_map();
    LocalBase b;
    for (auto _ : state) {
        b = std::move(a);
        // Moving back refills a before it is read below and before the next iteration; a single
        // move costs about half the reported time.
        a = std::move(b);
        benchmark::DoNotOptimize(a.local_map.p3ds.data());
    }
}
BENCHMARK(BM_LocalBaseMoveTwice)->Unit(benchmark::kMicrosecond);

void BM_LocalBasePayloadMemcpy(benchmark::State& state) { memcpy_of(state, local_map_payload_bytes()); }
BENCHMARK(BM_LocalBasePayloadMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
