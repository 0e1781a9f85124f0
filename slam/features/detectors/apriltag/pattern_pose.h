// Pose of one square tag in a camera rig's frame from its four image corners in each camera: P3P
// on four corner triples for a start, then Levenberg-Marquardt over all corners of all cameras.
#pragma once

#include "slam/cameras/multi_cameras.h"
#include "slam/features/detectors/apriltag/tag.h"
#include "slam/lma/report.h"
#include "slam/lma/solver.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace fq::apriltag {

using CornerSet = std::array<Eigen::Vector2d, 4>;
// One entry per camera of the rig, in camera order; pixel centres at integers.
using CornerSets = std::vector<CornerSet>;
// (sum of squared pixel errors, number of corners that entered it).
using Cost = std::pair<double, double>;

// r = projection of tag corner k (placed by the tag's pose, rig frame) through camera (E, model)
// minus observed; r is written also when the projection fails, the result is then false.
bool calculate_residual(std::uint64_t corner_index, const SquareTag& tag, const Eigen::Vector2d& observed,
                        const Transform_<double>& extrinsic, const CameraModel_<double>& model,
                        Eigen::Vector2d& residual);

// The refinement's residual, one per camera and corner. The solver's block is the tag's own pose,
// so the pose argument and tag->pose are the same object.
struct CF_PATTERN_POSE {
    static constexpr lma::Difference difference = lma::Difference::Central;

    std::uint64_t corner_index = 0;
    const SquareTag* tag = nullptr;
    Eigen::Vector2d observed = Eigen::Vector2d::Zero();
    Transform_<double> extrinsic;
    const CameraModel_<double>* model = nullptr;

    bool operator()(const Transform_<double>& pose, Eigen::Vector2d& residual) const;
};

using PatternSolver = lma::Solver<ttt::List<Transform_<double>>, CF_PATTERN_POSE>;
using PatternLdlt = lma::LdltTag<lma::Eig, double, 0>;

// Over cameras 0 .. rig.size()-1: std::out_of_range when corners holds fewer sets. (0, 0) when
// use is false.
Cost residual_pattern(const std::pair<SquareTag, bool>& tag, const CornerSets& corners,
                      const MultiCameras_<double>& rig);
// Refines tag.pose in place (100 iterations at most, dense LDLT, central differences); a solver
// exception is logged and the pose reached is kept. The cost at the final pose.
Cost optimise_pattern_pose(SquareTag& tag, const CornerSets& corners, const MultiCameras_<double>& rig);
// From the corners of camera c: the candidates of the four triples that are real three-point
// solutions are scored over all corners; the best start and its planar mirror are both refined and
// the lower RMS kept. False (logged at VERBOSE) when a corner has no ray, when one of the four
// triples yields no candidate, when the refined cost is NaN or its RMS above max_rms.
// std::out_of_range for a camera outside the rig or without corner set.
bool init_pattern_w_P3P(SquareTag& tag, const CornerSets& corners, const MultiCameras_<double>& rig,
                        const std::uint64_t& camera, double max_rms);
// init_pattern_w_P3P for each camera in turn, true at the first success. tag.pose: the identity.
bool init_pattern(SquareTag& tag, const CornerSets& corners, const MultiCameras_<double>& rig, double max_rms);

}  // namespace fq::apriltag

extern template class lma::Bundle<fq::apriltag::PatternSolver::Problem>;
extern template struct lma::Assembly<fq::apriltag::PatternSolver::Problem, double>;
extern template fq::apriltag::PatternSolver& fq::apriltag::PatternSolver::solve(const fq::apriltag::PatternLdlt&,
                                                                                lma::default_callbacks_for_solver);
