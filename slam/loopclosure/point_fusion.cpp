/*
 * Merges duplicate 3-D points by projecting them into keyframe cameras and testing the nearest 2-D
 * point by distance and similarity, then thins out keyframes whose points others also see. Both
 * fusions edit the map in place through its two index tables, i2d_to_i3d and i3d_to_i2d, so later
 * points see the effect of earlier merges. Pruning passes only unlink observations; keyframes are
 * renumbered once, after the last pass. Point indices survive the restricted fusion, but not the
 * whole-map one.
 */
#include "slam/loopclosure/point_fusion.h"

#include "slam/config/config.h"
#include "slam/geometry/projection.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMinObservations = 2;

bool observed_in(const Solution& map, int i3d, const w::Range& r) {
    for (const std::int32_t i : map.i3d_to_i2d[static_cast<std::size_t>(i3d)])
        if (i >= 0 && std::uint64_t(i) >= r.first && std::uint64_t(i) < r.end) return true;
    return false;
}

// The 2-D point of r nearest to the pixel and its squared distance; the lowest index wins ties.
std::pair<int, double> nearest_in_range(const Solution& map, const w::Range& r, const Eigen::Vector2d& pixel) {
    // An empty range leaves −1 with distance 0, which would pass a caller's distance test, so
    // empty ranges have to be ruled out before the call.
    int best = -1;
    double best_d2 = 0.0;
    for (std::uint64_t i = r.first; i < r.end; ++i) {
        const double d2 = (map.p2ds[i].cast<double>() - pixel).squaredNorm();
        if (best < 0 || d2 < best_d2) {
            best = static_cast<int>(i);
            best_d2 = d2;
        }
    }
    return {best, best_d2};
}

// Moves every observation of `from` whose keyframe camera `into` does not observe yet; the others
// stay with `from`. The kept point's cameras are those it had before the move.
void absorb(Solution& map, int into, int from) {
    std::vector<const w::Range*> seen;
    for (const std::int32_t i : map.i3d_to_i2d[static_cast<std::size_t>(into)]) seen.push_back(&map.i2d_to_range(i));
    // A copy, since the loop changes the observation list of from while walking it.
    const std::vector<std::int32_t> moved = map.i3d_to_i2d[static_cast<std::size_t>(from)];
    for (const std::int32_t m : moved) {
        const w::Range* r = &map.i2d_to_range(m);
        if (std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
        map.remove_2d_to_3d(m, from);
        map.add_2d_to_3d(m, into);
    }
}

}  // namespace

// The first ratio divides by C alone, so swapping a and b can change the answer: along one ray,
// distances 11 and 10 pass (1/11 ≈ 0.091, 1 < 1.1), while 10 and 11 fail. A camera centre lying on
// a fails too, as the division gives infinity or NaN.
bool factor_distance(const fq::Transform_<double>& camera, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const double C = (camera.t - a).norm();
    const double D = (camera.t - b).norm();
    const double E = (a - b).norm();
    return std::abs(C - D) / C < 0.1 && E < 0.1 * std::max(C, D);
}

void fuze_P3D(Solution& map, const Config&) {
    for (std::size_t c = 0; c < map.p3ds.size(); ++c) {
        const int ic = static_cast<int>(c);
        if (map.i3d_to_i2d[c].size() < kMinObservations) continue;
        for (std::size_t ri = 0; ri < map.ranges.size(); ++ri) {
            const w::Range& r = map.ranges[ri];
            if (observed_in(map, ic, r) || r.first == r.end) continue;
            const CameraPose camera = map.camera_pose(r);
            Eigen::Vector2d pixel;
            if (!project(camera, map.p3ds[c], pixel)) continue;
            const auto [f, d2] = nearest_in_range(map, r, pixel);
            if (!(d2 < 4.0)) continue;
            const double s = map.compare_2d_3d(f, ic);
            if (s > 0.95 && map.i2d_to_i3d[std::size_t(f)] == -1) map.add_2d_to_3d(f, ic);
            // Read after the possible link: a 2-D point linked just now gives o == ic and skips
            // the merge. An unlinked one at similarity 0.9 keeps −1, so it is neither linked nor
            // merged.
            const int o = map.i2d_to_i3d[std::size_t(f)];
            if (s > 0.8 && o >= 0 && o != ic &&
                factor_distance(camera, map.p3ds[c], map.p3ds[std::size_t(o)])) {
                const bool c_keeps = map.i3d_to_i2d[c].size() > map.i3d_to_i2d[std::size_t(o)].size();
                const int into = c_keeps ? ic : o;
                absorb(map, into, c_keeps ? o : ic);
                auto& list = map.i3d_to_i2d[std::size_t(into)];
                std::sort(list.begin(), list.end());
            }
        }
    }
    // Waits until both loops are over, since it renumbers the points that c and o index.
    map.remove_useless_3d_points();
}

