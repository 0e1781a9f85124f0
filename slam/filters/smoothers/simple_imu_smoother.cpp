/*
 * Stores each accepted IMU sample and SLAM pose raw, adds a moving average to the matching
 * smoothed ring, and passes the raw data on to the embedded pose filter. Queries take one of three
 * routes: interpolation between smoothed poses, a velocity fit carried on by IMU integration, or
 * the filter's estimate carried on the same way. The bisections rely on time-ordered rings, so the
 * add methods drop late data and sort a smoothed ring again when an average lands out of order. A
 * query that has too few poses falls back to a stored or default pose instead of failing.
 */
#include "slam/filters/smoothers/simple_imu_smoother.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/filters/legacy/time_ordered_buffers.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

using ImuEntry = SlamImuKalmanFilter::ImuEntry;

LessThan<w::PoseT, double> byPoseTime() {
    return LessThan<w::PoseT, double>([](const w::PoseT& p) { return p.time; });
}

template <typename Buffer, typename T>
void sortByTime(Buffer& b, T time) {
    std::sort(b.begin(), b.end(), [&](const auto& x, const auto& y) { return time(x) < time(y); });
}

w::PoseT stamped(const w::PoseT& p, double t) {
    w::PoseT out = p;
    out.time = t;
    return out;
}

// First element of [first, last) with time at least t.
template <typename It>
It firstAtLeast(It first, It last, double t) {
    return std::partition_point(first, last, [&](const w::PoseT& p) { return p.time < t; });
}

}  // namespace

// smooth_delay_s is not handed to the base, which keeps its own delay; the averaging widths in
// this class come from smooth_delay alone.
SimpleImuSmoother::SimpleImuSmoother(std::size_t imu_capacity, std::size_t pose_capacity, double smooth_delay_s,
                                     const Eigen::Vector3d& gravity_mps2, const LyapunovPoseFilter& observer)
    : SlamImuKalmanFilter(imu_capacity, pose_capacity),
      smooth_delay(smooth_delay_s),
      gravity(gravity_mps2),
      pose_filter(observer) {}

void SimpleImuSmoother::add_imu_data(const ImuData& s) {
    if (!imu_buffer.empty() && imu_buffer.back().first > s.time) {
        std::cerr << "wrong imu data timestamp ordering: " << imu_buffer.back().first << " " << s.time
                  << " data is ignored." << std::endl;
        return;
    }
    // Only the rate is compared, so a sample with an unchanged rate is dropped even if its
    // specific force differs, and it does not reach the pose filter either.
    if (!imu_buffer.empty() && (imu_buffer.back().second.head<3>() - s.gyro).norm() < 1e-30) return;
    Eigen::Matrix<double, 6, 1> v;
    v << s.gyro, s.accel;
    imu_buffer.push_back({s.time, v});

    Eigen::Matrix<double, 6, 1> m6;
    double tm = 0;
    // A tenth of the pose width: with smooth_delay 0.05 the width is 0.005 s and the window
    // reaches 0.01 s back from this sample, the newest one. False means fewer than 3 samples, and
    // nothing is added.
    if (smooth_imu(s.time, m6, tm, smooth_delay / 10)) {
        // The mean time can step back, for example when smooth_filter_delay has widened the window
        // and older samples enter the mean.
        const bool resort = !smoothed_imu_buffer.empty() && smoothed_imu_buffer.back().first > tm;
        smoothed_imu_buffer.push_back({tm, m6});
        if (resort) sortByTime(smoothed_imu_buffer, [](const ImuEntry& e) { return e.first; });
    }
    // The filter gets the raw sample, not the average, with the specific force first, the reverse
    // of the ring's order.
    pose_filter.update_imu(s.accel, s.gyro, s.time);
}

void SimpleImuSmoother::add_slam_data(const w::PoseT& p) {
    if (!pose_buffer.empty() && pose_buffer.back().time > p.time) return;
    pose_buffer.push_back(p);
    w::PoseT m;
    // The window ends at the newest pose, so the mean lags behind it: with smooth_delay 0.05 and
    // poses every 0.01 s it spans about 0.1 s and its time is about 0.05 s old.
    if (smooth_slam_pose(p.time, m, smooth_delay)) {
        const bool resort = !smoothed_pose_buffer.empty() && smoothed_pose_buffer.back().time > m.time;
        smoothed_pose_buffer.push_back(m);
        if (resort) sortByTime(smoothed_pose_buffer, [](const w::PoseT& q) { return q.time; });
    }
    pose_filter.update_extero(p, 0.0);
}

