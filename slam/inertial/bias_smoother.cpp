/*
 * Turns a short window of noisy poses and the IMU samples around it into one smoothed pose and
 * velocity at the newest pose's time. smooth_last_pose_and_velocity2 drives the work: it averages
 * the poses into overlapping means, has estimate_bias fit the biases between two of them, then
 * integrates the IMU from the window's mean state to its end. Given a carry history, it blends the
 * velocity change with an acceleration fitted to the raw poses, weighted by how noisy each source
 * proves. SuperTruc holds the biases and gravity magnitude, which are corrected in place and so
 * carry over between calls.
 */
#include "slam/inertial/bias_smoother.h"

#include "slam/impl/log/logger.h"
#include "slam/inertial/imu_integration.h"
#include "slam/inertial/inertial_solvers.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Finite-difference velocity a → b, or nothing when the time step is not positive.
bool pair_velocity(const w::PoseT& a, const w::PoseT& b, Eigen::Vector3d& v) {
    const double dt = b.time - a.time;
    // Written as a negated comparison so that a NaN time step is refused too; v is then left
    // untouched.
    if (!(dt > 0.0)) return false;
    v = (b.t - a.t) / dt;
    return true;
}

// Shared body of the two average_pose overloads; it needs random-access iterators, which both
// containers have.
template <class Poses>
w::PoseT average_pose_(const Poses& poses, int index, int width) {
    if (index < 0 || static_cast<std::size_t>(index) >= poses.size())
        throw std::out_of_range("average_pose: index outside the poses");
    // Integer halving makes the window symmetric about index: widths 4 and 5 both give h = 2 and
    // average five poses. Near an end the window is clipped, but the result still takes the time
    // of poses[index].
    const int h = width / 2;
    const auto first = poses.begin() + std::max(0, index - h);
    const auto last = poses.begin() + std::min(static_cast<int>(poses.size()), index + h + 1);
    w::PoseT out;
    out.time = poses[static_cast<std::size_t>(index)].time;
    out.t = translation_mean_pose(first, last);
    out.R = rotation_mean_pose(first, last);
    return out;
}

// Bounded step toward the estimate: at most 0.01·0.01 per component.
void step_toward(Eigen::Vector3d& value, const Eigen::Vector3d& estimate) {
    // From 0 toward 0.5 the difference is clamped to 0.01 and the step is 0.0001; toward 0.004 it
    // is 0.00004. Far away the value moves at a constant rate, within 0.01 it closes one percent
    // of the gap per call.
    for (int k = 0; k < 3; ++k) value[k] += 0.01 * std::clamp(estimate[k] - value[k], -0.01, 0.01);
}

// Evidence over the pose window that the body is at rest, so that its true acceleration is zero:
// every pose within kRestRadius of the poses' mean, and the IMU's velocity change over the carry
// within its own noise of zero (χ² of three axes below its 99.9 % point). A body accelerating at
// 1 m/s² spreads its seven poses over more than 6 mm even as its velocity turns, and its IMU
// reads the change however it vibrates.
constexpr double kRestRadius = 0.003;  // m
constexpr double kRestChi2 = 16.27;    // χ²(3) at 0.999
bool window_at_rest(const boost::circular_buffer<w::PoseT>& poses, const Eigen::Vector3d& imu_change,
                    double imu_variance) {
    // With a variance of 1e-4 m²/s² the limit is 0.001627, a velocity change of about 0.04 m/s. A
    // NaN on either side fails the comparison and counts as motion.
    if (!(imu_change.squaredNorm() <= kRestChi2 * imu_variance)) return false;
    const Eigen::Vector3d centre = translation_mean_pose(poses.begin(), poses.end());
    return std::all_of(poses.begin(), poses.end(),
                       [&](const w::PoseT& p) { return (p.t - centre).norm() <= kRestRadius; });
}

}  // namespace

