// The IMU-only 3-DoF filter's cost on the HID reader thread: one update with the accelerometer
// offset estimation active (full history, turning samples) and one query between two states,
// beside a plain Eigen gyro step (quaternion times angle-axis, normalised); and the whole path of
// one sample, from a 63-byte report through the HID decoder, the IMU conversion and the IMU
// stream's callbacks to one orientation callback.
#include "bench/hid_imu_reports.h"
#include "bench/turning_imu.h"
#include "sdk/sensors/imu3dof/filter.h"
#include "sdk/sensors/imu_sample_conversion.h"
#include "sdk/sensors/orientation_stream_impl.h"
#include "transport/hid/include/hid_records.h"

#include <wq/device.h>
#include <wq/imu_sensor.h>
#include <wq/sdk.h>
#include <wq/time_server.h>

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// The sample k of the turning device.
wq::imu3dof::InertialData turning(int k) {
    const turning_imu::Sample s = turning_imu::sample(k);
    wq::imu3dof::InertialData d;
    d.time = s.time;
    d.gyro = s.gyro;
    d.accel = s.acc_g;
    d.temperature = 30;
    return d;
}

std::string benchFolder() { return turning_imu::folder("wq-bench-sdk-orientation"); }

void BM_eigen_gyro_step(benchmark::State& state) { turning_imu::eigenGyroStep(state); }
BENCHMARK(BM_eigen_gyro_step);

void BM_filter_update(benchmark::State& state) {
    wq::imu3dof::Filter filter("bench", benchFolder());
    int k = 0;
    for (; k < 600; ++k) filter.update(turning(k));  // the history full: the offset estimation runs
    for (auto _ : state) filter.update(turning(k++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_filter_update);

void BM_get3dofAt_between_states(benchmark::State& state) {
    wq::imu3dof::Filter filter("bench", benchFolder());
    for (int k = 0; k < 600; ++k) filter.update(turning(k));
    double t = 100 + 300.5 * turning_imu::kPeriod;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.get3dofAt(t));
        t += 1e-9;
    }
}
BENCHMARK(BM_get3dofAt_between_states);

// A report decoded by the HID engine, converted as the IMU stream converts it, pushed through the
// virtual device's IMU stream to an orientation stream, which calls one empty callback.
void BM_report_to_orientation_callback(benchmark::State& state) {
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(benchFolder());
    const auto device = std::dynamic_pointer_cast<wq::DeviceEx>(wq::getVirtualDevice());
    auto orientation = std::make_shared<wq::OrientationStreamImpl>(std::string("bench"));
    int delivered = 0;
    orientation->registerCallback([&](const wq::Orientation& o) {
        benchmark::DoNotOptimize(o.rotation()[0]);
        ++delivered;
    });
    orientation->start();

    wq::TimeServer server{wq::TimeServer::HostClock, 5000000};
    wq::detail::ImuTimeOrderDiagnostic diagnostic;
    FqSlam::HID_Private engine;
    engine.registerImuCallback([&](const std::shared_ptr<FqSlam::imu>& p) {
        wq::Imu s = wq::detail::convertImuPacket(*p, nullptr, server, "bench", diagnostic);
        for (double& a : s.accel) a *= 9.80665;  // no calibration: the packet's g
        device->pushImu(s, false, false);
    });
    engine.stop();
    HidImuReports reports({0.01f, -0.02f, 0.98f}, {0.1f, 0.2f, 0.3f}, 305.f);
    for (auto _ : state) reports.dispatchNext(engine);
    state.SetItemsProcessed(state.iterations());
    state.counters["delivered"] = delivered;
    orientation->stop();
    orientation.reset();
    std::filesystem::current_path(saved);
}
BENCHMARK(BM_report_to_orientation_callback);

}  // namespace
