/*
 * Gives exact poses and ideal inertial samples for motion at constant speed in the xz plane, with
 * a constant yaw rate per segment. The constructor chains the segments by storing the pose at the
 * start of each, and a query finds its segment and integrates from there in closed form, so no
 * error builds up over time.
 */
#include "tests/support/unicycle_trajectory.h"

#include <cmath>

namespace wq::test {

namespace {

// ∫ (sin ψ, 0, cos ψ) over τ at yaw rate w from heading h.
Eigen::Vector3d arc(double h, double w, double tau) {
    // The straight line is a case of its own because the arc formula divides by w.
    if (w == 0) return tau * Eigen::Vector3d(std::sin(h), 0, std::cos(h));
    const double e = h + w * tau;
    return Eigen::Vector3d(std::cos(h) - std::cos(e), 0, std::sin(e) - std::sin(h)) / w;
}

}  // namespace

UnicycleTrajectory::UnicycleTrajectory(double speed, std::vector<std::pair<double, double>> segments)
    : speed_(speed) {
    double t = 0, h = 0;
    Eigen::Vector3d p = Eigen::Vector3d::Zero();
    for (const auto& [duration, rate] : segments) {
        // Stored before advancing, so it holds the pose at the segment's start.
        segments_.push_back({t, rate, h, p});
        p += speed_ * arc(h, rate, duration);
        h += rate * duration;
        t += duration;
    }
    // Ensures segment() has an element to return; the motion is then straight along +z.
    if (segments_.empty()) segments_.push_back({0, 0, 0, p});
}

// Times before the first start use the first segment and times past the end extend the last.
const UnicycleTrajectory::Segment& UnicycleTrajectory::segment(double t) const {
    std::size_t k = 0;
    while (k + 1 < segments_.size() && segments_[k + 1].start <= t) ++k;
    return segments_[k];
}

double UnicycleTrajectory::heading(double t) const {
    const Segment& s = segment(t);
    return s.heading + s.rate * (t - s.start);
}

double UnicycleTrajectory::yaw_rate(double t) const { return segment(t).rate; }

Eigen::Matrix3d UnicycleTrajectory::rotation(double t) const {
    const double h = heading(t);
    Eigen::Matrix3d R;
    R << std::cos(h), 0, std::sin(h), 0, 1, 0, -std::sin(h), 0, std::cos(h);
    return R;
}

Eigen::Vector3d UnicycleTrajectory::position(double t) const {
    const Segment& s = segment(t);
    return s.position + speed_ * arc(s.heading, s.rate, t - s.start);
}

// Column 2 is the heading direction (sin h, 0, cos h).
Eigen::Vector3d UnicycleTrajectory::velocity(double t) const { return speed_ * rotation(t).col(2); }

Eigen::Vector3d UnicycleTrajectory::gyro(double t) const { return Eigen::Vector3d(0, yaw_rate(t), 0); }

Eigen::Vector3d UnicycleTrajectory::specific_force(double t) const {
    // p̈ = v·ψ̇·(cos ψ, 0, −sin ψ) = v·ψ̇·R·e_x; Rᵀ(p̈ − g) = (v·ψ̇, −|g|, 0).
    const double g = ImuTrajectory::gravity().norm();
    // In units of g: 2 m/s at 0.5 rad/s is 1 m/s² sideways, about 0.1.
    return Eigen::Vector3d(speed_ * yaw_rate(t) / g, -1.0, 0.0);
}

std::vector<ImuSample> UnicycleTrajectory::samples(double t0, double t1, double rate) const {
    std::vector<ImuSample> out;
    for (long k = 0;; ++k) {
        const double t = t0 + static_cast<double>(k) / rate;
        // The slack keeps a sample at t1 despite rounding. rate must be positive for the loop to
        // end.
        if (t > t1 + 1e-9) break;
        out.push_back({t, gyro(t), specific_force(t)});
    }
    return out;
}

}  // namespace wq::test
