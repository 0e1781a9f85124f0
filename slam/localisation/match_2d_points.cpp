/*
 * Pairs the points of two camera observation lists by descriptor score inside a pixel window. Both
 * matchers run match_window and differ in the accept test they pass: one takes every candidate,
 * the other checks it against an epipolar line. Each point of a picks its best point of b, then a
 * table keyed by b's id settles conflicts, so one call pairs an id of b at most once.
 */
#include "slam/localisation/match_2d_points.h"

#include "slam/cameras/legacy_rig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace fq {

namespace {

struct Choice {
    std::uint32_t a_id;
    float score;
};

// The common rule; accept(p, position of q in b) is the extra test of a candidate.
template <typename Accept>
void match_window(const CameraObs::Points& a, const CameraObs::Points& b, IdPairs& pairs,
                  const w::PointsMatcherConfig& setting, Accept&& accept) {
    // row_band searches b by bisection, which gives wrong bands on an unsorted list, so the order
    // is checked before any pair is added.
    const auto unsorted = std::is_sorted_until(b.begin(), b.end(), row_order);
    if (unsorted != b.end())
        throw std::invalid_argument("match_2d_points: the second list is not sorted by row at position " +
                                    std::to_string(unsorted - b.begin()));
    const float s = setting.min_score;
    // The cast wraps instead of clamping: a window of -1 becomes 65535, one of 65546 becomes 10.
    const double wx = static_cast<std::uint16_t>(setting.window_x);
    const double wy = static_cast<std::uint16_t>(setting.window_y);
    std::map<std::uint32_t, Choice> table;
    CameraObs::Points::const_iterator first = b.end(), last = b.end();
    bool have_band = false;
    double band_row = 0.0;
    for (const CameraObs::Point& p : a) {
        const double row = p.p2d.y();
        // Consecutive points on the same row reuse the band. The list a needs no order; a
        // scattered one just costs more searches.
        if (!have_band || row != band_row) {
            std::tie(first, last) = row_band(b, row - wy, row + wy);
            band_row = row;
            have_band = true;
        }
        float best = s;
        const CameraObs::Point* choice = nullptr;
        for (auto it = first; it != last; ++it) {
            // Written as a negated inclusion so that a NaN column is rejected too.
            if (!(it->p2d.x() >= p.p2d.x() - wx && it->p2d.x() <= p.p2d.x() + wx)) continue;
            // The position counts from the start of b, not of the band, because accept may index
            // arrays parallel to b.
            if (!accept(p, static_cast<std::size_t>(it - b.begin()))) continue;
            const float score = p.descriptor.compare(it->descriptor);
            if (score > best) {
                best = score;
                choice = &*it;
            }
        }
        if (!choice) continue;
        const auto [slot, inserted] = table.try_emplace(choice->id, Choice{p.id, best});
        // The loser gets no second choice: if one point holds q with 0.90 and a later one scores
        // 0.95, the later takes q and the first stays unpaired.
        if (!inserted && best > slot->second.score) slot->second = Choice{p.id, best};
    }
    for (const auto& [b_id, c] : table) pairs.emplace_back(c.a_id, b_id);
}

}  // namespace

void match_2d_points(const CameraObs::Points& a, const CameraObs::Points& b, IdPairs& pairs,
                     const w::PointsMatcherConfig& setting) {
    match_window(a, b, pairs, setting, [](const CameraObs::Point&, std::size_t) { return true; });
}

void match_2d_points(const CameraObs& a, const CameraObs& b, IdPairs& pairs, const w::PointsMatcherConfig& setting) {
    match_2d_points(a.points(), b.points(), pairs, setting);
}

void match_2d_points_epipolar_lines(const CameraObs::Points& a, const CameraObs::Points& b,
                                    const EpipolarLinesById& lines, const w::EpipolarConstraintLine& constraint,
                                    IdPairs& pairs, const w::PointsMatcherConfig& setting) {
    std::vector<Eigen::Vector3d> normalised(b.size());
    for (std::size_t k = 0; k < b.size(); ++k) {
        const Eigen::Vector3d ray = constraint.camera.ucm.raytrace(b[k].p2d);
        normalised[k] = ray / ray.z();
    }
    const Eigen::Vector3d* line = nullptr;
    std::uint32_t line_id = 0;
    match_window(a, b, pairs, setting, [&](const CameraObs::Point& p, std::size_t q) {
        // The line is looked up once per run of equal ids. line_id changes only together with
        // line, so a point without a line cannot inherit the previous point's.
        if (!line || line_id != p.id) {
            const auto it = lines.find(p.id);
            if (it == lines.end()) return false;
            line = &it->second;
            line_id = p.id;
        }
        // The third component is 1, so this is |a·u + b·v + c|: a distance in normalised-plane
        // units, not pixels, when (a, b) has unit length.
        return std::abs(line->dot(normalised[q])) < constraint.max_distance;
    });
}

void match_2d_points_epipolar_lines(const CameraObs& a, const CameraObs& b, const EpipolarLinesById& lines,
                                    const w::EpipolarConstraintLine& constraint, IdPairs& pairs,
                                    const w::PointsMatcherConfig& setting) {
    match_2d_points_epipolar_lines(a.points(), b.points(), lines, constraint, pairs, setting);
}

}  // namespace fq
