// Window matching of two camera observation lists of relocalisation match sets by descriptor
// score, plain or restricted to epipolar lines; the second list is row-sorted and searched by
// binary search.
#pragma once

#include "slam/config/points_matcher_config.h"
#include "slam/features/points_matcher.h"
#include "slam/localisation/camera_obs.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace fq {

// (first-list observation id, second-list observation id).
using IdPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// Epipolar line (a, b, c) of each first-list observation id, on the normalised image plane
// (x/z, y/z, 1) of the second list's camera.
using EpipolarLinesById = std::map<std::uint32_t, Eigen::Vector3d>;

// Each point p of a (in a's order) chooses, among the points q of b inside the closed box
// p ± (window_x, window_y) — both taken as their low 16 bits, unsigned — the first with the best
// descriptor score strictly above min_score. Each q keeps the first p that chose it with the best
// score (a later p takes it only with a strictly higher score). The pairs are appended in ascending
// order of b's id. No ratio test; the setting's other fields are not read. b must be row-sorted
// (rows ascending, then columns): std::invalid_argument otherwise.
void match_2d_points(const CameraObs::Points& a, const CameraObs::Points& b, IdPairs& pairs,
                     const w::PointsMatcherConfig& setting);
void match_2d_points(const CameraObs& a, const CameraObs& b, IdPairs& pairs, const w::PointsMatcherConfig& setting);

// The same where a candidate q of p must also satisfy |lines[p.id] · (u, v, 1)| <
// constraint.max_distance, (u, v, 1) the ray of q's pixel through constraint.camera's model divided
// by its depth; the test follows the window test. A point of a without a line has no candidate.
void match_2d_points_epipolar_lines(const CameraObs::Points& a, const CameraObs::Points& b,
                                    const EpipolarLinesById& lines, const w::EpipolarConstraintLine& constraint,
                                    IdPairs& pairs, const w::PointsMatcherConfig& setting);
void match_2d_points_epipolar_lines(const CameraObs& a, const CameraObs& b, const EpipolarLinesById& lines,
                                    const w::EpipolarConstraintLine& constraint, IdPairs& pairs,
                                    const w::PointsMatcherConfig& setting);

}  // namespace fq