w::PoseT average_pose(const boost::circular_buffer<w::PoseT>& poses, int index, int width) {
    return average_pose_(poses, index, width);
}
w::PoseT average_pose(const std::vector<w::PoseT>& poses, int index, int width) {
    return average_pose_(poses, index, width);
}

w::PoseT avg_all_pose(const std::vector<w::PoseT>& poses) {
    w::PoseT out;
    if (poses.empty()) return out;
    out.time = poses[poses.size() / 2].time;
    out.t = translation_mean_pose(poses.begin(), poses.end());
    out.R = rotation_mean_pose(poses.begin(), poses.end());
    return out;
}

// Pairs count equally, whatever their duration. Positions 0, 1, 2 at times 0, 1, 3 give velocities
// 1 and 0.5 and a mean of 0.75, not the end-to-end 2/3.
Eigen::Vector3d avg_all_velocity(const std::vector<w::PoseT>& poses) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int kept = 0;
    for (std::size_t i = 1; i < poses.size(); ++i) {
        Eigen::Vector3d v;
        if (pair_velocity(poses[i - 1], poses[i], v)) {
            sum += v;
            ++kept;
        }
    }
    return kept == 0 ? sum : Eigen::Vector3d(sum / kept);
}

// The iterator must have a neighbour on both sides, since prev and next are dereferenced
// unchecked; the callers here pass elements 1 and 3 of a vector of five.
Eigen::Vector3d mean_velocity3(std::vector<w::PoseT>::const_iterator it) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero(), v;
    int kept = 0;
    if (pair_velocity(*std::prev(it), *it, v)) sum += v, ++kept;
    if (pair_velocity(*it, *std::next(it), v)) sum += v, ++kept;
    return kept == 0 ? sum : Eigen::Vector3d(sum / kept);
}

w::PoseT mean_pose2(const w::PoseT& a, const w::PoseT& b) {
    const std::vector<w::PoseT> both{a, b};
    w::PoseT out;
    // The time is the true midpoint, whereas avg_all_pose on the same two poses would take the
    // time of b.
    out.time = (a.time + b.time) / 2.0;
    out.t = (a.t + b.t) / 2.0;
    out.R = rotation_mean_pose(both.begin(), both.end());
    return out;
}

