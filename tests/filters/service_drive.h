// w::AsyncFusionFilter driven on virtual clocks over recorded motion, as a session feeds it: IMU
// samples at their times, poses of every few samples (ground truth plus noise) delivered late, and
// a paced step every 2 ms of virtual time. Shared by the data tests and the benchmarks.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/filters/async_fusion_filter.h"
#include "tests/filters/async_access.h"
#include "tests/filters/recorded_motion.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace wq::test {

struct DelayedPose {
    double arrival;  // creator's clock, seconds
    w::PoseT pose;
};

// The ground truth of every `every`th sample with `positionNoise` m (standard deviation per axis)
// and `rotationNoise` rad about a random axis, arriving `delay` s after its time.
inline std::vector<DelayedPose> noisyPoses(const std::vector<Sample>& samples, std::size_t every,
                                           double positionNoise, double rotationNoise, double delay,
                                           unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    std::vector<DelayedPose> out;
    for (std::size_t k = 0; k < samples.size(); k += every) {
        const Sample& s = samples[k];
        const Eigen::Vector3d axis = Eigen::Vector3d(noise(rng), noise(rng), noise(rng)).normalized();
        const Eigen::Vector3d dp(noise(rng), noise(rng), noise(rng));
        const Eigen::Matrix3d R = s.R * Eigen::AngleAxisd(rotationNoise, axis).toRotationMatrix();
        out.push_back({s.t + delay, w::PoseT(fq::Transform_<double>(R, s.p + positionNoise * dp), s.t)});
    }
    return out;
}

inline ImuData imuData(const Sample& s) {
    ImuData d;
    d.time = s.t;
    d.accel = s.acc_g;
    d.gyro = s.gyro;
    d.flags[0] = d.flags[1] = 1;
    d.temperature = 298.15f;
    return d;
}

// The ground truth at time t, interpolated between the two samples around it (clamped at the ends).
inline w::PoseT groundTruthAt(const std::vector<Sample>& samples, double t) {
    const auto after =
        std::partition_point(samples.begin(), samples.end(), [t](const Sample& s) { return s.t <= t; });
    if (after == samples.begin()) return w::PoseT(fq::Transform_<double>(after->R, after->p), after->t);
    if (after == samples.end()) return w::PoseT(fq::Transform_<double>(samples.back().R, samples.back().p), t);
    const Sample& a = *std::prev(after);
    const Sample& b = *after;
    const double f = (t - a.t) / (b.t - a.t);
    const Eigen::Matrix3d R = Eigen::Quaterniond(a.R).slerp(f, Eigen::Quaterniond(b.R)).toRotationMatrix();
    return w::PoseT(fq::Transform_<double>(R, (1 - f) * a.p + f * b.p), t);
}

// The service on a virtual steady clock (sleeps move it to their deadline) and a virtual creator's
// clock `now`; no thread.
struct ServiceDrive {
    std::int64_t steadyNs = 1'000'000'000;
    double now = -1;
    w::AsyncFusionFilter filter{w::AsyncFusionFilter::SteadyClock{
        [this] { return steadyNs; }, [this](std::int64_t until) { steadyNs = std::max(steadyNs, until); }}};

    ServiceDrive() { filter.nowFunction = [this] { return now; }; }

    // From the first sample on, every 2 ms: the samples and poses due by then, then one paced
    // step; onPublished(state) after each publication.
    template <class OnPublished>
    void run(const std::vector<Sample>& samples, const std::vector<DelayedPose>& poses, OnPublished onPublished) {
        std::size_t nextSample = 0, nextPose = 0;
        const double end = std::max(samples.back().t, poses.empty() ? 0 : poses.back().arrival);
        for (int k = 0;; ++k) {
            now = samples.front().t + 0.002 * k;
            if (now > end) break;
            while (nextSample < samples.size() && samples[nextSample].t <= now)
                filter.update_imu(imuData(samples[nextSample++]));
            while (nextPose < poses.size() && poses[nextPose].arrival <= now) {
                filter.update_extero(poses[nextPose].pose, 50, false);
                ++nextPose;
            }
            if (w::AsyncFusionFilterAccess::step(filter)) onPublished(w::AsyncFusionFilterAccess::published(filter));
        }
    }
};

}  // namespace wq::test
