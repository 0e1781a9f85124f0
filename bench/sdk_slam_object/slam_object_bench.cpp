// The host work per device pose of SLAM on the device, single thread: the pose report through the
// edge back-end's handler (time alignment, conversion), the SLAM object's forwarder and its
// pose-reset wrapper to one application callback, beside a bare Boost.Signals2 emit of the same
// wq::Pose to one callback.
#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"
#include "sdk/slam/edge_impl.h"
#include "sdk/slam/slam_impl.h"
#include "transport/hid/include/hid_records.h"

#include <wq/pose.h>

#include <boost/signals2/signal.hpp>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::shared_ptr<FqSlam::pose> report() {
    auto r = std::make_shared<FqSlam::pose>();
    r->hostTimestamp = 5000000;
    r->edgeTimestamp = 1000000;
    const double rotation[9] = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
    for (int i = 0; i < 9; ++i) r->rotation[i] = rotation[i];
    r->translation[0] = 1.0;
    r->confidence = 90;
    return r;
}

void BM_DevicePoseToApplication(benchmark::State& state) {
    wq::log::getLogger()->set_level(spdlog::level::off);
    auto driver = std::make_shared<wq::DeviceDriver>();
    auto slam = std::make_shared<wq::SlamImpl>(driver, wq::Slam::Edge);
    slam->start();  // no edge channel: not running, but the edge back-end is in place
    auto* edge = dynamic_cast<wq::EdgeImpl*>(slam->backend());
    if (!edge) {
        state.SkipWithError("no edge back-end");
        return;
    }
    double sum = 0.0;
    slam->registerCallback([&sum](const wq::Pose& p) { sum += p.translation[0]; });
    slam->poseReset();
    auto r = report();
    for (auto _ : state) {
        r->edgeTimestamp += 5000;  // a new sample each time, 200 Hz
        r->hostTimestamp += 5000;
        edge->onPose(r);
    }
    benchmark::DoNotOptimize(sum);
    wq::log::getLogger()->set_level(spdlog::level::info);
}
BENCHMARK(BM_DevicePoseToApplication);

void BM_BareSignalOfThePose(benchmark::State& state) {
    boost::signals2::signal<void(const wq::Pose&)> signal;
    double sum = 0.0;
    signal.connect([&sum](const wq::Pose& p) { sum += p.translation[0]; });
    wq::Pose pose({1, 0, 0}, {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6}, 5.0, 1000000, 0.9);
    for (auto _ : state) {
        pose.edgeTimestampUs += 5000;
        signal(pose);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BareSignalOfThePose);

}  // namespace

