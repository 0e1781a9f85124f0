/*
 * Keeps a plane equation and a frame on that plane consistent while the plane is set, queried or
 * refined. The first column of the rotation is the normal, so the other two columns span the plane
 * and give its 2-D coordinates. Increments turn the rotation first and then copy the normal back
 * into the equation.
 */
#include "slam/planes/plan.h"

#include "slam/core/plane.h"
#include "slam/core/rotation.h"

#include <Eigen/Geometry>

#include <ostream>

namespace w {

namespace {

void take_normal(Plan& p) { p.equation.head<3>() = p.frame.R.col(0); }

}  // namespace

void Plan::reset(const Eigen::Vector4d& equation_, const Eigen::Vector3d& p) {
    equation = equation_;
    frame.t = w::project_on_plan(equation, p);
    frame.R = build_orthobasis<double>(equation.head<3>());
}

void Plan::update() { frame.t = w::project_on_plan(equation, frame.t); }

Eigen::Vector2d Plan::to_plan(const Eigen::Vector3d& p) const {
    // Component 0 is the offset along the normal and is dropped, so from_plan returns the
    // projection of p, not p itself, when p is off the plane.
    return (frame.R.transpose() * (p - frame.t)).tail<2>();
}

Eigen::Vector3d Plan::from_plan(const Eigen::Vector2d& uv) const {
    return frame.t + frame.R * Eigen::Vector3d(0.0, uv.x(), uv.y());
}

double Plan::distance(const Eigen::Vector3d& p) const { return equation.head<3>().dot(p) + equation(3); }

std::pair<double, bool> Plan::distance(const Eigen::Vector3d& p, double weight) const {
    return {distance(p) * weight, true};
}

void Plan::apply_increment(const double* d) {
    // The first component is zero because a turn about the normal leaves the plane unchanged.
    frame.R = frame.R * w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(0.0, d[0], d[1])));
    take_normal(*this);
    equation(3) += d[2];
}

void Plan::apply_small_increment(const Eigen::Vector3d& d) {
    w::apply_small_rotation(frame.R, Eigen::Vector3d(0.0, d.x(), d.y()));
    take_normal(*this);
    equation(3) += d.z();
}

std::ostream& operator<<(std::ostream& os, const Plan& p) {
    return os << " Equation : " << p.equation.transpose() << "\n" << p.frame << "\n";
}

}  // namespace w