w::PoseT SimpleImuSmoother::pose_at(const double& t) { return pose_at(pose_buffer, smoothed_pose_buffer, t, smooth_delay); }

w::PoseT SimpleImuSmoother::pose_at(const PoseBuffer& raw, const PoseBuffer& smoothed, const double& t, double width) {
    w::PoseT result;
    if (raw.empty() || smoothed.empty()) return result;
    result.time = t;
    // This test comes first and includes equality, so interpolate sees only times before the
    // newest smoothed pose and finds an upper neighbour.
    if (t >= smoothed.back().time) return linear_extrap(raw, smoothed, t, width);
    if (t < smoothed.front().time) return result;
    return interpolate(smoothed, t, "Invalid timestamp series.");
}

// Fits a velocity to the raw poses around the newest smoothed time tl, builds a start pose from
// the smoothed ones, and lets imu_integration carry it to t. With fewer than 3 raw poses in the
// window the newest raw pose is returned with its own time, not t.
w::PoseT SimpleImuSmoother::linear_extrap(const PoseBuffer& raw, const PoseBuffer& smoothed, double t, double width) {
    if (raw.empty()) return stamped(w::PoseT(), t);
    if (smoothed.empty()) return raw.back();
    const double tl = smoothed.back().time;
    const double h = 0.5 * width;
    const auto first = firstAtLeast(raw.begin(), raw.end(), tl - h);
    auto last = firstAtLeast(first, raw.end(), tl + h);
    // Takes in the first pose at or after the window's end as well, which helps sparse poses reach
    // the minimum of 3.
    if (last != raw.end()) ++last;
    if (std::distance(first, last) < 3) return raw.back();

    const Eigen::Vector3d v = velocity(first, last);
    double mt = 0;
    for (auto it = first; it != last; ++it) mt += it->time;
    mt /= static_cast<double>(std::distance(first, last));
    std::cout << "velocity at : " << mt << std::endl;
    // Limits how far the start pose is carried past the newest smoothed pose to 0.5 s.
    const double mc = std::min(mt, tl + 0.5);

    auto k = firstAtLeast(smoothed.begin(), smoothed.end(), mc);
    // mc may lie after every smoothed pose; k then falls back to the last one, and n becomes the
    // same element.
    if (k == smoothed.end()) k = std::prev(smoothed.end());
    const auto n = std::next(k) == smoothed.end() ? k : std::next(k);
    // The divisor runs from the first raw pose of the window, not from k.
    const double span = n->time - first->time;
    const double alpha = span != 0 ? (mc - k->time) / span : 0.0;

    w::PoseT P;
    P.R = w::rotation_linear_interpolation(k->R, n->R, alpha);
    // Steps from n along the fitted velocity; the step is backwards when n is later than mc.
    P.t = n->t + v * (mc - n->time);
    P.time = mt;
    std::cout << "linear extrap velocity delay: " << t - mc << std::endl;
    // Only buffered samples are used. If none is at or after P.time, P comes back unchanged, with
    // its own time.
    const Result r = imu_integration(P, Velocity(v), t, ImuSampleList(), false);
    std::cout << "after imu integration: " << t - r.first.time << std::endl;
    return r.first;
}

// Works from the raw poses alone, without IMU data: a velocity fit for the position and the turn
// from the window's first pose to the newest for the rotation.
w::PoseT SimpleImuSmoother::linear_extrap(double t, double window) {
    if (pose_buffer.empty()) return stamped(w::PoseT(), t);
    const w::PoseT& newest = pose_buffer.back();
    const double tl = newest.time;
    const auto first = firstAtLeast(pose_buffer.begin(), pose_buffer.end(), tl - window);
    if (std::distance(first, pose_buffer.end()) < 3) return newest;
    const Eigen::Vector3d v = velocity(first, pose_buffer.end());
    // Motion is carried at most 0.1 s past the newest pose although the result is stamped t: with
    // tl = 10 and t = 10.5, tc is 10.1 and the position advances by 0.1 s of velocity.
    const double tc = t - tl > 0.1 ? tl + 0.1 : t;
    w::PoseT result;
    // The fraction exceeds 1 past the newest pose: from 9.9 to 10 with tc = 10.1 it is 2.
    result.R = w::rotation_linear_interpolation(first->R, newest.R, (tc - first->time) / (tl - first->time));
    result.t = newest.t + v * (tc - tl);
    result.time = t;
    // With no smoothed pose there is no delay to show.
    const double shown = smoothed_pose_buffer.empty() ? 0.0 : 0.5 * (smoothed_pose_buffer.back().time - first->time);
    std::cout << "linear extrap velocity delay: " << shown << std::endl;
    return result;
}

