// Recalibration of a camera rig from pixel correspondences between camera pairs, with no map:
// extrinsics pair by pair (calib_extrinsic_5dof), then focal lengths and principal points.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/intrinsic_focal.h"
#include "slam/lma/robust.h"

#include <Eigen/Core>

#include <map>
#include <utility>
#include <vector>

struct MultiCameras;

namespace recalibration {

// Two-view residual of one correspondence on the focal blocks of its two cameras and its depth d,
// the distance along camera A's unit ray from A's centre. Poses map camera to rig coordinates.
// The pixel A is back-projected with A's model, placed at depth d, moved into camera B and
// projected with B's model: residual = projection − pixel B (pixels). False when A's ray or the
// projection is not finite, when the point lies below z = 0.01 in B or B cannot project it.
// German-McClure robust; forward differences. The ray of pixel A is kept for the values of A it
// was traced with (the steps of B and d reuse it), so one instance is not for concurrent calls.
struct Error : lma::MEstimator<lma::GermanMcClure<double>> {
    fq::Transform_<double> pose_a;
    fq::Transform_<double> pose_b;
    Eigen::Vector2d pixel_a = Eigen::Vector2d::Zero();
    Eigen::Vector2d pixel_b = Eigen::Vector2d::Zero();

    Error() = default;
    Error(double k, const fq::Transform_<double>& pose_a_, const fq::Transform_<double>& pose_b_,
          const Eigen::Vector2d& pixel_a_, const Eigen::Vector2d& pixel_b_)
        : lma::MEstimator<lma::GermanMcClure<double>>(lma::GermanMcClure<double>{k}),
          pose_a(pose_a_),
          pose_b(pose_b_),
          pixel_a(pixel_a_),
          pixel_b(pixel_b_) {}

    bool operator()(const lma::IntrinsicFocal& A, const lma::IntrinsicFocal& B, const double& d,
                    Eigen::Vector2d& r) const;

private:
    // Unit ray of pixel A (NaN when A's model rejects it) for the model values `values`.
    struct RayCache {
        double values[10] = {};  // w, h, fx, fy, u0, v0, k0..k3
        Eigen::Vector3d ray = Eigen::Vector3d::Zero();
        bool filled = false;
    };
    mutable RayCache cache_;
};

}  // namespace recalibration

// Correspondences accumulated per camera pair, and the recalibration they allow. Runs on the
// caller's thread.
class RecalibrateRotationFromMatches {
public:
    using Points = std::vector<Eigen::Vector2d>;
    // Key (first camera, second camera), ordered lexicographically. Value: pixels in the first
    // camera and, at the same index, the matching pixels in the second camera; both vectors have
    // the same length.
    using Matches = std::map<std::pair<int, int>, std::pair<Points, Points>>;

    bool is_refined = false;
    // Filled by the owner; this class adds no matches.
    Matches overlap_matches;

    // Checks every key against the rig and every entry's lengths first: std::out_of_range with
    // rig and store untouched. Then merges each mirrored entry (b, a) into (a, b) (points swapped,
    // (b, a) erased), recalibrates per entry in key order the second camera relative to the first
    // with calib_extrinsic_5dof, each camera at most once (by its first success), runs
    // refine_intrinsic, prints the rig and writes it to "calib.txt" in the working directory
    // (through a temporary renamed over it; a failed write is a WARNING). Entries (a, a) are
    // skipped with a WARNING. Always true; sets is_refined.
    bool refine(MultiCameras& rig);

    // Refines per Kannala-Brandt camera with correspondences its common focal length fx = fy
    // step, u0 and v0 with the rig's extrinsics fixed and one free depth per triangulated
    // correspondence (German-McClure, depths eliminated by the Schur complement). Cameras of
    // another model take no part (one WARNING each). Keys outside the rig or entries of unequal
    // lengths: std::out_of_range, rig untouched. Prints the intrinsics before and after to
    // standard output and the iteration report to standard error.
    void refine_intrinsic(MultiCameras& rig);
};
