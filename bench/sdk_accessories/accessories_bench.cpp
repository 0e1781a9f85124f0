// Single thread. A controller report through the stream's report filter to one callback, beside a
// memcpy of its 60 payload bytes (1 kHz reports: the budget is 1 ms). One external pose step with
// full queues of 100 pairs, the scale estimation included, beside the same compositions and
// estimation on Eigen::Isometry3d (10 Hz samples: the budget is 100 ms).
#include "sdk/sensors/handle_imu_sensor_impl.h"
#include "sdk/streams/external_stream_impl.h"
#include "tests/support/external_pose_reference.h"
#include "transport/hid/include/hid_records.h"

#include <benchmark/benchmark.h>
#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <deque>
#include <random>

namespace {

// Three fixed leading bytes precede 60 payload bytes at offsets 3 to 62. The payload pattern wraps
// at 8 bits: offset 62 holds 434 - 256 = 178.
FqSlam::hid_raw controllerReport() {
    FqSlam::hid_raw raw;
    raw.data[0] = 0x01;
    raw.data[1] = 0xAF;
    raw.data[2] = 0x71;
    for (int i = 3; i < 63; ++i) raw.data[i] = static_cast<std::uint8_t>(i * 7);
    raw.complete = true;
    return raw;
}

void BM_ControllerReportFilter(benchmark::State& state) {
    wq::HandleImuSensorImpl stream(nullptr);
    std::uint8_t sink = 0;
    stream.registerCallback([&](const wq::HandleImu& imu) { sink ^= imu.data[59]; });
    const FqSlam::hid_raw raw = controllerReport();
    for (auto _ : state) {
        stream.onReport(raw);
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_ControllerReportFilter);

void BM_ControllerReportMemcpyReference(benchmark::State& state) {
    const FqSlam::hid_raw raw = controllerReport();
    std::uint8_t payload[60];
    for (auto _ : state) {
        // DoNotOptimize on source and target, with ClobberMemory after the copy, keeps the
        // compiler from dropping the copy, since nothing else reads payload.
        benchmark::DoNotOptimize(raw.data);
        std::memcpy(payload, raw.data + 3, sizeof(payload));
        benchmark::DoNotOptimize(payload);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ControllerReportMemcpyReference);

// ---- external pose step -------------------------------------------------------------------------

using wq::test::headingTransform;
using wq::test::Iso;
using wq::test::mount;

struct Sample {
    wq::ExternalData data;
    Iso slam;  // the SLAM pose pushed with it
};

// Samples of a rigid relation between the worlds.
std::vector<Sample> samples(int count) {
    // The fixed seed gives both pose benchmarks the same 256 samples. Positions start at 1, which
    // keeps the divisors of the reference's position ratios away from zero.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> position(1, 20), heading(0, 6.28);
    Iso T = Iso::Identity();
    T.linear() = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    T.translation() = Eigen::Vector3d(3, -1, 2);
    std::vector<Sample> out;
    for (int k = 0; k < count; ++k) {
        Sample s;
        s.data.status = 4;
        s.data.x = float(position(random));
        s.data.y = float(position(random));
        s.data.z = float(position(random));
        s.data.yaw = float(heading(random));
        // With E the heading transform and M the mount, slam = T^-1 * E * M, so E * M * slam^-1
        // gives back T for each sample. E is built from values already narrowed to float, so both
        // halves of the pair carry the same rounding.
        s.slam = T.inverse() * headingTransform(s.data.x, s.data.y, s.data.z, s.data.yaw) * mount();
        out.push_back(s);
    }
    return out;
}

wq::Pose poseOf(const Iso& iso, double t) { return wq::test::poseOf(iso, t, 1.0); }

void BM_ExternalPoseStep(benchmark::State& state) {
    wq::ExternalStreamImpl stream(nullptr);
    double sink = 0;
    stream.registerRuntimePoseCallback([&](const wq::Pose& p) { sink += p.translation[0]; });
    stream.registerFixedPoseCallback([&](const wq::Pose& p) { sink += p.translation[1]; });
    stream.registerScaledPoseCallback([&](const wq::Pose& p) { sink += p.translation[2]; });
    const std::vector<Sample> input = samples(256);
    double t = 0;
    // The Eigen reference aligns on index 24, the 25th sample; 25 + 100 pushes make the 125 here.
    // They run before the timed loop, so filling the queues is not measured.
    for (int k = 0; k < 125; ++k) {  // captured, both queues full
        wq::ExternalData d = input[k].data;
        wq::Pose pose = poseOf(input[k].slam, t += 0.1);
        stream.pushExternalData(d, pose);
    }
    std::size_t k = 0;
    for (auto _ : state) {
        wq::ExternalData d = input[k].data;
        // t carries on from the warm-up, so time keeps rising by 0.1 s a step while the sample
        // index starts again at 0 and wraps at 256.
        wq::Pose pose = poseOf(input[k].slam, t += 0.1);
        stream.pushExternalData(d, pose);
        benchmark::DoNotOptimize(sink);
        k = (k + 1) % input.size();
    }
}
BENCHMARK(BM_ExternalPoseStep);

// The stream's Euler heading and pitch/roll on an Eigen rotation.
Eigen::Vector3d euler(const Eigen::Matrix3d& r) {
    double pitch, a, roll;
    // The negated test also catches NaN and values rounded above 1, so asin below gets only
    // arguments between -1 and 1. At either pole heading and roll turn about the same axis, so
    // roll is set to 0 and the heading takes the whole turn.
    if (!(r(2, 1) < 1)) {
        a = std::atan2(r(0, 2), r(0, 0)), pitch = 1.57, roll = 0;
    } else if (r(2, 1) > -1) {
        pitch = std::asin(r(2, 1)), a = std::atan2(-r(0, 1), r(1, 1)), roll = std::atan2(-r(2, 0), r(2, 2));
    } else {
        a = -std::atan2(r(0, 2), r(0, 0)), pitch = -1.57, roll = 0;
    }
    // Brings a into the range from 0 to about 6.28 before it is mirrored. For a = -0.5 this gives
    // 5.78 and a returned heading of 0.5; a = 0 returns 6.28 rather than 0.
    if (a < 0) a += 6.28;
    return {pitch, 6.28 - a, roll};
}

// The same step on Isometry3d: alignments, the three poses with their quaternions, the queue
// pushes and the six averaged ratios over 100 pairs.
void BM_ExternalPoseStepEigenReference(benchmark::State& state) {
    const std::vector<Sample> input = samples(256);
    const Iso M = mount(), Minv = M.inverse();
    // By the construction in samples() this product is T up to rounding, so fixed * slam * Minv
    // lands on the sample's own heading transform and the position ratios lie near 1.
    Iso fixed = headingTransform(input[24].data.x, input[24].data.y, input[24].data.z, input[24].data.yaw) * M *
                input[24].slam.inverse();
    std::deque<wq::ExternalData> queuedSamples;
    std::deque<Iso> queuedFixed;
    for (int k = 0; k < 100; ++k) {
        queuedSamples.push_back(input[k].data);
        queuedFixed.push_back(fixed * input[k].slam * Minv);
    }
    // Kept across iterations: an axis with no accepted ratio in a step goes on with its last
    // scale, at first 1.
    double scale[6] = {1, 1, 1, 1, 1, 1};
    double sink = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        const Sample& s = input[k];
        const Iso E = headingTransform(s.data.x, s.data.y, s.data.z, s.data.yaw);
        const Iso runtime = E * M * s.slam.inverse();
        const Iso runtimePose = runtime * s.slam * Minv;
        const Iso fixedPose = fixed * s.slam * Minv;
        const Eigen::Quaterniond q1(runtimePose.linear()), q2(fixedPose.linear());
        sink += runtimePose.translation()[0] + fixedPose.translation()[1] + q1.w() + q2.w();
        // The deques are popped and pushed together, so index p names the same step in both and
        // the size stays at 100.
        queuedSamples.pop_front();
        queuedSamples.push_back(s.data);
        queuedFixed.pop_front();
        queuedFixed.push_back(fixedPose);
        double sum[6] = {}, n[6] = {};
        for (std::size_t p = 0; p < queuedSamples.size(); ++p) {
            const wq::ExternalData& d = queuedSamples[p];
            const Iso& f = queuedFixed[p];
            const Eigen::Vector3d e = euler(f.linear());
            const double ratios[6] = {std::fabs(d.x / f.translation()[0]), std::fabs(d.y / f.translation()[1]),
                                      std::fabs(d.z / f.translation()[2]), std::fabs(d.pitch / e[0]),
                                      std::fabs(d.yaw / e[1]),           std::fabs(d.roll / e[2])};
            for (int a = 0; a < 6; ++a) {
                // Both bounds are exclusive, and NaN or infinity fails the test, so a zero divisor
                // needs no check of its own. For example 10 / 10.5 = 0.952 counts, while 10 / 13 =
                // 0.769 is left out.
                if (0.8 < ratios[a] && ratios[a] < 1.2) sum[a] += ratios[a], n[a] += 1;
            }
        }
        for (int a = 0; a < 6; ++a) {
            if (n[a] > 0) scale[a] = sum[a] / n[a];
        }
        const Eigen::Vector3d h = euler(runtimePose.linear());
        const Iso scaled = headingTransform(runtimePose.translation()[0] * scale[0],
                                            runtimePose.translation()[1] * scale[1],
                                            runtimePose.translation()[2] * scale[2], h[1]);
        sink += scaled.translation()[2];
        benchmark::DoNotOptimize(sink);
        k = (k + 1) % input.size();
    }
}
BENCHMARK(BM_ExternalPoseStepEigenReference);

}  // namespace