std::vector<ImuData> SimpleImuSmoother::collect(double start_time, const ImuSampleList& extra, bool merge) const {
    std::vector<ImuData> samples;
    const auto first = std::partition_point(imu_buffer.begin(), imu_buffer.end(),
                                            [&](const ImuEntry& e) { return e.first < start_time; });
    for (auto it = first; it != imu_buffer.end(); ++it) {
        ImuData s;
        s.gyro = it->second.head<3>();
        s.accel = it->second.tail<3>();
        s.time = it->first;
        samples.push_back(s);
    }
    if (merge) {
        const bool none = samples.empty();
        const double after = none ? start_time : samples.back().time;
        for (const ImuData& s : extra) {
            // Buffered samples win over extra ones of the same time. With the last buffered one at
            // 5.0, an extra sample at 5.0 is dropped and one at 5.01 kept; with none buffered, one
            // exactly at start_time is kept.
            if (none ? s.time >= after : s.time > after) samples.push_back(s);
        }
    }
    // extra may come in any order, and the integrations need time steps that are not negative.
    sort_by(samples, [](const ImuData& s) { return s.time; });
    return samples;
}

// Steps from sample to sample until one lies past t, then corrects the last step so that the state
// ends at t. The state before that step is kept for the correction. Without samples the start is
// returned as it is.
SimpleImuSmoother::Result SimpleImuSmoother::imu_integration(const w::PoseT& start, const Velocity& v0, double t,
                                                             const ImuSampleList& extra, bool use_extra) {
    if (imu_buffer.empty()) return {start, v0};
    const std::vector<ImuData> samples = collect(start.time, extra, use_extra);
    if (samples.empty()) return {start, v0};

    Eigen::Matrix3d R = start.R, prevR = R;
    Eigen::Vector3d T = start.t;
    Eigen::Vector3d v = v0, prevV = v;
    double o = start.time, prevO = o;
    const double g = gravity.norm();
    for (const ImuData& s : samples) {
        prevR = R;
        prevV = v;
        prevO = o;
        const double dt = s.time - o;
        // Scales the reading from g to m/s², turns it into the world and adds gravity. At rest the
        // turned reading is (0, −1, 0), which cancels a gravity of (0, g, 0).
        const Eigen::Vector3d f = gravity + R * (g * s.accel);
        // Position uses the velocity from before the step, and f the rotation from before it, so
        // the order position, velocity, rotation matters.
        T += v * dt + 0.5 * f * dt * dt;
        v += f * dt;
        w::apply_rotation(R, s.gyro * dt);
        o = s.time;
        if (o > t) break;
    }
    const double A = prevO;
    // The first test keeps a last step of zero length out of the division.
    if (o > A && t >= A) {
        // With A = 1.995, o = 2.005 and t = 2.0, B is 2.0, alpha 0.5, and the position steps back
        // by 0.005 s of velocity. If the samples end at o = 2.0 and t is 2.5, B stops at 2.08 and
        // alpha exceeds 1.
        const double B = std::min(o + 0.08, t);
        const double alpha = (B - A) / (o - A);
        R = w::rotation_linear_interpolation(prevR, R, alpha);
        // Must come before the next line, which replaces the velocity at o with the blended one.
        T += v * (B - o);
        v = (1 - alpha) * prevV + alpha * v;
        o = B;
    }
    w::PoseT end;
    end.R = R;
    end.t = T;
    end.time = o;
    return {end, Velocity(v)};
}

// Integrates the rates only, over buffered and extra samples. With run_through it uses all samples
// and returns the last one's time; otherwise it stops at the first sample after t and interpolates
// back to t. If no sample lies after t, the time returned is the last sample's.
std::pair<Eigen::Matrix<double, 3, 3>, double> SimpleImuSmoother::imu_rotation_integration(const w::PoseT& start,
                                                                                           double t,
                                                                                           const ImuSampleList& extra,
                                                                                           bool run_through) {
    const std::vector<ImuData> samples = collect(start.time, extra, true);
    if (samples.empty()) return {start.R, start.time};
    Eigen::Matrix3d R = start.R, prevR = R;
    double o = start.time, prevO = o;
    for (const ImuData& s : samples) {
        w::apply_rotation(R, s.gyro * (s.time - o));
        o = s.time;
        if (!run_through && o > t) break;
        // Updated after the break, so that after a stop prevR and prevO describe the last state
        // not later than t. When the loop runs to its end they equal R and o, and the
        // interpolation is skipped.
        prevR = R;
        prevO = o;
    }
    const double g = prevO;
    if (o > g && t < o + 0.01 && t >= g) {
        R = w::rotation_linear_interpolation(prevR, R, (t - g) / (o - g));
        o = t;
    }
    return {R, o};
}

