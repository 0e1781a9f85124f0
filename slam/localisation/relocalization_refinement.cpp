/*
 * Refines a body pose on the matches that already agree with it, then reports which matches agree
 * with the result. The selection is made once, at the starting pose, and stays fixed while the
 * solver runs; the returned list is computed afresh from the whole set, so it can hold matches the
 * solver never used and lack some that it did.
 */
#include "slam/localisation/relocalization_refinement.h"

#include "slam/cameras/camera_system.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/localisation/ransac_compute_pose_2.h"
#include "slam/localisation/relocalization_solvers.h"

#include <stdexcept>
#include <string>

namespace fq {

MatchPairs find_matches(const Localization& set, const Transform_<double>& pose, double threshold) {
    MatchPairs out;
    const MultiCameras& rig = set.cameras();
    for (std::size_t i = 0; i < rig.size(); ++i) {
        const auto cam = static_cast<std::uint16_t>(i);
        const CameraPose camera_pose = camera_to_world(pose, rig.camera(i));
        for (const Localization::MatchPoint& m : set.matched_points(cam)) {
            double error = 0.0;
            if (residual(camera_pose, m.p3d, m.p2d.cast<float>(), error) && error < threshold)
                out.emplace_back(Localization::P2dId{cam, m.p2d_id}, m.p3d_id);
        }
    }
    return out;
}

MatchPairs raw_compute_pose__(const Localization& set, Transform_<double>& pose, std::uint64_t max_iterations,
                              double threshold) {
    namespace rr = relocalization_refinement;
    const MultiCameras_<double> rig = create_camera_system<double>(set.cameras());
    // Checked for the whole rig before any term is built, so a throw comes while pose still has
    // its starting value.
    for (std::size_t i = 0; i < rig.size(); ++i)
        if (!dynamic_cast<const CameraModelDerivatives<double>*>(rig.cameras[i].model.get()))
            throw std::invalid_argument("raw_compute_pose__: the model of camera " + std::to_string(i) +
                                        " has no pose derivatives");
    rr::Solver solver(0.001, max_iterations, 0.9999, 1e-16);
    // All terms point at this one block, which the solver updates in place; it has to stay alive
    // and at the same address until solve returns.
    rr::PoseBlock T = pose;
    std::size_t used = 0;
    for (std::size_t i = 0; i < rig.size(); ++i) {
        const Camera_<double>& camera = rig.cameras[i];
        const CameraPose_<double> camera_pose = camera.compose(T);
        for (const Localization::MatchPoint& m : set.matched_points(static_cast<std::uint16_t>(i))) {
            Eigen::Vector2d r;
            // Written as a negated less-than so that a NaN error is rejected too.
            if (!camera_pose.residual(m.p3d, m.p2d, r) || !(r.squaredNorm() < threshold)) continue;
            solver.add(rr::Reprojection(1.0, camera, m.p3d, m.p2d), &T);
            ++used;
        }
    }
    // With no usable match the solver is not run and T still equals the starting pose.
    if (used > 0) solver.solve(rr::Ldlt{}, lma::default_callbacks_for_solver());
    pose = T;
    return find_matches(set, pose, threshold);
}

}  // namespace fq
