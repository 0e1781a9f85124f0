/*
 * Measures how far an estimated trajectory lies from a ground-truth track. The truth is read from
 * a comma-separated file into strictly increasing times, an order the binary search in
 * position_at() depends on, and the other lookups interpolate through that function. Estimated
 * positions are paired with interpolated truth, fitted by a rigid or similarity transform, and the
 * remaining distances become RMSE values. A separate iterative fit estimates the time shift
 * between both tracks, which is reported but not applied to the errors.
 */
#include "ate.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace wq::replay {

std::optional<Eigen::Vector3d> position_at(const PositionTrack& truth, double t, double max_gap_s) {
    const auto& ts = truth.t;
    // Written as negated comparisons so that a NaN time is refused too.
    if (ts.empty() || !(t >= ts.front()) || !(t <= ts.back())) return std::nullopt;
    const std::size_t hi = std::size_t(std::lower_bound(ts.begin(), ts.end(), t) - ts.begin());
    // An exact hit needs no neighbour, so the gap limit does not apply to it. It also covers t ==
    // ts.front(), where hi is 0 and hi - 1 would wrap.
    if (ts[hi] == t) return truth.p[hi];
    const std::size_t lo = hi - 1;  // t > ts.front(), so hi ≥ 1
    const double gap = ts[hi] - ts[lo];
    if (gap > max_gap_s) return std::nullopt;
    // Linear weight of the later sample: with samples at 1.0 and 1.1 s and t = 1.025, a = 0.25,
    // giving 0.75 of the earlier position and 0.25 of the later.
    const double a = (t - ts[lo]) / gap;
    return ((1.0 - a) * truth.p[lo] + a * truth.p[hi]).eval();
}

// Times become seconds relative to `t0_ns` plus 1.0, so a row stamped at t0 gets t = 1.0 and one
// 500 ms later 1.5. If a row is refused, `truth` still holds the rows before it; use it only when
// true is returned.
bool read_groundtruth(const std::string& path, std::int64_t t0_ns, PositionTrack& truth, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the ground truth " + path;
        return false;
    }
    truth = {};
    std::string line;
    // Blank and comment lines are counted too, so the number in an error message is the real line
    // of the file.
    for (int number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        std::int64_t t_ns = 0;
        Eigen::Vector3d p;
        bool ok = true;
        try {
            std::size_t used = 0;
            ok = bool(std::getline(fields, field, ','));
            if (ok) t_ns = std::stoll(field, &used);
            // std::stoll stops at the first character it cannot use; comparing `used` with the
            // length refuses a field such as "12x". Empty or out-of-range fields throw and end in
            // the catch below.
            ok = ok && used == field.size();
            for (int k = 0; ok && k < 3; ++k) {
                ok = bool(std::getline(fields, field, ','));
                if (ok) p[k] = std::stod(field, &used);
                ok = ok && used == field.size() && std::isfinite(p[k]);
            }
        } catch (const std::exception&) {
            ok = false;
        }
        // Both times are outside input: their difference may not fit a nanosecond count.
        std::int64_t since_t0_ns = 0;
        if (ok && __builtin_sub_overflow(t_ns, t0_ns, &since_t0_ns)) ok = false;
        // Subtracting as integers first keeps the precision: around 1.6e18 ns a double can only
        // step by 256 ns.
        const double t = double(since_t0_ns) * 1e-9 + 1.0;
        // Equal times are refused as well, which keeps every gap in position_at() above zero.
        if (ok && !truth.t.empty() && !(t > truth.t.back())) ok = false;
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": not a ground-truth row (timestamp, x, y, z, ... in time order)";
            return false;
        }
        truth.t.push_back(t);
        truth.p.push_back(p);
    }
    if (truth.t.empty()) {
        error = path + ": no ground-truth rows";
        return false;
    }
    return true;
}

// Least-squares fit of `est` onto `gt`, pair by pair; surplus entries of the longer list are
// ignored. Callers here pass at least three pairs.
Alignment align(const std::vector<Eigen::Vector3d>& est, const std::vector<Eigen::Vector3d>& gt, bool with_scaling) {
    const Eigen::Index n = Eigen::Index(std::min(est.size(), gt.size()));
    Eigen::Matrix3Xd src(3, n), dst(3, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        src.col(i) = est[std::size_t(i)];
        dst.col(i) = gt[std::size_t(i)];
    }
    Alignment a;
    a.T = Eigen::umeyama(src, dst, with_scaling);
    // The upper-left block is scale times rotation, and a rotation's columns have unit length, so
    // the first column's norm is the scale.
    a.scale = a.T.block<3, 1>(0, 0).norm();
    double sum = 0.0;
    for (Eigen::Index i = 0; i < n; ++i)
        sum += (a.T.block<3, 3>(0, 0) * src.col(i) + a.T.block<3, 1>(0, 3) - dst.col(i)).squaredNorm();
    a.rmse = n > 0 ? std::sqrt(sum / double(n)) : 0.0;
    return a;
}

