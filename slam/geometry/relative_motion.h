// Relative rotation and translation between two views from bearing correspondences, for small
// motions or a known rotation: two- and three-point minimal solvers inside sampling loops.
#pragma once

#include "slam/cameras/legacy_ucm.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Convention: R turns view-2 directions into view-1 directions and t is camera 2's centre in view 1,
// so a view-1 point X is seen along X from camera 1 and along Rᵀ(X − t) from camera 2. A
// correspondence is (bearing in view 1, bearing in view 2).
using BearingPair = std::pair<Eigen::Vector3d, Eigen::Vector3d>;
using PixelPair = std::pair<Eigen::Vector2d, Eigen::Vector2d>;

// Unit rays of every pixel pair through the camera, then estimate_translation_w_known_rotation; t
// is overwritten with its result.
void translation_estimation(const std::vector<PixelPair>& pixel_pairs, const UCM& camera, const Eigen::Matrix3d& R,
                            Eigen::Vector3d& t);

// Sampling over algo2P_translation with the C library's rand (never seeded here): a hypothesis
// scores the correspondences whose triangulated point reprojects within 0.2° of its second bearing
// and is kept when at most half are outliers (most inliers, then least spread). Returns the unit
// direction, or (0, 0, 0) for fewer than 6 correspondences or when no hypothesis was kept.
Eigen::Vector3d estimate_translation_w_known_rotation(const std::vector<BearingPair>& correspondences,
                                                      const Eigen::Matrix3d& R);

// The direction orthogonal to both epipolar-plane normals aᵢ × R·bᵢ, signed so that
// (aᵢ − R·bᵢ)·t ≥ 0 for both. False, t untouched, when a normal is shorter than 1e-5; false with t
// negated when no sign satisfies both pairs.
bool algo2P_translation(const BearingPair& c1, const BearingPair& c2, const Eigen::Matrix3d& R, Eigen::Vector3d& t);

// Least median of squares over 24 samples of algo2P_rotation_SfSM. Correspondences in which either
// bearing has a zero third component are dropped first; with fewer than 2 left, or no sample
// solved, R is the identity.
void estimate_rotation_SfSM(const std::vector<BearingPair>& correspondences, Eigen::Matrix3d& R);

// Small rotation from two correspondences of normalised image points (x/z, y/z), linearised as
// b ≈ proj((I − [r]×)·a). False, output untouched, for the degenerate configurations and for a
// rotation above 8°. The vector form writes r, the matrix form the rotation of rotation vector r.
bool algo2P_rotation_SfSM(const PixelPair& p1, const PixelPair& p2, Eigen::Vector3d& r);
bool algo2P_rotation_SfSM(const PixelPair& p1, const PixelPair& p2, Eigen::Matrix3d& R);

// k distinct elements of in, drawn with rand; out is left empty when in holds fewer than k.
void randSubset(unsigned k, const std::vector<BearingPair>& in, std::vector<BearingPair>& out);
// k distinct indices below n from a Mersenne Twister; empty when k > n.
std::vector<unsigned> randIdSubset(const unsigned& k, const unsigned& n);

// Camera centre C from world points X1, X2 with their bearings b1, b2 and the known rotation R
// (camera → world, so X is seen along Rᵀ(X − C)); X3 only fixes the plane of the point frame and
// b3 is not read. False, C untouched, when the three points are collinear. Parallel bearings give
// a non-finite centre.
bool solve_p2p5(const Eigen::Vector3d& X1, const Eigen::Vector3d& X2, const Eigen::Vector3d& X3,
                const Eigen::Vector3d& b1, const Eigen::Vector3d& b2, const Eigen::Vector3d& b3,
                const Eigen::Matrix3d& R, Eigen::Vector3d& C);

// Sampling over solve_p2p5, with a new Mersenne Twister every iteration. points[j] belongs to
// correspondences[j], of which only the second bearing is read. (0, 0, 0) when fewer than 3
// correspondences, when the two lists differ in length, or when no hypothesis was kept.
Eigen::Vector3d estimate_translation_p2p5_ransac(const std::vector<Eigen::Vector3d>& points,
                                                 const std::vector<BearingPair>& correspondences,
                                                 const Eigen::Matrix3d& R);

namespace relative_motion_testing {

// Seeds every Mersenne Twister engine of randIdSubset and estimate_translation_p2p5_ransac; an empty
// function restores the default, one value of std::random_device. Process-wide; for tests only.
void set_seed_source(std::function<std::uint32_t()> source);

}  // namespace relative_motion_testing
