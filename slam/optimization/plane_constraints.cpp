/*
 * Evaluates weighted point-to-plane residuals and their closed-form Jacobians for the solver. The
 * w::Plan functors share two row builders, one for the plane block and one for the point block, so
 * a functor that holds one block fixed simply leaves out its row. The horizontal-plane functors
 * write their constant derivatives directly. A fixed block is read through a pointer on every
 * evaluation, so it must be set and outlive the functor.
 */
#include "slam/optimization/plane_constraints.h"

#include <cmath>

namespace w {

void derive_disque_no_p3d(const Plan& plan, const Eigen::Vector3d& p, PlaneRow& J_plan, double weight) {
    // Changes of n·p + d as the normal tilts towards −c3, then towards c2, then as d grows; p =
    // 2·c2 gives (0, 2, 1) before weighting.
    J_plan << -p.dot(plan.frame.R.col(2)), p.dot(plan.frame.R.col(1)), 1.0;
    J_plan *= weight;
}

void derive_no_disque_p3d(const Plan& plan, const Eigen::Vector3d&, PlaneRow& J_point, double weight) {
    // The distance is linear in the point, so its gradient is the same wherever the point lies.
    J_point = weight * plan.equation.head<3>().transpose();
}

void derive_disque_p3d(const Plan& plan, const Eigen::Vector3d& p, PlaneRow& J_plan, PlaneRow& J_point,
                       double weight) {
    derive_disque_no_p3d(plan, p, J_plan, weight);
    derive_no_disque_p3d(plan, p, J_point, weight);
}

bool MinimisePlanP3D::operator()(const Plan& plan, const Eigen::Vector3d& p, double& r) const {
    r = weight * plan.distance(p);
    return true;
}

void MinimisePlanP3D::analytical_derivative(const Plan& plan, const Eigen::Vector3d& p, PlaneRow& J_plan,
                                            PlaneRow& J_point) const {
    derive_disque_p3d(plan, p, J_plan, J_point, weight);
}

bool MinimisePlanNoP3D::operator()(const Plan& plan, double& r) const {
    r = weight * plan.distance(*point);
    return true;
}

void MinimisePlanNoP3D::analytical_derivative(const Plan& plan, PlaneRow& J_plan) const {
    derive_disque_no_p3d(plan, *point, J_plan, weight);
}

bool MinimiseNoPlanP3D::operator()(const Eigen::Vector3d& p, double& r) const {
    r = weight * plan->distance(p);
    return true;
}

void MinimiseNoPlanP3D::analytical_derivative(const Eigen::Vector3d& p, PlaneRow& J_point) const {
    derive_no_disque_p3d(*plan, p, J_point, weight);
}

bool MinimiseHPlanP3D::operator()(const HPlan& plan, const Eigen::Vector3d& p, double& r) const {
    r = weight * (plan.height - p.y());
    return true;
}

void MinimiseHPlanP3D::analytical_derivative(const HPlan&, const Eigen::Vector3d&, Eigen::Matrix<double, 1, 1>& J_plan,
                                             PlaneRow& J_point) const {
    J_plan(0, 0) = weight;
    J_point << 0.0, -weight, 0.0;
}

bool MinimiseHPlanNoP3D::operator()(const HPlan& plan, double& r) const {
    r = weight * (plan.height - point->y());
    return true;
}

void MinimiseHPlanNoP3D::analytical_derivative(const HPlan&, Eigen::Matrix<double, 1, 1>& J_plan) const {
    J_plan(0, 0) = weight;
}

void computeHousholderVector(const Eigen::Vector3d& v, Eigen::Vector3d& u, double& beta) {
    const double s = v.x() * v.x() + v.y() * v.y();
    u = Eigen::Vector3d(v.x(), v.y(), 1.0);
    beta = 0.0;
    // With v already on the axis, q below could be 0 and the divisions would fail; beta 2 flips a
    // negative z, beta 0 leaves v alone.
    if (s <= 2.220446049250313e-16) {
        beta = v.z() < 0 ? 2.0 : 0.0;
        return;
    }
    const double m = std::sqrt(v.z() * v.z() + s);
    // Both branches equal v_z − m; the second avoids cancellation when v_z is positive. For v =
    // (3, 0, 4): m = 5, q = −1, beta = 0.2, u = (−3, 0, 1), and H·v = (0, 0, 5).
    const double q = v.z() <= 0 ? v.z() - m : -s / (v.z() + m);
    beta = 2 * q * q / (q * q + s);
    u.x() = v.x() / q;
    u.y() = v.y() / q;
}

}  // namespace w