namespace {

// Pairs (estimate, truth at t + shift) for every estimated position that has a partner; `index`
// receives the estimate's index of each pair.
void associate(const PositionTrack& estimate, const PositionTrack& truth, double shift,
               std::vector<Eigen::Vector3d>& est, std::vector<Eigen::Vector3d>& gt, std::vector<std::size_t>* index) {
    est.clear();
    gt.clear();
    if (index) index->clear();
    for (std::size_t i = 0; i < estimate.t.size() && i < estimate.p.size(); ++i)
        if (const auto p = position_at(truth, estimate.t[i] + shift)) {
            est.push_back(estimate.p[i]);
            gt.push_back(*p);
            if (index) index->push_back(i);
        }
}

}  // namespace

bool still_at(const PositionTrack& truth, double t, double max_speed_mps, double half_window_s) {
    const auto before = position_at(truth, t - half_window_s), after = position_at(truth, t + half_window_s);
    if (!before || !after) return false;
    // Every quarter of the window, so that a move out and back does not pass for rest.
    for (int q = 1; q <= 4; ++q) {
        // Position at a quarter step, bounded by the distance allowed since the window began. With
        // 0.02 m/s and a half window of 0.5 s, q = 1 looks at t - 0.25 and allows 0.005 m.
        const auto p = position_at(truth, t - half_window_s + 0.5 * half_window_s * q);
        if (!p || (*p - *before).norm() > max_speed_mps * 0.5 * half_window_s * q) return false;
    }
    return (*after - *before).norm() <= max_speed_mps * 2 * half_window_s;
}

// Average speed over the chord between the window's ends, so a move out and back within it reads
// low. No value if either end lacks truth.
std::optional<double> speed_at(const PositionTrack& truth, double t, double half_window_s) {
    const auto before = position_at(truth, t - half_window_s), after = position_at(truth, t + half_window_s);
    if (!before || !after || !(half_window_s > 0.0)) return std::nullopt;
    return (*after - *before).norm() / (2.0 * half_window_s);
}

// A positive result means the estimate at t matches the truth at t + lag. NaN stands for no usable
// answer: too few pairs, too little motion, a shift beyond the limit, or no convergence in 20
// steps.
double fitted_lag(const PositionTrack& estimate, const PositionTrack& truth, double max_shift_s) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double h = 0.002;  // central difference step of the truth's velocity, seconds
    std::vector<Eigen::Vector3d> est, gt;
    double tau = 0.0;
    // Gauss-Newton on τ with the rigid fit redone at each step: r(τ) = T·p_est − p_gt(t + τ),
    // ∂r/∂τ = −v_gt(t + τ).
    for (int iteration = 0; iteration < 20; ++iteration) {
        associate(estimate, truth, tau, est, gt, nullptr);
        if (est.size() < 3) return nan;
        const Alignment a = align(est, gt, false);
        double vr = 0.0, vv = 0.0;
        for (std::size_t i = 0, k = 0; i < estimate.t.size() && k < est.size(); ++i) {
            const double t = estimate.t[i] + tau;
            const auto before = position_at(truth, t - h), after = position_at(truth, t + h);
            const auto here = position_at(truth, t);
            if (!here) continue;
            const Eigen::Vector3d r = a.T.block<3, 3>(0, 0) * est[k] + a.T.block<3, 1>(0, 3) - gt[k];
            // `k` must advance for each sample that associate() paired, even when the velocity is
            // unavailable, or later residuals would use the wrong pair.
            ++k;
            if (!before || !after) continue;
            const Eigen::Vector3d v = (*after - *before) / (2 * h);
            vr += v.dot(r);
            vv += v.squaredNorm();
        }
        // Below 5 cm/s on average the shift is lost in the noise.
        if (!(vv > 2.5e-3 * double(est.size()))) return nan;
        // Least-squares step with the fit held fixed: residuals of exactly 0.03·v give 0.03 s.
        const double step = vr / vv;
        tau += step;
        if (!(std::abs(tau) <= max_shift_s)) return nan;
        if (std::abs(step) < 1e-7) return tau;
    }
    return nan;
}

std::optional<AteResult> absolute_trajectory_error(const PositionTrack& estimate, const PositionTrack& truth,
                                                   std::string& error) {
    std::vector<Eigen::Vector3d> est, gt;
    std::vector<std::size_t> index;
    associate(estimate, truth, 0.0, est, gt, &index);
    if (est.size() < 3) {
        error = "only " + std::to_string(est.size()) + " poses overlap the ground truth (at least 3 needed)";
        return std::nullopt;
    }
    AteResult r;
    r.used = est.size();
    r.rigid = align(est, gt, false);
    r.similarity = align(est, gt, true);
    const Eigen::Matrix3d R = r.rigid.T.block<3, 3>(0, 0);
    double sum = 0.0;
    std::size_t pairs = 0;
    for (std::size_t k = 0; k + 1 < est.size(); ++k) {
        // Skips a step across an estimate without a partner: indices 4, 5, 7 yield only the step 4
        // to 5.
        if (index[k + 1] != index[k] + 1) continue;
        // Differences cancel the translation, so the rotation alone is enough.
        sum += (R * (est[k + 1] - est[k]) - (gt[k + 1] - gt[k])).squaredNorm();
        ++pairs;
    }
    r.frame_to_frame_rmse = pairs ? std::sqrt(sum / double(pairs)) : 0.0;
    // May be NaN; the other figures remain valid and are still returned.
    r.lag_s = fitted_lag(estimate, truth);
    return r;
}

}  // namespace wq::replay