void fuze_P3D(Solution& map, std::set<int> points, std::set<int> keyframes, const Config& config) {
    for (const int p : points)
        if (p < 0 || std::size_t(p) >= map.p3ds.size() || std::size_t(p) >= map.i3d_to_i2d.size())
            throw std::out_of_range("fuze_P3D: point " + std::to_string(p) + " not in the map");
    for (const int k : keyframes)
        if (k < 0 || std::size_t(k) >= map.poses.size())
            throw std::out_of_range("fuze_P3D: keyframe " + std::to_string(k) + " not in the map");
    const std::vector<unsigned> range_ids = map.keyframes_to_ranges(keyframes);
    for (const unsigned id : range_ids)
        if (id >= map.ranges.size()) throw std::out_of_range("fuze_P3D: range " + std::to_string(id) + " not in the map");

    for (const int a : points) {
        if (map.i3d_to_i2d[std::size_t(a)].size() < kMinObservations) continue;
        for (const unsigned id : range_ids) {
            const w::Range& r = map.ranges[id];
            Eigen::Vector2d pixel;
            if (!project(map.camera_pose(r), map.p3ds[std::size_t(a)], pixel)) continue;
            // With no 2-D point, f would stay −1 and best 0, which passes the 1.5 px test and
            // would index the tables with −1.
            if (r.first == r.end) continue;
            int f = -1;
            float best = 0.0f;
            for (std::uint64_t i = r.first; i < r.end; ++i) {
                const float d = (map.p2ds[i] - pixel.cast<float>()).norm();
                if (f < 0 || d < best) {
                    f = static_cast<int>(i);
                    best = d;
                }
            }
            if (!(best < 1.5f)) continue;
            if (!(map.compare_2d_3d(f, a) > config.descriptor_score)) continue;
            const int o = map.i2d_to_i3d[std::size_t(f)];
            if (o == -1) {
                // Only the link needs this camera to be new for the point; unlike in the whole-map
                // fusion, a point already seen here can still merge with the owner of a nearby 2-D
                // point.
                if (!observed_in(map, a, r)) map.add_2d_to_3d(f, a);
            } else if (o != a) {
                const bool o_gives = map.i3d_to_i2d[std::size_t(o)].size() < map.i3d_to_i2d[std::size_t(a)].size();
                absorb(map, o_gives ? a : o, o_gives ? o : a);
            }
        }
    }
}

std::set<int> disable_useless_keyframe(Solution& map) {
    std::set<int> selected;
    const std::size_t n = map.poses.size();
    if (n < 3) return selected;
    const PoseGraph graph(map);
    static TicToc timer("compute ratio");
    timer.tic();
    std::vector<std::pair<int, double>> ratios;
    for (std::size_t d = 1; d + 1 < n; ++d) {
        // Stays 0 for a keyframe without points, so one unlinked by an earlier pass is not
        // selected again and the passes of remove_useless come to an end.
        double ratio = 0.0;
        if (d < graph.graph.size()) {
            const auto& row = graph.graph[d];
            const auto own = row.find(static_cast<std::int32_t>(d));
            if (own != row.end() && !own->second.empty()) {
                // A set, so a point seen by several neighbours counts once: 190 of 200 own points
                // found in it give 0.95, which is above the 0.9 limit.
                PoseGraph::PointSet shared;
                for (const auto& [other, points] : row)
                    if (other != static_cast<std::int32_t>(d)) shared.insert(points.begin(), points.end());
                std::size_t both = 0;
                for (const std::int32_t p : own->second) both += shared.count(p);
                ratio = double(both) / double(own->second.size());
            }
        }
        ratios.emplace_back(static_cast<int>(d), ratio);
    }
    std::sort(ratios.begin(), ratios.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    timer.toc_and_disp();
    for (auto it = ratios.rbegin(); it != ratios.rend() && it->second > 0.9; ++it) {
        const bool near_selected = std::any_of(selected.begin(), selected.end(),
                                               [&](int s) { return graph.nb_shared(it->first, s) > 0; });
        // Two keyframes may owe their high shares to each other; disabling both in one pass could
        // leave their common points without the views that justified it. The skipped one is
        // measured again in the next pass.
        if (near_selected) continue;
        map.disable_keyframe(static_cast<std::size_t>(it->first));
        selected.insert(it->first);
    }
    return selected;
}

void remove_useless(Solution& map) {
    map = map.remove_useless_2d_points();
    const std::size_t before = map.poses.size();
    FQ_LOG(fq::log::DEBUG) << " Nb keyframe before : " << before;
    // Passes unlink without renumbering, so indices from different passes share one numbering
    // until the removal below.
    std::set<std::size_t> removed;
    if (map.poses.size() > 1) {
        for (;;) {
            const std::set<int> pass = disable_useless_keyframe(map);
            if (pass.empty()) break;
            for (const int k : pass) removed.insert(static_cast<std::size_t>(k));
        }
    }
    if (!removed.empty()) map = map.remove_useless_keyframe(removed);
    const std::size_t after = map.poses.size();
    FQ_LOG(fq::log::DEBUG) << " Nb keyframe after : " << after;
    // 200 keyframes before and 150 after print 25; an empty map prints 0 instead of dividing by
    // zero.
    FQ_LOG(fq::log::DEBUG) << " Percent of removed keyframes : "
                           << (before == 0 ? 0.0 : 100.0 * (1.0 - double(after) / double(before)));
}
