// The host session's per-frame output handler on a result of 2 × 500 features (its share of the
// 50 ms frame period; aim below 50 µs), and fq::HostSlam::getPose over a filter that answers at
// once, against the allocation and copy of a pose alone (aim below 2 µs).
#include "tests/session/host_slam_access.h"
#include "tests/support/test_slam_device.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

ResultLoc result_with_features() {
    ResultLoc r;
    for (int c = 0; c < 2; ++c) {
        const std::size_t first = r.p2ds.size();
        for (int i = 0; i < 500; ++i) {
            r.p2ds.emplace_back(float(i), float(c));
            r.descriptors.emplace_back();
        }
        r.ranges.emplace_back(0, c, first, r.p2ds.size());
        r.inlier_ranges.emplace_back(0, c, first, first + 200);
    }
    for (int k = 0; k < 400; ++k) {
        r.matched_p3ds.emplace_back(1.0f, 2.0f, 3.0f);
        r.i3ds.push_back(std::uint32_t(k));
        r.i2ds.push_back(std::uint32_t(k));
    }
    r.nb_inliers = 400;
    r.more_result.nb_inliers = 30;
    r.local_keyframes = {1, 2, 3};
    r.local_keyframe_poses.resize(3);
    r.pose.time = 10.0;
    return r;
}

void PerFrameHandler(benchmark::State& state) {
    wq::test::TestSlamDevice device;
    fq::HostSlam slam(device);
    fq::HostSlamTestAccess::configuration(slam).useFusionFilter = false;
    fq::HostSlamTestAccess::config(slam).min_inlier_to_be_localized = 30;
    std::int64_t poses = 0;
    slam.onPose([&](std::shared_ptr<fq::Pose>) { ++poses; });
    const ResultLoc r = result_with_features();
    w::ProxyOutput out;
    out.status = "Localized";
    out.result = &r;
    for (auto _ : state) fq::HostSlamTestAccess::output(slam, out);
    state.counters["poses"] = double(poses);
}
BENCHMARK(PerFrameHandler);

void GetPose(benchmark::State& state) {
    wq::test::TestSlamDevice device;
    fq::HostSlam slam(device);
    auto filter = std::make_unique<wq::test::RecordingFilter>();
    filter->state.pose.time = 5.0;
    fq::HostSlamTestAccess::filter_slot(slam) = std::move(filter);
    // The getters answer only while the session runs.
    fq::HostSlamTestAccess::running(slam) = true;
    for (auto _ : state) benchmark::DoNotOptimize(slam.getPose(0.01));
    fq::HostSlamTestAccess::running(slam) = false;
}
BENCHMARK(GetPose);

void MakeSharedPoseCopy(benchmark::State& state) {
    fq::Pose pose;
    for (auto _ : state) {
        auto p = std::make_shared<fq::Pose>(pose);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(MakeSharedPoseCopy);

}  // namespace
