/*
 * Moves a 3-D point to reduce its pixel error in fixed cameras, by solving damped normal equations
 * built from each camera's residual and Jacobian. The two-view routine adapts its damping over up
 * to three trials, while the many-view routine takes a single step with fixed damping. Both
 * restore the old point when the error does not drop. Failed projections count as zero in that
 * test but as a huge value in the returned errors, so the two tallies are kept apart.
 */
#include "slam/geometry/point_refinement.h"

#include "slam/cameras/legacy_ucm.h"
#include "slam/geometry/projection.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>

namespace {

// Reported in place of a squared pixel error; it never enters the accept test.
constexpr double kUnprojectable = 1e30;

// Both reprojection residuals of the point, with their validity.
struct TwoViewResiduals {
    Eigen::Vector2d r1, r2;
    bool valid = false;

    TwoViewResiduals(const Eigen::Vector3d& p, const CameraPose& pose1, const Eigen::Vector2d& u1,
                     const CameraPose& pose2, const Eigen::Vector2d& u2) {
        const bool v1 = residual(pose1, p, u1, r1);
        const bool v2 = residual(pose2, p, u2, r2);
        valid = v1 && v2;
    }
    // Meaningful only when valid is set; the callers check that first.
    double mean_squared() const { return (r1.squaredNorm() + r2.squaredNorm()) / 2; }
};

}  // namespace

template <typename T>
std::pair<double, double> optimise_p3d_t(Eigen::Vector3d& p, const CameraPose& pose1,
                                         const Eigen::Matrix<T, 2, 1>& observation1, const CameraPose& pose2,
                                         const Eigen::Matrix<T, 2, 1>& observation2) {
    const Eigen::Vector2d u1 = observation1.template cast<double>();
    const Eigen::Vector2d u2 = observation2.template cast<double>();

    TwoViewResiduals at_p(p, pose1, u1, pose2, u2);
    // If the start does not project, E, H and g are zero, so each step is zero, no trial is
    // accepted, and the result is (1e30, 1e30).
    double E = at_p.valid ? at_p.mean_squared() : 0.0;
    double lambda = 0.2, nu = 2.0;
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    double e1 = kUnprojectable, e2 = kUnprojectable;

    for (int iteration = 0; iteration < 3; ++iteration) {
        if (at_p.valid) {
            Eigen::Matrix<double, 2, 3> J1, J2;
            pose1.ucm->jacob_p3d(pose1.R, pose1.t, p, J1);
            pose2.ucm->jacob_p3d(pose2.R, pose2.t, p, J2);
            H = J1.transpose() * J1 + J2.transpose() * J2;
            g = J1.transpose() * at_p.r1 + J2.transpose() * at_p.r2;
        }
        Eigen::Matrix3d damped = H;
        // Keeps the matrix positive definite for the Cholesky solve even when H is singular.
        damped.diagonal().array() += lambda;
        const Eigen::Vector3d d = damped.llt().solve(g);
        const Eigen::Vector3d before = p;
        p -= d;

        const TwoViewResiduals trial(p, pose1, u1, pose2, u2);
        double E_trial = 0.0;
        if (trial.valid) {
            e1 = trial.r1.squaredNorm();
            e2 = trial.r2.squaredNorm();
            E_trial = trial.mean_squared();
        } else {
            e1 = e2 = kUnprojectable;
        }

        if (E > E_trial) {
            // Ratio of actual to predicted error reduction; the 0.001 keeps the divisor away from
            // zero when the step vanishes.
            const double rho = 2 * (E - E_trial) / (d.dot(lambda * d + g) + 0.001);
            // Damping shrinks after every accepted step: a ratio of 1 gives factor 0, clamped to
            // 1/3 (0.2 becomes 0.067), and a ratio of 0.5 gives 1, clamped to 2/3.
            lambda *= std::clamp(1 - std::pow(2 * rho - 1, 3), 1.0 / 3, 2.0 / 3);
            nu = 2.0;
            // Stops once the root error falls by less than 0.01 %; p already holds the accepted
            // trial.
            if (std::sqrt(E_trial) > 0.9999 * std::sqrt(E) || E_trial == E || E_trial < 1e-30) break;
            E = E_trial;
            at_p = trial;
        } else {
            p = before;
            // Successive rejections raise the damping ever faster: 0.2, 0.4, 1.6, 12.8.
            lambda *= nu;
            nu *= 2;
        }
    }
    return {e1, e2};
}

// The template body lives here, so only these two pixel types link. Both are cast to double before
// any arithmetic.
template std::pair<double, double> optimise_p3d_t<double>(Eigen::Vector3d&, const CameraPose&, const Eigen::Vector2d&,
                                                          const CameraPose&, const Eigen::Vector2d&);
template std::pair<double, double> optimise_p3d_t<float>(Eigen::Vector3d&, const CameraPose&, const Eigen::Vector2f&,
                                                         const CameraPose&, const Eigen::Vector2f&);

std::pair<double, double> optimise_p3d(Eigen::Vector3d& p, const CameraPose& pose1, const Eigen::Vector2d& observation1,
                                       const CameraPose& pose2, const Eigen::Vector2d& observation2) {
    return optimise_p3d_t<double>(p, pose1, observation1, pose2, observation2);
}

double optimise_p3ds(Eigen::Vector3d& p, const P3dObservations& observations) {
    const std::size_t n = observations.size();
    if (n == 0) return 0.0;

    // sum feeds the accept test and start_all_sum the return value. With errors 4 and 1 and one
    // failed projection, E is 5/3 but the value returned on rejection is about 5.8e14.
    double sum = 0.0, start_all_sum = 0.0;
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    for (const auto& [pose, pixel] : observations) {
        Eigen::Vector2d r;
        if (!residual(pose, p, pixel, r)) {
            start_all_sum += kUnprojectable;
            continue;
        }
        sum += r.squaredNorm();
        start_all_sum += r.squaredNorm();
        Eigen::Matrix<double, 2, 3> J;
        pose.ucm->jacob_p3d(pose.R, pose.t, p, J);
        H += J.transpose() * J;
        g += J.transpose() * r;
    }
    const double E = sum / double(n);

    H.diagonal().array() += 0.2;
    const Eigen::Vector3d before = p;
    p -= H.llt().solve(g);

    double trial_sum = 0.0, all_sum = 0.0;
    for (const auto& [pose, pixel] : observations) {
        Eigen::Vector2d r;
        if (residual(pose, p, pixel, r)) {
            trial_sum += r.squaredNorm();
            all_sum += r.squaredNorm();
        } else {
            all_sum += kUnprojectable;
        }
    }
    // The negated comparison also restores the point when the trial error is NaN.
    if (!(E > trial_sum / double(n))) {
        p = before;
        return std::sqrt(start_all_sum / double(n));
    }
    return std::sqrt(all_sum / double(n));
}
