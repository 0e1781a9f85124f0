/*
 * Refines one body pose in single precision against a frame's matches, in three variants that
 * differ in the prior added. Each checks the match set, copies the pose into a local float block,
 * adds residuals that refer to that block, solves in place and writes the block back. The block
 * must therefore stay at its address until the solve returns, and the caller's pose is untouched
 * if the solve throws.
 */
#include "slam/localisation/pose_refinement_lma.h"

#include "slam/cameras/camera_system.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/localisation/pose_refinement_solvers.h"

#include <iostream>

namespace {

using pose_refinement::PoseBlock;

template <class Solver>
Solver make_solver(const LocalizationConfig& config) {
    return Solver(0.001, config.nb_lm_iteration_compute_pose, 0.9999, 1e-16);
}

// All reprojections share the one unknown, pose. Matches outside every range are ignored, and a
// match covered by two ranges counts twice. Indexing relies on check_mini_base having run first.
template <class Solver>
void add_reprojections(Solver& solver, const MiniBase& base, float k, PoseBlock& pose) {
    for (const w::Range& r : base.ranges) {
        const fq::Camera_<float>& camera = base.cameras.camera(r.camera);
        for (std::uint64_t i = r.first; i < r.end; ++i)
            solver.add(pose_refinement::ReprojectionRobust(k, camera, base.p3ds[i], base.p2ds[i]), &pose);
    }
}

void write_back(const PoseBlock& T, w::PoseT& pose) {
    pose.R = T.R.cast<double>();
    pose.t = T.t.cast<double>();
}

void finish(fq::NamedLap& lap) {
    lap.toc_and_disp();
    disable_tic_toc();
}

}  // namespace

void robuste_compute_pose_lma(const MiniBase& base, w::PoseT& pose, LocalizationConfig config) {
    check_mini_base(base, MiniBaseUse::Refinement);
    fq::NamedLap lap(kLmaComputePoseTimer);
    auto solver = make_solver<pose_refinement::LmaSolver>(config);
    PoseBlock T = pose_to_transform<float>(pose);
    add_reprojections(solver, base, kLmaRobustFactor, T);
    solver.solve(pose_refinement::Ldlt{}, lma::enable_verbose_output(std::cerr, true));
    write_back(T, pose);
    finish(lap);
}

void robuste_compute_pose_lma2(const MiniBase& base, w::PoseT& pose, const w::PoseT& previous_pose,
                               const Eigen::Vector3d& velocity, const Eigen::Matrix3d& expected_rotation,
                               LocalizationConfig config) {
    check_mini_base(base, MiniBaseUse::Refinement);
    fq::NamedLap lap(kLmaComputePoseTimer);
    auto solver = make_solver<pose_refinement::Lma2Solver>(config);
    PoseBlock T = pose_to_transform<float>(pose);
    add_reprojections(solver, base, kLma2RobustFactor, T);
    // The prior keeps a pointer to this float copy, so it has to live until the solve returns.
    const PoseBlock previous = pose_to_transform<float>(previous_pose);
    ErrorVelocity prior;
    prior.previous = &previous;
    prior.velocity = velocity.cast<float>();
    prior.expected_rotation = expected_rotation.cast<float>();
    // Both times stay in double; the prior narrows just their difference.
    prior.previous_time = previous_pose.time;
    prior.current_time = pose.time;
    // The weight multiplies the residual, so it scales the squared cost by 400.
    prior.weight = 20.0f;
    solver.add(prior, &T);
    solver.solve(pose_refinement::Ldlt{}, lma::enable_verbose_output(std::cerr, true));
    write_back(T, pose);
    finish(lap);
}

void robuste_compute_pose_lma3(const MiniBase& base, const PreIntegratedIMU& preintegration, w::PoseT& pose,
                               const w::PoseT& previous_pose, const Velocity& current_velocity,
                               const Velocity& previous_velocity, LocalizationConfig config) {
    check_mini_base(base, MiniBaseUse::Refinement);
    fq::NamedLap lap(kLmaComputePoseTimer);
    auto solver = make_solver<pose_refinement::Lma3Solver>(config);
    PoseBlock T = pose_to_transform<float>(pose);
    ErrorPreInt prior;
    // These pointers refer straight to the caller's objects: ErrorPreInt computes in double and
    // needs no float copies.
    prior.preintegration = &preintegration;
    prior.previous = &previous_pose;
    prior.previous_velocity = &previous_velocity;
    prior.current_velocity = &current_velocity;
    // The float block holds no time, so the prior has to carry it to rebuild a full pose at each
    // evaluation.
    prior.time = pose.time;
    prior.gravity = config.gravity_force;
    // Lma3Solver also lists ErrorVelocity2, but none is added here, so this prior is the one link
    // to the previous state.
    solver.add(prior, &T);
    add_reprojections(solver, base, kLmaRobustFactor, T);
    solver.solve(pose_refinement::Ldlt{}, lma::default_callbacks_for_solver());
    write_back(T, pose);
    finish(lap);
}
