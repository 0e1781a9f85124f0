// Robust single-precision pose refinement of one frame from its 2-D/3-D matches: a damped
// Gauss-Newton loop with median/MAD weights, and its inertial variant that refines the
// translation, takes two full steps and blends the result with the predicted pose.
#pragma once

#include "slam/config/localization_config.h"
#include "slam/core/transform.h"
#include "slam/localisation/info_loc.h"
#include "slam/localisation/mini_base.h"

#include <Eigen/Core>

#include <cstdint>
#include <utility>
#include <vector>

// Refines the body pose in place from the matches and returns the inlier count (squared
// reprojection error below COMPUTE_POSE_THRESHOLD) of the last evaluation, or -1 when the rig is
// empty (only info.initial_pose written) or the six-parameter loop ran no iteration. Either flag
// selects the inertial variant, which anchors on the given pose; no_fusion stops it after the
// translation stage. The pose's time is kept. Throws (pose and info untouched) as
// check_mini_base(base, MiniBaseUse::Refinement) states.
int robuste_compute_pose(const MiniBase& base, w::PoseT& pose, const w::PoseT& previous_pose,
                         const Eigen::Vector3d& velocity, const LocalizationConfig& config, bool translation_only,
                         bool no_fusion, InfoRobusteComputePose& info);

// The six-parameter loop on a float pose (translation added in the world, rotation applied on
// the right). A step is kept only when it is finite and lowers the cost; a refused step restores
// the pose and ends the loop, the count of its evaluation being returned.
int robuste_compute_pose_float(const MiniBase& base, fq::Transform_<float>& pose, const LocalizationConfig& config,
                               InfoRobusteComputePose& info);

// The inertial variant. previous_pose, velocity and dt take no part in the computation.
int robuste_compute_pose_float_translation(const MiniBase& base, fq::Transform_<float>& pose,
                                           const fq::Transform_<float>& previous_pose,
                                           const Eigen::Vector3f& velocity, float dt,
                                           const LocalizationConfig& config, bool no_fusion,
                                           InfoRobusteComputePose& info);

// Per-observation working arrays of one refinement, indexed like the match lists.
struct PoseResiduals {
    w::Points2f residuals;          // raw residual after compute_weight, weighted after the cost pass
    w::Points2f weights;            // German-McClure weight per pixel axis
    std::vector<std::uint8_t> enabled;  // takes part in the normal equations

    void resize(std::size_t n) {
        residuals.resize(n, Eigen::Vector2f::Zero());
        weights.resize(n, Eigen::Vector2f::Zero());
        enabled.resize(n, 0);
    }
};

// An observation projects when its camera depth is at least 0.01, the model projects it and the
// residual (projection − observation) is finite. Returns (s, m): m the median absolute residual
// component, s = m + k·MAD; (1, 0) when either is zero (nothing projecting included). The raw
// residuals of projecting observations are stored.
std::pair<float, float> compute_weight(const MiniBase& base, const fq::Transform_<float>& pose,
                                       PoseResiduals& work, float k);
// (cost, inliers): weights s/(r² + s²), weighted residuals and their squared sum over the
// projecting observations; enabled below the gate 25·max(τ, m²), inlier when also below τ.
std::pair<float, int> compute_erreur_weights_enable_and_cost(const MiniBase& base, const fq::Transform_<float>& pose,
                                                             PoseResiduals& work, float s, float m, float tau);
// Observations that project with a squared error below τ.
int recompute_inliers(const MiniBase& base, const fq::Transform_<float>& pose, float tau);

// Cholesky solve of A·z = b without pivoting; a pivot that is not positive is used as it is, so
// an indefinite A gives a non-finite or meaningless z that the caller must refuse.
template <int N>
Eigen::Matrix<float, N, 1> llt(Eigen::Matrix<float, N, N> A, const Eigen::Matrix<float, N, 1>& b);
extern template Eigen::Matrix<float, 3, 1> llt<3>(Eigen::Matrix<float, 3, 3>, const Eigen::Matrix<float, 3, 1>&);
extern template Eigen::Matrix<float, 6, 1> llt<6>(Eigen::Matrix<float, 6, 6>, const Eigen::Matrix<float, 6, 1>&);

// a + (b − a)·beta.
inline Eigen::Vector3f translation_linear_interpolation(const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                                                        float beta) {
    return a + (b - a) * beta;
}
