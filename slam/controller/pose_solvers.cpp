#include "slam/controller/pose_solvers.h"

#include "slam/controller/pose_solvers_problems.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cstdint>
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

// Damping from the first normal matrix (1e-5 × its largest diagonal element): a fixed damping is
// far too strong once the robust weights (about 1/s) shrink the normal matrix, and the weakly held
// depth and tilt of a small pattern then barely move.
constexpr double kDerivedDamping = -1.0;
constexpr std::uint64_t kIterations = 20;
// Robust passes, each with its scale taken afresh at the pose the previous one reached (the scale
// of a distant start spans every match, the next ones shrink to the inliers' residuals), until
// the matches within the gate stop changing.
constexpr int kMaxRobustPasses = 6;

template <typename Solver>
void runSolver(Solver& solver, std::stringstream* report) {
    if (report)
        solver.solve(pose_fit::Ldlt(), lma::enable_verbose_output(*report, false));
    else
        solver.solve(pose_fit::Ldlt(), lma::default_callbacks_for_solver());
}

// Plain least squares of the pixel residuals.
void plainFit(const Constraints& constraints, fq::Transform_<double>& pose, std::stringstream* report) {
    pose_fit::PlainSolver solver(kDerivedDamping, kIterations, 0.9999, 1e-16);
    for (const Constraint& c : constraints) {
        pose_fit::ErrorNoME f;
        f.constraint = &c;
        solver.add(f, &pose);
    }
    runSolver(solver, report);
}

void robustFit(const Constraints& constraints, double threshold, fq::Transform_<double>& pose,
               std::stringstream* report) {
    pose_fit::RobustSolver solver(kDerivedDamping, kIterations, 0.9999, 1e-16);
    for (const Constraint& c : constraints) {
        pose_fit::Error f;
        f.k = 2.0 * threshold;
        f.constraint = &c;
        solver.add(f, &pose);
    }
    runSolver(solver, report);
}

// The matches within the gate (squared pixels) of their projection at the pose, in order.
Constraints within(const Constraints& constraints, const fq::Transform_<double>& pose, double gate2) {
    Constraints near;
    for (const Constraint& c : constraints)
        if (constraintResidual(c, pose.R, pose.t).squaredNorm() < gate2) near.push_back(c);
    return near;
}

bool sameMatches(const Constraints& a, const Constraints& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Constraint& x, const Constraint& y) {
               return x.cameraIndex == y.cameraIndex && x.ledIndex == y.ledIndex && x.pixel == y.pixel;
           });
}

}  // namespace

bool poseRefinement(const Constraints& constraints, double threshold, fq::Transform_<double>& pose,
                    std::stringstream* report) {
    if (constraints.size() < 3) throw std::runtime_error("poseRefinement: not enough constraints");
    try {
        if (constraints.size() == 3) {
            plainFit(constraints, pose, report);
            return true;
        }
        // The robust weights, s/(r² + s²) with s near the inliers' own residuals, still favour
        // the smaller residuals among the inliers and so pull the pose off the reprojection
        // optimum: the robust passes only sort the matches, and those within the robust
        // multiplier of their projection are then fitted with equal weights. When every match is
        // already there at the start, there is nothing to sort.
        const double gate2 = 4.0 * threshold * threshold;
        Constraints inliers = within(constraints, pose, gate2);
        for (int pass = 0; pass < kMaxRobustPasses && inliers.size() < constraints.size(); ++pass) {
            robustFit(constraints, threshold, pose, report);
            Constraints next = within(constraints, pose, gate2);
            const bool settled = sameMatches(next, inliers);
            inliers = std::move(next);
            if (settled) break;
        }
        if (inliers.size() >= 4) plainFit(inliers, pose, report);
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
