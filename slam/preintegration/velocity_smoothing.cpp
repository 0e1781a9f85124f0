/*
 * Adjusts the later position so that the mean velocity between two poses approaches a given one.
 */
#include "slam/preintegration/velocity_smoothing.h"

#include "slam/preintegration/inertial_init_solvers.h"

bool inertial_init::ErrorVelocity::operator()(const Eigen::Vector3d& u, Eigen::Vector3d& r) const {
    const double delta = time - earlier->time;
    // The negated test refuses NaN as well, so the division sees only a positive interval.
    if (!(delta > 0)) return false;
    r = (u - earlier->t) / delta - velocity;
    return true;
}

void opt_smooth_velocity(const w::PoseT& p1, w::PoseT& p2, const Eigen::Vector3d& v) {
    inertial_init::VelocitySolver solver(0.001, 1, 0.9999, 1e-16);
    solver.add(inertial_init::ErrorVelocity{&p1, v, p2.time}, &p2.t);
    solver.solve(inertial_init::Ldlt(), lma::default_callbacks_for_solver());
}
