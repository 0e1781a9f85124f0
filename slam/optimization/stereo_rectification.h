// Re-estimation of a stereo pair's relative pose from matched pixels through two rectifying
// rotations: the rectification residuals and calib_extrinsic_5dof (baseline length kept).
#pragma once

#include "slam/lma/functor.h"
#include "slam/lma/robust.h"

#include <Eigen/Core>

#include <vector>

struct MultiCameras;

// Rectified row disagreement of one match on the rotation blocks Rl (camera 0) and Rr (camera 1),
// both 3×3 rotations incremented on the right (R ← R·exp([δ]×)). With (xl, yl, zl) = Rl·pl and
// (xr, yr, zr) = Rr·pr: r = yl/zl − yr/zr, on the normalised image plane. German-McClure robust;
// the scale is fixed once per solve from the residuals at the starting rotations.
struct CF_SRect_Rl_Rr : lma::MEstimator<lma::GermanMcClure<double>> {
    Eigen::Vector3d pl = Eigen::Vector3d::Zero();  // camera-0 ray of the match, as back-projected
    Eigen::Vector3d pr = Eigen::Vector3d::Zero();  // camera-1 ray of the match

    CF_SRect_Rl_Rr() = default;
    CF_SRect_Rl_Rr(double k, const Eigen::Vector3d& pl_, const Eigen::Vector3d& pr_)
        : lma::MEstimator<lma::GermanMcClure<double>>(lma::GermanMcClure<double>{k}), pl(pl_), pr(pr_) {}

    // Always true; a ray ending on the rectified plane z = 0 gives a non-finite residual.
    bool operator()(const Eigen::Matrix3d& Rl, const Eigen::Matrix3d& Rr, double& r) const;
    // Exact for the right-multiplied exponential increment of each block.
    void analytical_derivative(const Eigen::Matrix3d& Rl, const Eigen::Matrix3d& Rr, Eigen::Matrix<double, 1, 3>& Jl,
                               Eigen::Matrix<double, 1, 3>& Jr) const;
};

// weight·Rr(1, 2): holds back the common rotation about the baseline, which the match residuals
// hardly see (for Rr a rotation by θ about x it is −weight·sin θ). Central differences.
struct CF_SRect_Rr {
    static constexpr lma::Difference difference = lma::Difference::Central;
    double weight = 0.0;

    bool operator()(const Eigen::Matrix3d& Rr, double& r) const {
        r = weight * Rr(1, 2);
        return true;
    }
};

// Re-estimates camera 1 of the rig relative to camera 0 from pixel matches pts0[i] ↔ pts1[i]:
// three rotation and two baseline-direction degrees of freedom, the distance between the camera
// centres kept. Only cameras 0 and 1 are read; only camera 1's extrinsic is written.
//   - fewer than 12 matches, coincident camera centres, or a baseline along camera 1's optical
//     axis (no rectifying rotation): a WARNING, false, rig unchanged;
//   - pts1 shorter than pts0, or a rig of fewer than two cameras: std::out_of_range, rig unchanged;
//   - otherwise camera 1's extrinsic is rewritten from the solved rotations (also when the solve
//     throws, which is ignored), " Shift : " and " DRot : " go to standard output, and the result
//     is true exactly when the cost fell and more than 35 matches passed the epipolar gate
//     |b1ᵀ·E·b0| < 1.002 (rejections are printed). The iteration report goes to standard error.
bool calib_extrinsic_5dof(MultiCameras& rig, const std::vector<Eigen::Vector2d>& pts0,
                          const std::vector<Eigen::Vector2d>& pts1);
