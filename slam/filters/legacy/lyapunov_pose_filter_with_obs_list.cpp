/*
 * Keeps time-stamped IMU samples, poses and filter states, and answers a query by replaying
 * records through a LyapunovPoseFilter. Adding a record stores it and drops later states; the
 * filtering itself happens in get_output_state_, which restores a stored state and feeds the
 * following records until a state passes the requested time or the records run out. A late record
 * is thus worked in by recomputation. The pose comes from the newest state, moved towards the
 * requested time with velocities differenced over recent states.
 */
#include "slam/filters/legacy/lyapunov_pose_filter_with_obs_list.h"

#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"

#include <algorithm>
#include <iterator>

namespace legacy_obs_list {

constexpr double kSpan = 5;            // seconds of samples, poses and states kept
constexpr double kMaxPrediction = 0.8;  // seconds
constexpr int kVelocityStates = 10;     // states spanned by the finite-difference velocities

}  // namespace legacy_obs_list

template <typename Record>
void LyapunovPoseFilterWithObsList::remove_old(std::map<double, Record>& records, double span) {
    if (records.empty()) return;
    const double newest = records.rbegin()->first;
    if (newest - records.begin()->first <= span) return;
    const auto end = records.lower_bound(newest - span);
    // Erases only in batches of more than 500 expired records: at 200 Hz, a span of 5 s can grow
    // to about 7.5 s before it is cut.
    if (std::distance(records.begin(), end) > 500) records.erase(records.begin(), end);
}

template void LyapunovPoseFilterWithObsList::remove_old(std::map<double, IMU>&, double);
template void LyapunovPoseFilterWithObsList::remove_old(std::map<double, Extero>&, double);

void LyapunovPoseFilterWithObsList::invalidate_after(double t) {
    const auto later = states.upper_bound(t);
    // States past t were computed without the new record. If all of them are later than t they are
    // kept, so this never empties the map.
    if (later != states.begin()) states.erase(later, states.end());
}

void LyapunovPoseFilterWithObsList::update_extero(const w::PoseT& pose, double confidence) {
    fq::NamedLap lap("update_extero old");
    exteros[pose.time] = Extero{pose, confidence};
    invalidate_after(pose.time);
    remove_old(imus, legacy_obs_list::kSpan);
    remove_old(exteros, legacy_obs_list::kSpan);
    lap.stop();
}

void LyapunovPoseFilterWithObsList::update_imu(const Vec3& acc, const Vec3& gyro, double t) {
    fq::NamedLap lap("update_imu old");
    // With the default gravity an input of 1 becomes 9.80665, so acc is expected in units of g.
    // emplace keeps the first sample of a repeated time, whereas a repeated pose replaces the
    // earlier one.
    imus.emplace(t, IMU{acc * filter.gravity.norm(), gyro});
    invalidate_after(t);
    remove_old(imus, legacy_obs_list::kSpan);
    remove_old(exteros, legacy_obs_list::kSpan);
    lap.stop();
}

std::pair<w::PoseT, Eigen::Vector3d> LyapunovPoseFilterWithObsList::get_pose_vel(double t) {
    const OutputState out = get_output_state_(t, false);
    return {out.pose, out.linear_velocity};
}

LyapunovPoseFilterWithObsList::OutputState LyapunovPoseFilterWithObsList::get_output_state_(double t, bool latest) {
    fq::NamedLap lap("get_output_state_ old");
    if (states.empty()) {
        if (exteros.empty() || imus.empty()) return OutputState::Zero();
        filter.clear();
        const Extero& newest = exteros.rbegin()->second;
        State seed;
        seed.t = newest.pose.time;
        // The pose is also the reference of the first calibration sample.
        seed.extero_rotation = seed.rotation = seed.calib_reference_rotation = newest.pose.R;
        seed.extero_position = seed.position = seed.output_position = newest.pose.t;
        // Picks the last sample before the pose, or the first one when none is earlier.
        auto imu = imus.lower_bound(seed.t);
        if (imu == imus.end())
            imu = std::prev(imus.end());
        else if (imu != imus.begin())
            imu = std::prev(imu);
        seed.acc = imu->second.acc;
        seed.gyro = imu->second.gyro;
        states.emplace(seed.t, seed);
    }

    auto q = states.lower_bound(t);
    if (q == states.begin()) {
        FQ_LOG(fq::log::DEBUG) << "too small history for filter to get filtered pose at " << t
                               << ", first timestamp in history is: " << q->first;
        return OutputState::Zero();
    }
    if (q == states.end()) q = std::prev(states.end());
    filter.set_state(q->second);

    auto s = imus.upper_bound(q->first);
    auto e = exteros.upper_bound(q->first);
    const double newest_extero = exteros.empty() ? -1 : exteros.rbegin()->first;
    // Goes one state past t if the records allow; at equal times the pose is fed before the
    // sample.
    while (t >= states.rbegin()->first) {
        const bool has_s = s != imus.end();
        const bool has_e = e != exteros.end();
        if (has_s && has_e) {
            const double a = s->first;
            const double b = e->first;
            if (a < b) {
                filter.update_imu(s->second.acc, s->second.gyro, a);
                ++s;
            } else {
                filter.update_extero(e->second.pose);
                ++e;
            }
            filter.m_state.is_lost = a > b + 0.25;
        } else if (has_e) {
            filter.update_extero(e->second.pose);
            ++e;
        } else if (has_s) {
            // Set before the step so that it already applies to it: with the newest pose at 12.0,
            // a sample at 13.1 counts as lost and one at 12.9 does not.
            filter.m_state.is_lost = s->first > newest_extero + 1.0;
            filter.update_imu(s->second.acc, s->second.gyro, s->first);
            ++s;
        } else {
            break;
        }
        // A step skipped as too short leaves m_state.t unchanged, and emplace then keeps the state
        // already stored.
        states.emplace(filter.m_state.t, filter.m_state);
    }

    filter.reanchor = false;
    const auto newest = std::prev(states.end());
    const State& N = newest->second;
    OutputState out;
    out.pose = w::PoseT(fq::Transform_<double>(N.rotation, N.output_position), N.t);
    out.linear_velocity = N.velocity;
    out.angular_velocity = N.gyro;
    if (states.size() > 1) {
        auto o = newest;
        // Stops at the oldest state when fewer are stored. Keys are distinct and ascending, so
        // delta is positive.
        for (int k = 0; k < legacy_obs_list::kVelocityStates && o != states.begin(); ++k) --o;
        const State& O = o->second;
        const double delta = N.t - O.t;
        out.linear_velocity = (N.output_position - O.output_position) / delta;
        out.angular_velocity = w::decompose_skew(w::rotation_log(O.rotation.transpose() * N.rotation)) / delta;
        if (!latest) {
            // With the newest state at 10.0 and t = 11.0, the pose is moved by 0.8 s and stamped
            // 10.8, so the caller can see that the limit applied.
            const double d = std::clamp(t - N.t, -legacy_obs_list::kMaxPrediction, legacy_obs_list::kMaxPrediction);
            out.pose.t += out.linear_velocity * d;
            w::apply_rotation(out.pose.R, out.angular_velocity * d);
            out.pose.time = N.t + d;
        }
    }
    states.erase(states.begin(), states.lower_bound(N.t - legacy_obs_list::kSpan));
    const auto c = exteros.lower_bound(t);
    // Belongs to the first pose at or after t, and is 0 once t is past the newest pose.
    out.confidence = c == exteros.end() ? 0 : c->second.confidence;
    lap.stop();
    return out;
}