bool SBiasError::operator()(const Eigen::Vector3d& accel_bias, const Eigen::Vector3d& gyro_bias,
                            Eigen::Matrix<double, 9, 1>& residual) const {
    const boost::circular_buffer<ImuData>& samples = *imu_samples;
    const double t1 = start_pose->time, t2 = end_pose->time;
    const auto L = imu_detail::first_not_before(samples, t1);
    // The state at t1 is interpolated between the samples on either side of it, so a sample before
    // t1 and one at or after it must both exist.
    if (L == samples.end() || L == samples.begin()) return false;
    const double g = *gravity_magnitude;
    // P and v are working copies: the functor is evaluated repeatedly with different biases, and
    // every evaluation has to start from the same state.
    w::PoseT P = *start_pose;
    Eigen::Vector3d v = *start_velocity;
    if (!imu_detail::integrate_steps(interpolate(*std::prev(L), *L, t1), L, samples.end(), t2, accel_bias,
                                     gyro_bias, g,
                                     gravity_rotation ? Eigen::Vector3d(*gravity_rotation * Eigen::Vector3d(0.0, g, 0.0))
                                                      : Eigen::Vector3d(0.0, g, 0.0),
                                     P, v))
        FQ_LOG(fq::log::ERROR) << "Should not reach end of IMU data";
    // If the integration reports that the samples ran out, the error is logged and the residual is
    // still formed from the state reached. No block is scaled: 0.01 m, 0.01 rad and 0.01 m/s give
    // residuals of equal size.
    residual.segment<3>(0) = P.t - end_pose->t;
    // The logarithm of the relative rotation is zero when both orientations agree, and otherwise
    // the axis times the angle that separates them.
    residual.segment<3>(3) = w::decompose_skew(w::accurate_rotation_log(end_pose->R.transpose() * P.R));
    residual.segment<3>(6) = v - *end_velocity;
    return true;
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> estimate_bias(const boost::circular_buffer<ImuData>& samples,
                                                          const w::PoseT& start_pose,
                                                          const Eigen::Vector3d& start_velocity,
                                                          const w::PoseT& end_pose,
                                                          const Eigen::Vector3d& end_velocity,
                                                          const Eigen::Vector3d& accel_bias,
                                                          const Eigen::Vector3d& gyro_bias, double gravity,
                                                          const Eigen::Matrix3d& gravity_rotation) {
    // The solver works on copies, so the catch below can hand back the given biases whatever state
    // solve left these in.
    Eigen::Vector3d ba = accel_bias, bg = gyro_bias;
    inertial::BiasSolver solver(1e-5, 1, 0.9999, 1e-16);
    SBiasError error(start_pose, end_pose, start_velocity, end_velocity, gravity, samples);
    // Set separately because the constructor does not take it; left null, gravity would be taken
    // along +y whatever the caller passed.
    error.gravity_rotation = &gravity_rotation;
    solver.add(error, &ba, &bg);
    try {
        solver.solve(inertial::Ldlt(), lma::default_callbacks_for_solver());
    } catch (const lma::NAN_ERROR& e) {
        // One bad sample must not end the SLAM run: keep the biases as they were.
        FQ_LOG(fq::log::DEBUG) << "Bias estimation skipped: " << e.what();
        return {accel_bias, gyro_bias};
    }
    return {ba, bg};
}

std::pair<w::PoseT, Eigen::Vector3d> smooth_last_pose_and_velocity2(const boost::circular_buffer<w::PoseT>& poses,
                                                                    const boost::circular_buffer<ImuData>& samples,
                                                                    Eigen::Vector3d& accel_bias,
                                                                    Eigen::Vector3d& gyro_bias, double& gravity,
                                                                    bool estimate_bias_, bool estimate_gravity,
                                                                    boost::circular_buffer<double>* carry_history,
                                                                    const Eigen::Matrix3d& gravity_rotation) {
    const int N = static_cast<int>(poses.capacity());
    // The message counts poses only: a full window reported as "7 / 7" means that the samples were
    // too few.
    if (!poses.full() || samples.size() <= poses.capacity()) {
        FQ_LOG(fq::log::DEBUG) << "Buffer of poses " << poses.size() << " / " << N;
        return {w::PoseT(), Eigen::Vector3d::Zero()};
    }
    // For N = 7, K is 5 and the means are centred on poses 1 to 5 with width 3, covering poses 0–2
    // up to 4–6. No averaging window is clipped, so each mean is centred on the pose whose time it
    // takes.
    const int K = N - N / 2 + 1;
    std::vector<w::PoseT> W;
    W.reserve(static_cast<std::size_t>(K));
    for (int i = 0; i < K; ++i) W.push_back(average_pose(poses, N / 4 + i, N / 2));
    const double end_time = poses.back().time;

    // The bias steps come before the integration below, which therefore already uses the corrected
    // values. The parameter's trailing underscore keeps it from hiding the function estimate_bias
    // called in this block.
    if (estimate_bias_) {
        // The two states lie at W[1] and W[3], that is at poses 2 and 4 of seven. Each is averaged
        // a second time over three means, and W[2] contributes to both.
        const w::PoseT P1 = average_pose(W, 1, 3);
        const Eigen::Vector3d V1 = mean_velocity3(W.cbegin() + 1);
        const w::PoseT P2 = average_pose(W, 3, 3);
        const Eigen::Vector3d V2 = mean_velocity3(W.cbegin() + 3);
        const auto [ea, eg] =
            estimate_bias(samples, P1, V1, P2, V2, accel_bias, gyro_bias, gravity, gravity_rotation);
        step_toward(accel_bias, ea);
        step_toward(gyro_bias, eg);
    }
    if (estimate_gravity && !samples.empty())
        gravity += 0.001 * std::clamp(9.80665 * samples.back().accel.norm() - gravity, -0.01, 0.01);

    // With seven poses this state is timed at pose 3, so the IMU has to carry it over the last
    // three pose intervals.
    const w::PoseT mean = avg_all_pose(W);
    const Eigen::Vector3d mean_velocity = avg_all_velocity(W);
    auto carried = integrate_pose_(samples, mean, mean_velocity, end_time, accel_bias, gyro_bias, gravity,
                                   gravity_rotation);
    // A default pose has time −1, so a negative time marks a result without a usable pose. It is
    // returned as it is, and nothing enters the history.
    if (!carry_history || carried.first.time < 0.0) return carried;
    double period = 0.0;
    const auto fit = fit_pose_acceleration(poses);
    const auto noise = accel_noise_variance(samples, mean.time, end_time, gravity, period);
    const double T = end_time - mean.time;
    if (fit && noise && T > 0.0) {
        const Eigen::Vector3d imu_change = carried.second - mean_velocity;
        // About T / period samples each add a velocity error of variance noise · period², which
        // sums to noise · period · T. For 0.01 m²/s⁴, 0.005 s and 0.1 s that is 20 · 0.01 ·
        // 0.000025 = 5e-6 m²/s².
        const double imu_variance = *noise * period * T;
        // The fit's residual knows only the poses' white noise; how far the two carries have
        // disagreed beyond the IMU's noise over the last frames tells the poses' whole error.
        carry_history->push_back((imu_change - T * fit->acceleration).squaredNorm() / 3.0 - imu_variance);
        // Entries may be negative, when the carries agreed better than the noise predicts. They
        // are summed unclamped so that chance agreement offsets chance disagreement; only the mean
        // is bounded below, by the fit's variance.
        double excess = 0.0;
        for (const double e : *carry_history) excess += e;
        excess /= static_cast<double>(carry_history->size());
        PoseAcceleration from_poses = *fit;
        // The excess is a velocity variance; dividing by T² makes it one of acceleration, and
        // fused_carry multiplies by T² again.
        from_poses.variance = std::max(fit->variance, excess / (T * T));
        // The fit's acceleration at rest is the vision's slow wander, not motion.
        if (window_at_rest(poses, imu_change, imu_variance)) from_poses.acceleration.setZero();
        // Only the velocity is replaced; the carried position and rotation remain the IMU's.
        if (const auto change = fused_carry(imu_change, imu_variance, from_poses, T))
            carried.second = mean_velocity + *change;
    }
    return carried;
}

std::optional<PoseAcceleration> fit_pose_acceleration(const boost::circular_buffer<w::PoseT>& poses) {
    const int n = static_cast<int>(poses.size());
    // Three poses fit a parabola exactly, which leaves no residual to judge the noise by and would
    // make the divisor 3·(n − 3) zero.
    if (n < 4) return std::nullopt;
    // Centred on the middle pose's time so that the normal equations stay well scaled. Runs once
    // a frame: the pose window's rows bound the matrices, so they stay off the heap.
    const double t0 = poses[static_cast<std::size_t>(n / 2)].time;
    using Rows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::ColMajor, SuperTruc::kPoseWindow, 3>;
    // Rows has fixed storage for kPoseWindow rows, so a longer buffer must be turned away before A
    // and Y are sized.
    if (n > static_cast<int>(SuperTruc::kPoseWindow)) return std::nullopt;
    Rows A(n, 3), Y(n, 3);
    for (int i = 0; i < n; ++i) {
        const double x = poses[static_cast<std::size_t>(i)].time - t0;
        // Each axis is modelled as c0 + c1·x + c2·x², so the rows of C hold position, velocity and
        // half the acceleration at t0.
        A.row(i) << 1.0, x, x * x;
        Y.row(i) = poses[static_cast<std::size_t>(i)].t.transpose();
    }
    const Eigen::Matrix3d normal = A.transpose() * A;
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(normal);
    // Repeated times make the normal matrix singular, which the factorisation may still report as
    // a success. The smallest pivot is therefore also compared with the matrix's own scale.
    if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().cwiseAbs().minCoeff() > 1e-12 * normal.norm()))
        return std::nullopt;
    const Eigen::Matrix3d C = ldlt.solve(A.transpose() * Y);
    const Eigen::Matrix3d inverse = ldlt.solve(Eigen::Matrix3d::Identity());
    if (!C.allFinite() || !inverse.allFinite()) return std::nullopt;
    // Three parameters are fitted per axis, leaving n − 3 degrees of freedom on each of three
    // axes: 12 for seven poses.
    const double position_variance = (A * C - Y).squaredNorm() / (3.0 * (n - 3));
    PoseAcceleration out;
    out.acceleration = 2.0 * C.row(2).transpose();
    // The factor 4 is the square of the 2 in acceleration = 2·c2. Seven poses 0.1 s apart give
    // inverse(2, 2) ≈ 119, so position noise of 1 mm becomes about 4.8e-4 m²/s⁴, a deviation near
    // 0.022 m/s².
    out.variance = 4.0 * inverse(2, 2) * position_variance;
    return out;
}