SimpleImuSmoother::Result SimpleImuSmoother::pose_at(double t, const ImuSampleList& extra, bool use_extra) {
    if (pose_buffer.empty()) return {stamped(w::PoseT(), t), Velocity()};
    const w::PoseT& L = pose_buffer.back();
    if (t > L.time + 0.5) return {stamped(L, t), Velocity()};
    double lo = t - smooth_delay, hi = t + smooth_delay;
    // Slides the window, keeping its length, to lie within the buffered poses: with the newest at
    // 10.00, smooth_delay 0.05 and t = 10.02, [9.97, 10.07] becomes [9.90, 10.00]. The range found
    // only serves to check that at least 3 poses are there.
    if (hi > L.time) {
        const double shift = hi - L.time;
        lo -= shift;
        hi -= shift;
    }
    if (lo < pose_buffer.front().time) {
        const double shift = pose_buffer.front().time - lo;
        lo += shift;
        hi += shift;
    }
    const auto range = find_range(pose_buffer.begin(), pose_buffer.end(), lo, hi, byPoseTime());
    if (std::distance(range.first, range.second) < 3) return {stamped(L, t), Velocity()};
    // Set on each query so that the filter and the dead reckoning below work with the same vector.
    pose_filter.filter.gravity = gravity;
    if (use_extra) {
        for (const ImuData& s : extra) pose_filter.update_imu(s.accel, s.gyro, s.time);
    }
    const auto [P, v] = pose_filter.get_pose_vel(t);
    return imu_integration(P, Velocity(v), t, extra, use_extra);
}

SimpleImuSmoother::Result SimpleImuSmoother::pose_at_with_imu_integ(double t, const ImuSampleList& extra) {
    if (pose_buffer.empty()) return {stamped(w::PoseT(), t), Velocity()};
    const w::PoseT& L = pose_buffer.back();
    // For t past the newest pose the window still starts 0.12 s before that pose, so a late query
    // keeps poses to average.
    const double lo = t > L.time ? L.time - 0.12 : t - 0.12;
    const double hi = t + 0.12;
    const auto [first, last] = find_range(pose_buffer.begin(), pose_buffer.end(), lo, hi, byPoseTime());
    const auto n = std::distance(first, last);
    if (n < 3) return {stamped(L, t), Velocity()};
    std::vector<Eigen::Matrix3d> rotations;
    w::PoseT M;
    M.t.setZero();
    // A default pose does not start at time 0, so the sum has to be cleared first.
    M.time = 0;
    for (auto it = first; it != last; ++it) {
        rotations.push_back(it->R);
        M.t += it->t;
        M.time += it->time;
    }
    M.R = w::rotation_mean(rotations.begin(), rotations.end());
    M.t /= static_cast<double>(n);
    M.time /= static_cast<double>(n);
    const Velocity v(velocity(first, last));
    // The extra samples are not merged: only buffered samples are integrated.
    return imu_integration(M, v, t, extra, false);
}

SimpleImuSmoother::Result SimpleImuSmoother::last_pose() {
    if (imu_buffer.empty() || pose_buffer.empty()) return {w::PoseT(), Velocity()};
    // If the newest IMU sample is more than 0.5 s past the newest pose, pose_at returns that pose
    // restamped, with a default velocity.
    return pose_at(std::max(pose_buffer.back().time, imu_buffer.back().first), ImuSampleList(), true);
}

bool SimpleImuSmoother::is_gyro_static(double threshold, double time_constant) const {
    if (imu_buffer.empty()) return false;
    // Smoothing factor for 2 ms steps: a time constant of 0.2 s gives 1 − exp(−0.01), about
    // 0.00995. The low-pass starts from zero, so it takes several time constants of samples to
    // reach a steady rate.
    const double k = 1 - std::exp(-0.002 / time_constant);
    Eigen::Vector3d f = Eigen::Vector3d::Zero();
    for (const ImuEntry& e : imu_buffer) f = k * e.second.head<3>() + (1 - k) * f;
    return threshold > f.norm();
}

void SimpleImuSmoother::reset() {
    pose_filter.filter.clear();
    pose_filter.states.clear();
    pose_filter.imus.clear();
    pose_filter.exteros.clear();
}
