/*
 * Builds and solves one least-squares problem over the keyframe poses and, on request, the map
 * points. Constraint indices are checked first, then reprojections, the chain of neighbouring
 * poses and the loop constraints are added, and the solve updates the map in place. Keyframe 0
 * anchors the result: it enters residuals as a constant, never as an unknown. The solver holds
 * pointers into the map's poses and points, so neither container may be resized until the solve
 * ends.
 */
#include "slam/loopclosure/constraint_optimization.h"

#include "slam/config/config.h"
#include "slam/impl/log/logger.h"
#include "slam/lma/type_name.h"
#include "slam/loopclosure/constraint_solver.h"
#include "slam/map/solution.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Counts entries, not keys: two under keyframe 3 and one under 7 give 3.
std::size_t RelativeConstraints::size() const {
    std::size_t n = 0;
    for (const auto& [key, entries] : constraints) n += entries.size();
    return n;
}

namespace {

using loop_closure::ConstraintSolver;

// Does no range check; constraint indices rely on check_constraints having run.
fq::Transform_<double>* pose_block(Solution& map, std::uint64_t k) {
    return static_cast<fq::Transform_<double>*>(&map.poses[static_cast<std::size_t>(k)]);
}

// With 5 poses, indices 0 to 4 pass and 5 throws. A key without entries is checked too.
void check_constraints(const RelativeConstraints& constraints, const Solution& map) {
    for (const auto& [key, entries] : constraints.constraints) {
        if (key >= map.poses.size())
            throw std::out_of_range("optimise_with_constraints2: keyframe " + std::to_string(key) + " not in the map");
        for (const auto& entry : entries)
            if (entry.first >= map.poses.size())
                throw std::out_of_range("optimise_with_constraints2: keyframe " + std::to_string(entry.first) +
                                        " not in the map");
    }
}

void add_constraint(ConstraintSolver& solver, Solution& map, std::uint64_t k, std::uint64_t j,
                    const fq::Transform_<double>& T, double weight) {
    const fq::Transform_<double>* first = pose_block(map, 0);
    if (k == j) {
        FQ_LOG(fq::log::DEBUG) << "LC: skip constraint of keyframe " << k << " with itself";
        return;
    }
    // T is the pose of j seen from k. For k = 0, j = 4 it fits as it is, with keyframe 0 as the
    // constant side.
    if (k == 0) {
        solver.add(RelativeDistance1Pose{T, first, weight}, pose_block(map, j));
    } else if (j == 0) {
        // For k = 4, j = 0 the measurement is keyframe 0 seen from 4, so it is inverted to give 4
        // seen from 0.
        solver.add(RelativeDistance1Pose{T.inverse(), first, weight}, pose_block(map, k));
    } else if (k < j) {
        solver.add(RelativeDistance2Pose{T, weight}, pose_block(map, k), pose_block(map, j));
    } else {
        // For k = 7, j = 2 both the measurement and the blocks are swapped, so the lower index
        // comes first; changing only one of them would contradict the measurement.
        solver.add(RelativeDistance2Pose{w::reverse(T), weight}, pose_block(map, j), pose_block(map, k));
    }
}

}  // namespace

void loop_closure::add_constraint_problem(ConstraintSolver& solver, const RelativeConstraints& constraints,
                                          Solution& map, const Config& config, bool with_reprojection) {
    check_constraints(constraints, map);
    if (with_reprojection && !map.poses.empty()) {
        const w::PoseT* first = &map.poses[0];
        map.for_each_inlier(
            config.INCREMENTAL_THRESHOLD,
            [&](const w::Observation& o) {
                Eigen::Vector3d* p = &map.p3ds[static_cast<std::size_t>(o.i3d)];
                // Compares addresses to find observations of keyframe 0, which may move the point
                // but not the pose.
                if (o.pose == first)
                    solver.add(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d), p);
                else
                    solver.add(ReprojectionPoseP3D<0>(*o.model, *o.camera, *o.p2d),
                               pose_block(map, static_cast<std::uint64_t>(o.pose_index)), p);
            },
            config.r3d_min_inlier_3d);
    }

    // Weights scale the residual, so in the squared cost a loop error counts (10/5)² = 4 times an
    // equal chain error.
    constexpr double kChainWeight = 5.0;
    constexpr double kLoopWeight = 10.0;
    const std::size_t n = map.poses.size();
    // The chain is measured from the current poses, so it starts with no error and only resists
    // change. Four poses give 0-1 against the constant pose, then 1-2 and 2-3.
    if (n >= 2) {
        solver.add(RelativeDistance1Pose{w::relative(map.poses[0], map.poses[1]), pose_block(map, 0), kChainWeight},
                   pose_block(map, 1));
        for (std::size_t i = 1; i + 1 < n; ++i)
            solver.add(RelativeDistance2Pose{w::relative(map.poses[i], map.poses[i + 1]), kChainWeight},
                       pose_block(map, i), pose_block(map, i + 1));
    }
    for (const auto& [key, entries] : constraints.constraints)
        for (const auto& [other, T] : entries) add_constraint(solver, map, key, other, T, kLoopWeight);
}

loop_closure::SchurPcg loop_closure::constraint_pcg() {
    SchurPcg tag;
    tag.tolerance = 0.9999;
    tag.max_iterations = 100;
    // The 100 iterations end long before this period comes round.
    tag.refresh_period = SIZE_MAX;
    return tag;
}

void optimise_with_constraints2(const RelativeConstraints& constraints, Solution& map, const Config& config,
                                bool with_reprojection) {
    ConstraintSolver solver(1.0, config.nb_lm_iteration_incremental, 0.9999, 1e-16);
    // Stays outside the try so that a bad index reaches the caller, while a failed solve is only
    // logged.
    loop_closure::add_constraint_problem(solver, constraints, map, config, with_reprojection);
    try {
        solver.solve(loop_closure::constraint_pcg(), lma::default_callbacks_for_solver());
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << lma_couleur.red() << "Optimization failed..." << lma_couleur.reset();
    }
}