std::optional<double> accel_noise_variance(const boost::circular_buffer<ImuData>& samples, double from, double to,
                                           double gravity, double& mean_period) {
    double sum = 0.0, span = 0.0;
    int count = 0;
    for (std::size_t k = 2; k < samples.size(); ++k) {
        const ImuData &a = samples[k - 2], &b = samples[k - 1], &c = samples[k];
        // Samples are taken to be in time order, so testing the outer two of the triple bounds the
        // middle one as well.
        if (a.time < from || c.time > to) continue;
        // White noise of variance σ² gives second differences of variance 6σ² per axis.
        sum += (c.accel - 2.0 * b.accel + a.accel).squaredNorm() / 18.0;
        span += c.time - b.time;
        ++count;
    }
    // On this path mean_period keeps the caller's value, so it may be used only when a variance is
    // returned.
    if (count == 0 || !std::isfinite(sum)) return std::nullopt;
    mean_period = span / count;
    // The samples are in g; the square of gravity turns their variance into m²/s⁴.
    return sum / count * gravity * gravity;
}

std::optional<Eigen::Vector3d> fused_carry(const Eigen::Vector3d& imu_change, double imu_variance,
                                           const PoseAcceleration& poses, double T) {
    const double pose_variance = poses.variance * T * T;
    // Equal variances and NaN both end here, leaving the IMU's change in force. Past this test the
    // IMU's variance is strictly the larger, so the division below has a positive divisor and w
    // stays under 1.
    if (!(imu_variance > pose_variance) || !std::isfinite(imu_variance) || !std::isfinite(pose_variance))
        return std::nullopt;
    // Variances of 0.0001 for the poses and 0.0004 for the IMU give w = 0.25: a quarter of the
    // IMU's change and three quarters of the poses'.
    const double w = pose_variance / imu_variance;
    return w * imu_change + (1.0 - w) * T * poses.acceleration;
}

std::pair<w::PoseT, Eigen::Vector3d> SuperTruc::get_pose_velocity(bool estimate_bias, bool estimate_gravity) {
    // The biases and gravity_norm are passed by reference, so the small steps accumulate over
    // calls. Passing the history is what turns the velocity fusion on.
    return smooth_last_pose_and_velocity2(pose_window, imu_window, accel_bias, gyro_bias, gravity_norm,
                                          estimate_bias, estimate_gravity, &carry_history, gravity_rotation);
}
