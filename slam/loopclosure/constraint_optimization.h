// Whole-map pose optimisation with relative keyframe constraints: the relative-pose residuals on
// two poses or on one pose against a constant one, the constraint record filled by the loop
// search, and optimise_with_constraints2 (chain, loops and optionally the reprojections).
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/functor.h"
#include "slam/loopclosure/relative_pose.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class Solution;
struct Config;

// Measured pose of B relative to A against the prediction A⁻¹·B, every component times weight.
struct RelativeDistance2Pose {
    fq::Transform_<double> relative;
    double weight = 1.0;

    bool operator()(const fq::Transform_<double>& a, const fq::Transform_<double>& b,
                    relative_pose::Vector6& r) const {
        relative_pose::residual(a, b, relative, weight, 1.0, r);
        return true;
    }
    void analytical_derivative(const fq::Transform_<double>& a, const fq::Transform_<double>& b,
                               relative_pose::Matrix6& J_a, relative_pose::Matrix6& J_b) const {
        relative_pose::jacobians(a, b, relative, weight, 1.0, J_a, J_b);
    }
};

// The same residual with A a constant pose outside the problem (not owned); the solver
// differentiates it by central differences.
struct RelativeDistance1Pose {
    static constexpr lma::Difference difference = lma::Difference::Central;

    fq::Transform_<double> relative;
    const fq::Transform_<double>* fixed = nullptr;
    double weight = 1.0;

    bool operator()(const fq::Transform_<double>& b, relative_pose::Vector6& r) const {
        relative_pose::residual(*fixed, b, relative, weight, 1.0, r);
        return true;
    }
};

// weight × the squared distance between the point and a constant target (not owned). Part of the
// residual family; no solver registers it.
struct SimplePosition2 {
    double weight = 1.0;
    const Eigen::Vector3d* target = nullptr;

    bool operator()(const Eigen::Vector3d& p, double& r) const {
        r = weight * (p - *target).squaredNorm();
        return true;
    }
};

// Loop constraints: per reference keyframe (ascending), the keyframes relocalised against it with
// the measured pose of each relative to the reference, relative(pose(key), pose(other)).
struct RelativeConstraints {
    using Entry = std::pair<std::uint64_t, fq::Transform_<double>>;
    std::map<std::uint64_t, std::vector<Entry>> constraints;

    std::size_t size() const;
};

// One Levenberg-Marquardt solve (λ 1, nb_lm_iteration_incremental iterations, RMS ratio 0.9999,
// minimum λ 1e-16; Schur complement of the points, reduced system by block-Jacobi PCG) over:
// with reprojection, the inliers of Solution::for_each_inlier(INCREMENTAL_THRESHOLD,
// r3d_min_inlier_3d) (point-only factors for keyframe 0); the chain of consecutive keyframes
// measured from the poses at the call (weight 5); the constraints (weight 10), each two-pose
// residual ordered by keyframe index and keyframe 0 always the constant pose. Pose 0 never moves.
// Entries with equal indices are skipped (DEBUG line). Constraint indices must name poses of the
// map (std::out_of_range otherwise, before anything is solved). An exception of the solve is
// caught and logged as a WARNING; the map then holds the last accepted values.
void optimise_with_constraints2(const RelativeConstraints& constraints, Solution& map, const Config& config,
                                bool with_reprojection);
