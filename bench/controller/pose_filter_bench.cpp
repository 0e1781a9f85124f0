// The controller pose filter per IMU sample at 1 kHz with an optical pose every 20th sample,
// handed in 20 ms late, against the 1 ms sample period (one millisecond of this process's CPU).
// The filter's work runs on its two worker threads, so both count the whole process's CPU time.
#include "bench/controller/cpu_period.h"
#include "slam/controller/controller_pose_filter.h"
#include "tests/support/imu_trajectory.h"

#include <benchmark/benchmark.h>

namespace {

ImuData sampleAt(const wq::test::ImuTrajectory& traj, long k) {
    ImuData d;
    d.time = double(k) / 1000.0;
    d.gyro = traj.gyro(d.time);
    d.accel = traj.specific_force(d.time);
    d.flags[0] = d.flags[1] = 1;
    d.temperature = 303.15f;
    return d;
}

w::PoseT poseAt(const wq::test::ImuTrajectory& traj, long k) {
    const double t = double(k) / 1000.0;
    return w::PoseT(fq::Transform_<double>(traj.rotation(t), traj.position(t)), t);
}

// The analytic trajectory is evaluated inside the loop (a few sines per input, included).
void BM_ControllerPoseFilterPerImuSample(benchmark::State& state) {
    const wq::test::ImuTrajectory traj;
    ctrl::ControllerPoseFilter filter;
    long k = 1000;
    const auto feed = [&] {
        filter.addImu(sampleAt(traj, k));
        // The feeder waits for the workers once per optical pose, as the frame pipeline does
        // between frames; the samples in between queue while the workers run.
        if (k % 20 == 0) {
            filter.addExtero(poseAt(traj, k - 20), 0.9);
            filter.waitUntilIdle();
        }
        ++k;
    };
    while (k < 2000) feed();  // past the first replays
    for (auto _ : state) feed();
}
BENCHMARK(BM_ControllerPoseFilterPerImuSample)->MeasureProcessCPUTime();

// One millisecond of process CPU per iteration: the period of 1 kHz samples as a benchmark row.
void BM_ImuSamplePeriod(benchmark::State& state) {
    for (auto _ : state) bench_controller::spendProcessCpu(0.001);
}
BENCHMARK(BM_ImuSamplePeriod)->MeasureProcessCPUTime();

}  // namespace
