#include "slam/controller/pose_solvers.h"

#include "slam/controller/pose_solvers_problems.h"
#include "slam/impl/log/logger.h"

#include <limits>
#include <stdexcept>

namespace ctrl {

Eigen::Vector2d constraintResidual(const Constraint& c, const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
    const Eigen::Matrix3d RM = R * c.camera->R;
    const Eigen::Vector3d tM = R * c.camera->t + t;
    const Eigen::Vector3d p = RM.transpose() * (c.point - tM);
    Eigen::Vector2d uv;
    if (c.camera->ucm.project(p, uv)) return c.pixel - uv;
    return Eigen::Vector2d::Constant(std::numeric_limits<double>::max());
}

namespace {

template <typename Solver>
void runSolver(Solver& solver, std::stringstream* report) {
    if (report)
        solver.solve(pose_fit::Ldlt(), lma::enable_verbose_output(*report, false));
    else
        solver.solve(pose_fit::Ldlt(), lma::default_callbacks_for_solver());
}

}  // namespace

bool poseRefinement(const Constraints& constraints, double threshold, fq::Transform_<double>& pose,
                    std::stringstream* report) {
    if (constraints.size() < 3) throw std::runtime_error("poseRefinement: not enough constraints");
    try {
        if (constraints.size() == 3) {
            pose_fit::PlainSolver solver(1e5, 10, 0.9999, 1e-16);
            for (const Constraint& c : constraints) {
                pose_fit::ErrorNoME f;
                f.constraint = &c;
                solver.add(f, &pose);
            }
            runSolver(solver, report);
        } else {
            pose_fit::RobustSolver solver(1e5, 10, 0.9999, 1e-16);
            for (const Constraint& c : constraints) {
                pose_fit::Error f;
                f.k = 2.0 * threshold;
                f.constraint = &c;
                solver.add(f, &pose);
            }
            runSolver(solver, report);
        }
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "poseRefinement: solver failed.";
        return false;
    }
    return true;
}

bool registerPositionOnMatches(const Constraints& constraints, fq::Transform_<double>& pose) {
    std::stringstream report;
    try {
        pose_fit::PositionSolver solver(0.001, 5, 0.9999, 1e-16);
        for (const Constraint& c : constraints) {
            pose_fit::PositionError f;
            f.k = 4.0;
            f.constraint = c;
            f.pose = &pose;
            solver.add(f, &pose.t);
        }
        solver.solve(pose_fit::Ldlt(), lma::enable_verbose_output(report, false));
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "registerPositionOnMatches: solver failed.";
        return false;
    }
    FQ_LOG(fq::log::VERBOSE) << report.str();
    return true;
}

}  // namespace ctrl
