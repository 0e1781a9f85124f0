/*
 * Grows the map by one keyframe. add_keyframe_to_map first stores the observations and collects
 * them in a Localization keyed by their map 2-D indices; match_neighbours and then
 * triangulate_against add 3-D partners to that object, and a closing loop turns them into map
 * links. The order matters: triangulation takes the observations that matching left without a 3-D
 * point, and the pose is appended after the links.
 */
#include "slam/localisation/add_keyframe_to_map.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/epipolar.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/localisation/match_2d_points.h"
#include "slam/localisation/relocalization_set.h"

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace fq {

namespace {

using Key = Localization::P2dId;

// The 2-D indices of the ranges (neighbour, camera) for every neighbour in list order.
std::vector<std::uint32_t> neighbour_observations(const Solution& map, const std::vector<unsigned>& neighbours,
                                                  std::size_t camera) {
    // Neighbours are below the new pose index, so the new keyframe's own ranges, already in the
    // map by now, cannot be picked. A neighbour listed twice yields its observations twice, which
    // match_neighbours absorbs through its taken set.
    std::vector<std::uint32_t> out;
    for (const unsigned k : neighbours)
        for (const w::Range& r : map.ranges)
            if (r.pose == k && r.camera == camera)
                for (std::uint64_t j = r.first; j < r.end; ++j) out.push_back(static_cast<std::uint32_t>(j));
    return out;
}

// Matches camera i's new observations to the map points of the neighbours' observations.
void match_neighbours(const Solution& map, Localization& matches, std::uint16_t i, const CameraPose& camera,
                      std::vector<std::uint32_t> candidates, std::mt19937& rng, const Config& config) {
    // Several neighbours may have observed the same point, and the first observation that passes
    // the tests supplies its descriptor, so this order decides which view is matched.
    std::shuffle(candidates.begin(), candidates.end(), rng);
    std::reverse(candidates.begin(), candidates.end());
    Localization projected(map.cameras);
    std::set<std::int32_t> taken;
    const CameraObs& fresh = matches.cam_obs(i);
    // Widened in double: the settings may hold INT_MAX.
    const double half_width = double(config.r3d_matcher.window_x) + 1.0;
    const double half_height = double(config.r3d_matcher.window_y) + 1.0;
    for (const std::uint32_t j : candidates) {
        const std::int32_t i3d = map.i2d_to_i3d.at(j);
        if (i3d < 0 || taken.count(i3d)) continue;
        const Eigen::Vector3d& X = map.p3ds.at(std::size_t(i3d));
        Eigen::Vector2d px;
        if (!project(camera, X, px)) continue;
        if (!w::DescriptorFACD::is_valid(px, config.width, config.height)) continue;
        // A point with no new observation inside the window around its projection is dropped
        // before descriptors are compared. A window_x of 10 gives a half width of 11 pixels.
        if (fresh.radius_search(px, half_width, half_height).empty()) continue;
        // The 2-D id here is j, the neighbour's observation in the map, whereas fresh is keyed by
        // the new observations' indices, so the pairs below read (old index, new index).
        projected.add(Key{i, j}, X, std::uint64_t(i3d), px, map.descriptors.at(j));
        taken.insert(i3d);
    }
    projected.cam_obs_(i).sort_by_p2d_y();
    IdPairs pairs;
    match_2d_points(projected.cam_obs(i), fresh, pairs, config.loc_matcher2);
    for (const auto& [j, o] : pairs) {
        const Eigen::Vector2d& at = projected.cam_obs(i).p2d(j);
        const Eigen::Vector2d& seen = fresh.p2d(o);
        // The threshold is compared with a squared pixel distance: an offset of (3, 4) counts as
        // 25, not 5.
        if ((at - seen).squaredNorm() < config.INCREMENTAL_THRESHOLD) matches.add(projected.p3d(Key{i, j}), Key{i, o});
    }
}

// New points from camera i's unmatched observations and keyframe w's unlinked ones.
int triangulate_against(Solution& map, Localization& matches, std::uint16_t i, const CameraPose& camera, unsigned w,
                        const Config& config) {
    // Must run after match_neighbours: has_p3d then singles out the new observations that found no
    // existing map point.
    CameraObs fresh(i);
    for (const CameraObs::Point& p : matches.cam_obs(i).points())
        if (!matches.has_p3d(Key{i, p.id})) fresh.add_p2d(p.id, p.p2d, p.descriptor);
    fresh.sort_by_p2d_y();
    CameraObs old(i);
    EpipolarLinesById lines;
    CameraPose old_camera;
    bool have_old = false;
    // The parameter w does not hide the namespace here, because a name before :: is looked up
    // among namespaces and types.
    for (const w::Range& r : map.ranges) {
        if (r.pose != w || r.camera != i) continue;
        old_camera = map.camera_pose(r);
        have_old = true;
        for (std::uint64_t j = r.first; j < r.end; ++j) {
            // An old observation that already has a map point is left out, so a new point cannot
            // take over its link.
            if (map.i2d_to_i3d.at(j) >= 0) continue;
            const Eigen::Vector2d px = map.p2ds.at(j).cast<double>();
            old.add_p2d(std::uint32_t(j), px, map.descriptors.at(j));
            lines[std::uint32_t(j)] = epipolar_line(old_camera, camera, px);
        }
    }
    if (!have_old) return 0;
    IdPairs pairs;
    match_2d_points_epipolar_lines(old, fresh, lines,
                                   w::EpipolarConstraintLine{2.0 * config.epipolar_distance, map.cameras.camera(i)},
                                   pairs, config.epipolar_matcher);
    int triangulated = 0;
    for (const auto& [j, o] : pairs) {
        Eigen::Vector3d X;
        if (!triangule_and_optimise(old_camera, camera, old.p2d(j), fresh.p2d(o), X, config.INCREMENTAL_THRESHOLD))
            continue;
        // The new point gets its empty observation list before add_2d_to_3d links the old
        // observation to it. The new observation is recorded in matches alone; its map link is
        // written by the closing loop of add_keyframe_to_map.
        const int i3d = map.add(X);
        map.i3d_to_i2d.emplace_back();
        map.add_2d_to_3d(int(j), i3d);
        matches.add(X, std::uint64_t(i3d), Key{i, o});
        ++triangulated;
    }
    return triangulated;
}

}  // namespace

std::pair<std::map<int, int>, bool> add_keyframe_to_map(Solution& map, const std::vector<CameraObs>& observations,
                                                        w::PoseT pose, const std::vector<unsigned>& neighbours,
                                                        Config config, bool triangulate) {
    // Index the new pose will have; the ranges below already use it, although the pose itself is
    // pushed near the end.
    const std::size_t n = map.poses.size();
    for (const unsigned k : neighbours)
        if (k >= n)
            throw std::out_of_range("add_keyframe_to_map: neighbour " + std::to_string(k) + " is not one of the " +
                                    std::to_string(n) + " poses of the map");
    if (observations.size() != map.ncam())
        throw std::invalid_argument("add_keyframe_to_map: " + std::to_string(observations.size()) +
                                    " observation sets for " + std::to_string(map.ncam()) + " cameras");

    Localization matches(map.cameras);
    std::map<int, int> ids;
    for (std::size_t c = 0; c < observations.size(); ++c) {
        const auto i = static_cast<std::uint16_t>(c);
        CameraObs::Points points = observations[c].points();
        std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        // With 100 descriptors stored and 3 points to add, the range becomes [100, 103). This
        // relies on the map's descriptors and 2-D points growing together.
        const std::size_t first = map.descriptors.size();
        for (const CameraObs::Point& p : points) {
            const int i2d = map.add(p.p2d.cast<float>(), p.descriptor);
            ids[static_cast<int>(p.id)] = i2d;
            matches.add(Key{i, std::uint32_t(i2d)}, p.p2d, p.descriptor);
        }
        map.ranges.emplace_back(n, c, first, first + points.size());
    }
    matches.sort_obs_by_p2d_y();
    // With no earlier pose any neighbour index has been refused above, so there is nothing to
    // match; the first keyframe returns without recording a link count.
    if (n == 0) {
        map.poses.push_back(pose);
        return {std::move(ids), false};
    }

    // Seeded with the pose index, so the shuffles do not depend on time. The one generator runs on
    // through the cameras, whose order therefore affects the result.
    std::mt19937 rng(static_cast<std::mt19937::result_type>(n));
    std::vector<CameraPose> cameras;
    for (std::size_t c = 0; c < map.ncam(); ++c) {
        cameras.push_back(camera_to_world(pose, map.cameras.camera(c)));
        match_neighbours(map, matches, std::uint16_t(c), cameras.back(), neighbour_observations(map, neighbours, c),
                         rng, config);
    }
    // Uses the first neighbour alone, so the caller's list order decides the partner keyframe.
    int triangulated = 0;
    if (triangulate && !neighbours.empty())
        for (std::size_t c = 0; c < map.ncam(); ++c)
            triangulated += triangulate_against(map, matches, std::uint16_t(c), cameras[c], neighbours.front(), config);

    int links = 0;
    for (std::size_t c = 0; c < map.ncam(); ++c)
        for (const Localization::MatchPoint& m : matches.matched_points(std::uint16_t(c))) {
            map.add_2d_to_3d(int(m.p2d_id), int(m.p3d_id));
            ++links;
        }
    map.poses.push_back(pose);
    const int total = links + triangulated;
    map.keyframe_link_counts.push_back(total);
    // A total of 9 fixes the pose and returns false, 10 returns false without fixing it, and 11
    // returns true.
    if (total < 10) {
        map.fixed_poses.insert(static_cast<std::int32_t>(n));
        const Couleur colour;
        FQ_LOG(fq::log::DEBUG) << colour.red() << colour.bold()
                               << " not enough connection with the map to have a good geometrical constraint "
                               << triangulated << " " << links << colour.reset();
    }
    return {std::move(ids), total > 10};
}

}  // namespace fq
