// The IMU stream's cost per sample on the HID reader thread: the packet-to-record conversion with
// one empty callback (no calibration, offset form, extended form) and the full path from a 63-byte
// report (HID decode and dispatch, then conversion), beside its parts run alone: the time server,
// the SLAM library's correction and a plain Eigen MA·(a − ba) with the scaling.
#include "bench/hid_imu_reports.h"
#include "sdk/sensors/imu_sample_conversion.h"
#include "slam/calibration/imu_calibration_ext.h"
#include "transport/hid/include/hid_records.h"
#include "transport/hid/src/hid_private.h"

#include <wq/callback_map.h>
#include <wq/imu_sensor.h>
#include <wq/time_server.h>

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double kG = 9.806650161743164;

std::vector<std::int8_t> offsetBuffer() {
    std::array<float, 28> f{};
    for (int half : {0, 14}) {
        f[half + 0] = 1.01f;
        f[half + 4] = 0.99f;
        f[half + 8] = 1.02f;
        f[half + 1] = 0.01f;
        f[half + 9] = 0.02f;
        f[half + 10] = -0.01f;
        f[half + 12] = 300.0f;
    }
    std::vector<std::int8_t> bytes(112);
    std::memcpy(bytes.data(), f.data(), bytes.size());
    return bytes;
}

wq::ImuSensorCalibration extendedCalibration() {
    fq::ImuCalibrationExt::RawStructure r;
    const float dal[6] = {1.01f, 0.01f, 0.99f, -0.02f, 0.015f, 1.005f};
    for (int i = 0; i < 6; ++i) r.DaL[i] = r.DwL[i] = dal[i];
    r.Rw[3] = 1.0f;
    r.Aw[0] = 0.001f;
    r.accel_bias[0] = 0.05f;
    r.gyro_bias[2] = 0.003f;
    auto model = std::make_shared<fq::ImuCalibrationExt>();
    model->init(r);
    wq::ImuSensorCalibration c;
    c.setCalibration(model);
    return c;
}

FqSlam::imu packet(std::int64_t deviceTime) {
    FqSlam::imu p;
    p.edgeTimestamp = deviceTime;
    p.hostTimestamp = deviceTime + 500;
    p.accel[0] = 0.01f;
    p.accel[2] = 0.98f;
    p.gyro[1] = 0.002f;
    return p;
}

// The stream's sample path without its HID subscription: conversion, then the callbacks.
struct Stream {
    wq::TimeServer server{wq::TimeServer::HostClock, 5000000};
    wq::detail::ImuTimeOrderDiagnostic diagnostic;
    wq::CallbackMap<const wq::Imu&> callbacks;
    std::shared_ptr<const wq::ImuSensorCalibration> calibration;
    Stream() { callbacks.registerCallback([](const wq::Imu& s) { benchmark::DoNotOptimize(s.accel[0]); }); }
    void onPacket(const FqSlam::imu& p) {
        const wq::Imu s = wq::detail::convertImuPacket(p, calibration.get(), server, "bench", diagnostic);
        if (callbacks.hasRegistered()) callbacks.sendSignal(s);
    }
};

// 0: no calibration, 1: offset form, 2: extended form.
void BM_convert(benchmark::State& state) {
    Stream stream;
    if (state.range(0) == 1) stream.calibration = std::make_shared<wq::ImuSensorCalibration>(offsetBuffer());
    if (state.range(0) == 2) stream.calibration = std::make_shared<wq::ImuSensorCalibration>(extendedCalibration());
    std::int64_t t = 1000;
    for (auto _ : state) {
        t += 1000;
        stream.onPacket(packet(t));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_convert)->Arg(0)->Arg(1)->Arg(2);

// A 63-byte report through the HID decoder and its dispatch to the stream (offset calibration).
void BM_report_to_callback(benchmark::State& state) {
    Stream stream;
    stream.calibration = std::make_shared<wq::ImuSensorCalibration>(offsetBuffer());
    FqSlam::HID_Private engine;
    engine.registerImuCallback([&stream](const std::shared_ptr<FqSlam::imu>& p) { stream.onPacket(*p); });
    engine.stop();
    HidImuReports reports({0.01f, -0.02f, 0.98f}, {0.001f, 0.002f, 0.003f}, 305.f);
    for (auto _ : state) reports.dispatchNext(engine);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_report_to_callback);

void BM_time_server_alone(benchmark::State& state) {
    wq::TimeServer server(wq::TimeServer::HostClock, 5000000);
    std::int64_t t = 1000;
    for (auto _ : state) {
        t += 1000;
        benchmark::DoNotOptimize(server.newSensorData("bench", "imu", t, t + 500, 4294967295));
    }
}
BENCHMARK(BM_time_server_alone);

// 1: offset form, 2: extended form.
void BM_apply_calibration_alone(benchmark::State& state) {
    const wq::ImuSensorCalibration c =
        state.range(0) == 1 ? wq::ImuSensorCalibration(offsetBuffer()) : extendedCalibration();
    fq::Imu in;
    in.accel[2] = 0.98;
    in.gyro[1] = 0.002;
    for (auto _ : state) {
        in.accel[0] += 1e-9;
        benchmark::DoNotOptimize(c.model->apply_calibration(in));
    }
}
BENCHMARK(BM_apply_calibration_alone)->Arg(1)->Arg(2);

void BM_eigen_offset_alone(benchmark::State& state) {
    Eigen::Matrix3d ma;
    ma << 1.01, 0.01, 0, 0, 0.99, 0, 0, 0, 1.02;
    const Eigen::Vector3d ba(0.02, -0.01, 0);
    Eigen::Vector3d a(0.01, 0.0, 0.98);
    for (auto _ : state) {
        a[0] += 1e-9;
        Eigen::Vector3d out = ma * (a - ba) * kG;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_eigen_offset_alone);

}  // namespace
