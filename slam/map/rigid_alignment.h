// Rigid alignment of 3-D point pairs: least-squares fits of (R, t) with T·a ≈ b from an initial
// transform (plain or German-McClure robust, 5 Levenberg-Marquardt iterations) and a repeatable
// RANSAC over three-pair samples.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/robust.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <utility>
#include <vector>

namespace w {

using PointPair = std::pair<Eigen::Vector3d, Eigen::Vector3d>;  // (source a, target b)
using PointPairs = std::vector<PointPair, Eigen::aligned_allocator<PointPair>>;

}  // namespace w

namespace rigid_alignment_detail {

// The robust variant carries the German-McClure multiplier as its first base, where the solver
// reads it; the plain variant has no use for one.
template <int Robust>
struct Weighting {};
template <>
struct Weighting<1> : lma::MEstimator<lma::GermanMcClure<double>> {};

}  // namespace rigid_alignment_detail

// Residual R·a + t − b of one pair on a pose block; Jacobian [I₃ | −R·[a]×] for the translation
// increment (added to t) and the rotation increment (on the right of R).
template <int Robust>
struct ComputeRT : rigid_alignment_detail::Weighting<Robust> {
    Eigen::Vector3d a = Eigen::Vector3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();

    ComputeRT() = default;
    ComputeRT(const Eigen::Vector3d& a_, const Eigen::Vector3d& b_) : a(a_), b(b_) {}

    bool operator()(const fq::Transform_<double>& T, Eigen::Vector3d& r) const {
        r = T.R * a + T.t - b;
        return true;
    }
    void analytical_derivative(const fq::Transform_<double>& T, Eigen::Matrix<double, 3, 6>& J) const;
};

// German-McClure multiplier of the robust fits (scale = median + k·MAD of the residual components).
inline constexpr double kAlignmentRobustK = 5.42;

// (transform, RMS): fewer than three pairs give the initial transform and 1e30; otherwise five
// Levenberg-Marquardt iterations (initial damping 0.001, RMS ratio 0.9999, minimum damping 1e-16,
// dense LDLT) from the initial transform, RMS = √(min of the last two costs / pairs) with the
// solver's half-sum costs. The robust variant (1) weights every component by s / (r² + s²) with
// the scale s fixed at the initial pose. A non-finite cost throws lma::NAN_ERROR.
template <int Robust>
std::pair<fq::Transform_<double>, double> compute_rt_generic(const w::PointPairs& pairs,
                                                             const fq::Transform_<double>& initial);
extern template std::pair<fq::Transform_<double>, double> compute_rt_generic<0>(const w::PointPairs&,
                                                                                const fq::Transform_<double>&);
extern template std::pair<fq::Transform_<double>, double> compute_rt_generic<1>(const w::PointPairs&,
                                                                                const fq::Transform_<double>&);

std::pair<fq::Transform_<double>, double> compute_rt(const w::PointPairs& pairs, const fq::Transform_<double>& initial);
std::pair<fq::Transform_<double>, double> robust_compute_rt(const w::PointPairs& pairs,
                                                            const fq::Transform_<double>& initial);

// T·a − b.
Eigen::Vector3d error_rt(const fq::Transform_<double>& T, const Eigen::Vector3d& a, const Eigen::Vector3d& b);
// Pairs with ‖T·a − b‖² < threshold² (strict).
int count_inliers(const fq::Transform_<double>& T, const w::PointPairs& pairs, double threshold);

// At most 50 hypotheses, each compute_rt on three distinct pairs (RandomIndices seeded with 12545,
// so the same input gives the same result) from the initial transform; the first hypothesis with
// strictly more inliers than the best becomes the best, and one with more than n/2 inliers ends
// the search. Three pairs or fewer, or no inlier at all: identity and 0. Timed as "Ransac3D3D".
std::pair<fq::Transform_<double>, std::int32_t> ransac_3D3D(const w::PointPairs& pairs, double threshold,
                                                            const fq::Transform_<double>& initial);
