// Fixtures of the loop-closure runs on recorded images: the visual session settings without loop
// closure, and the keyframe position error against the ground truth once the map is aligned on
// its first keyframe.
#pragma once

#include "tests/support/euroc_slam_run.h"

#include <cmath>
#include <filesystem>

namespace wq::test {

inline Config sequence_config(const std::filesystem::path& mav0) {
    Config config = euroc_session_config(read_euroc_rig(mav0), false);
    config.parallel_mapping = false;
    config.enable_online_loop_closure = false;
    config.enable_loop_detection = false;
    // Keyframes as sparse as a front end that waits for a fifth of its features to be inliers (the
    // keyframe bound is 2.5 times the ratio): the map then drifts by centimetres around the loop,
    // which the closure has to take off.
    config.ratio *= 0.4;
    return config;
}

// The rigid motion that puts the map's first keyframe on the ground truth at its time: the start
// of the trajectory, where no drift has built up yet, fixes the frame of the comparison (a
// position fit over the first seconds leaves the rotation undetermined on a short straight start).
inline fq::Transform_<double> alignment_on_start(const Solution& map, const EurocGroundTruth& truth) {
    const w::PoseT& first = map.poses.front();
    return truth.pose_at(first.time) * first.inverse();
}

// RMS position error of the keyframes in [from, to] seconds, once aligned on the start.
inline double error_between(const Solution& map, const EurocGroundTruth& truth, double from, double to) {
    const fq::Transform_<double> A = alignment_on_start(map, truth);
    double sum = 0.0;
    int n = 0;
    for (const w::PoseT& p : map.poses) {
        if (p.time < from || p.time > to || p.time < truth.begin_time() || p.time > truth.end_time()) continue;
        sum += (A * p.t - truth.pose_at(p.time).t).squaredNorm();
        ++n;
    }
    return n ? std::sqrt(sum / n) : -1.0;
}

}  // namespace wq::test
