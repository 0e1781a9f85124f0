// The host work per IMU sample of device poses fused on the host, single thread: the sample
// through the back-end's IMU handler (conversion to the library's record, addImu, getPoseAt at the
// sample's time, conversion back, emit to one callback), beside fq::FusionFilter::addImu plus
// getPoseAt called directly on the same samples. Both filters are aligned at rest first and
// fed on the library's clock, as a device would feed them.
#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"
#include "sdk/slam/edge_fusion_on_host_impl.h"
#include "slam/impl/time/clock.h"
#include "transport/hid/include/hid_records.h"

#include <wq/imu_sensor.h>
#include <wq/pose.h>

#include <fq/fusion_filter.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// 0.3 s at rest in real time: IMU at 1 kHz, device poses at 30 Hz received 10 ms late.
void warmUp(const std::function<void(double)>& imu, const std::function<void(double, int)>& pose) {
    const double t0 = w::now();
    for (int k = 0; k < 300; ++k) {
        const double t = t0 + k * 1e-3;
        while (w::now() < t) std::this_thread::sleep_for(std::chrono::microseconds(200));
        imu(t);
        if (k % 33 == 0 && k >= 10) pose(t - 0.010, k - 10);
    }
}

wq::Imu sdkSample(double t) {
    wq::Imu s;
    s.accel = {0.0, 0.0, 9.80665};
    s.gyro = {0.001, -0.002, 0.0005};
    s.hostTimestamp = t;
    return s;
}

std::shared_ptr<const fq::Imu> librarySample(double t) {
    auto s = std::make_shared<fq::Imu>();
    s->accel[2] = 1.0;
    s->gyro[0] = 0.001;
    s->gyro[1] = -0.002;
    s->gyro[2] = 0.0005;
    s->timestamp = t;
    return s;
}

void BM_ImuThroughHandler(benchmark::State& state) {
    wq::log::getLogger()->set_level(spdlog::level::off);
    auto driver = std::make_shared<wq::DeviceDriver>();
    wq::EdgeFusionOnHostImpl backend(driver);
    double sum = 0.0;
    std::size_t emitted = 0;
    backend.registerCallback([&](const wq::Pose& p) {
        sum += p.translation[0];
        ++emitted;
    });
    warmUp([&](double t) { backend.onImu(sdkSample(t)); },
           [&](double t, int k) {
               auto r = std::make_shared<FqSlam::pose>();
               r->hostTimestamp = static_cast<std::int64_t>(t * 1e6);
               r->edgeTimestamp = 1000000 + k * 1000;
               r->rotation[0] = r->rotation[4] = r->rotation[8] = 1.0;
               r->confidence = 90;
               backend.onEdgePose(r);
           });
    emitted = 0;
    for (auto _ : state) {
        backend.onImu(sdkSample(w::now()));
    }
    benchmark::DoNotOptimize(sum);
    state.counters["emitted"] = static_cast<double>(emitted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ImuThroughHandler);

void BM_FilterDirect(benchmark::State& state) {
    wq::log::getLogger()->set_level(spdlog::level::off);
    fq::FusionFilter filter("bench-direct", fq::FusionFilter::Config{});
    warmUp([&](double t) { filter.addImu(librarySample(t)); },
           [&](double t, int) {
               auto p = std::make_shared<fq::Pose>();
               p->timestamp = t;
               p->confidence = 90;
               filter.addPose(p);
           });
    double sum = 0.0;
    for (auto _ : state) {
        const double t = w::now();
        filter.addImu(librarySample(t));
        sum += filter.getPoseAt(t)->translation[0];
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FilterDirect);

}  // namespace
