// Absolute trajectory error of estimated positions against a ground truth: association by time
// (linear interpolation), then a rigid and a similarity Umeyama alignment and their RMSE.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wq::replay {

// Positions in time order, times in recording seconds.
struct PositionTrack {
    std::vector<double> t;
    std::vector<Eigen::Vector3d> p;
};

// The ground-truth position at t, linearly interpolated between the two samples bracketing it (an
// exact sample is returned as it is); empty outside the track or when the bracketing samples are
// more than max_gap_s apart.
std::optional<Eigen::Vector3d> position_at(const PositionTrack& truth, double t, double max_gap_s = 0.02);

// A EuRoC state_groundtruth_estimate0/data.csv (timestamp ns, then p_RS_R x y z, ...) on the
// recording's time base, t = (t_ns − t0_ns)·1e-9 + 1.0. False with `error` naming the file and the
// line for a row that does not parse or a file without rows.
bool read_groundtruth(const std::string& path, std::int64_t t0_ns, PositionTrack& truth, std::string& error);

struct Alignment {
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();  // estimate into ground truth
    double scale = 1.0;
    double rmse = 0.0;  // √(mean ‖T·p_est − p_gt‖²), metres
};

// Umeyama fit of est onto gt (same length, at least 3 points); with_scaling gives Sim(3).
Alignment align(const std::vector<Eigen::Vector3d>& est, const std::vector<Eigen::Vector3d>& gt, bool with_scaling);

struct AteResult {
    std::size_t used = 0;  // estimated positions with a ground-truth partner
    Alignment rigid;
    Alignment similarity;
    // √(mean ‖R·(p_est[i+1] − p_est[i]) − (p_gt[i+1] − p_gt[i])‖²) over consecutive estimated
    // positions, R the rigid fit's rotation: the noise from one pose to the next, metres.
    double frame_to_frame_rmse = 0.0;
    // The time shift τ whose rigid fit of p_est(t) onto p_gt(t + τ) has the least squares, seconds:
    // negative when the estimate shows where the body was before its time. NaN when the ground
    // truth barely moves or the fit does not settle.
    double lag_s = 0.0;
};

// True when the ground truth moves slower than max_speed_mps over [t − half_window_s,
// t + half_window_s] (both ends inside the track): the body is still there.
bool still_at(const PositionTrack& truth, double t, double max_speed_mps = 0.005, double half_window_s = 0.25);

// The ground truth's speed at t, m/s: the chord of [t − half_window_s, t + half_window_s] over its
// duration; empty where an end is outside the track.
std::optional<double> speed_at(const PositionTrack& truth, double t, double half_window_s = 0.05);

// The least-squares time shift of `estimate` against `truth` (see AteResult::lag_s), searched
// within ±max_shift_s.
double fitted_lag(const PositionTrack& estimate, const PositionTrack& truth, double max_shift_s = 0.2);

// Empty (with `error`) when fewer than 3 estimated positions have a ground-truth partner.
std::optional<AteResult> absolute_trajectory_error(const PositionTrack& estimate, const PositionTrack& truth,
                                                   std::string& error);

}  // namespace wq::replay
