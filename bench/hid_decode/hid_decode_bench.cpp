// Decoding plus dispatch of one input report, as the reader thread does it for every report
// (1000 per second from a device), and the pose decoders' matrix-to-quaternion step against Eigen.
#include "transport/hid/src/hid_private.h"
#include "transport/hid/src/rotation_math.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

using Report = std::array<uint8_t, 128>;

void putU32(Report& r, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void putFloat(Report& r, int at, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(r, at, bits);
}

// An engine with the callbacks the SDK registers; its reader is stopped, the benchmark dispatches.
// (Registering starts the reader on the unbound engine, which logs "No HID available" once.)
struct Engine {
    FqSlam::HID_Private engine;
    std::atomic<long> delivered{0};
    Engine() {
        engine.registerImuCallback([this](const auto&) { delivered.fetch_add(1, std::memory_order_relaxed); });
        engine.registerPoseCallback([this](const auto&) { delivered.fetch_add(1, std::memory_order_relaxed); });
        engine.registerEventCallback([this](const auto&) { delivered.fetch_add(1, std::memory_order_relaxed); });
        engine.stop();
    }
};

void BM_dispatch_default_imu(benchmark::State& state) {
    Engine e;
    Report r{0x01, 0xBD, 0xDF};
    const float accel[3] = {0.01f, -0.98f, 0.12f};
    for (int i = 0; i < 3; ++i) {
        putFloat(r, 15 + 4 * i, accel[i]);
        putFloat(r, 27 + 4 * i, 0.001f * (i + 1));
        putFloat(r, 39 + 4 * i, 20.0f + i);
    }
    putFloat(r, 51, 305.0f);
    uint32_t time = 1;
    for (auto _ : state) {
        // A new sample each time, or the duplicate check drops it. The engine has read no firmware
        // version (0.0.0), so the time words are float32 milliseconds.
        time = (time + 1) & 0xFFFFFF;
        putFloat(r, 3, static_cast<float>(time));
        e.engine.dispatch(r.data(), 63, time);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["records"] = benchmark::Counter(static_cast<double>(e.delivered.load()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_dispatch_default_imu);

void BM_dispatch_default_pose(benchmark::State& state) {
    Engine e;
    Report r{0x01, 0xA2, 0x33};
    // A rotation of about 30 degrees about z, in units of 2^-14.
    const int16_t rotation[9] = {14189, -8192, 0, 8192, 14189, 0, 0, 0, 16384};
    for (int i = 0; i < 9; ++i) {
        r[19 + 2 * i] = static_cast<uint8_t>(rotation[i]);
        r[20 + 2 * i] = static_cast<uint8_t>(rotation[i] >> 8);
    }
    putU32(r, 7, 16384);
    uint32_t time = 1;
    for (auto _ : state) {
        putU32(r, 3, ++time);
        e.engine.dispatch(r.data(), 63, time);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["records"] = benchmark::Counter(static_cast<double>(e.delivered.load()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_dispatch_default_pose);

const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> kRotation =
    Eigen::AngleAxisd(2.5, Eigen::Vector3d(0.2, -0.6, 0.77).normalized()).toRotationMatrix();

void BM_matrix_to_quaternion(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(FqSlam::detail::matrixToQuaternion(kRotation.data(), true));
    }
}
BENCHMARK(BM_matrix_to_quaternion);

void BM_eigen_quaternion_from_matrix(benchmark::State& state) {
    const Eigen::Matrix3d R = kRotation;
    for (auto _ : state) {
        Eigen::Quaterniond q(R);
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(BM_eigen_quaternion_from_matrix);

}  // namespace
