/*
 * Gives a map of one keyframe its second keyframe and its triangulated points.
 * stereo_matching_init pairs the points of both views, init_translation finds the direction of
 * motion from the pairs, and after the scale is fixed each pair is triangulated. The frame is
 * appended as a keyframe even when no translation is found, but then without points. Matches are
 * pairs of pointers into the local point lists, so those lists must not change once matching has
 * run.
 */
#include "slam/coordinator/vezuzovizaze_stereo_init.h"

#include "slam/mapping/r3d_matching.h"
#include "slam/frame/result.h"
#include "slam/coordinator/vezuzovizaze.h"
#include "slam/geometry/relative_motion.h"
#include "slam/geometry/two_view_triangulation.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

bool init_translation(const w::CM& matches, const std::vector<w::Range>& match_ranges, const w::PoseT& first,
                      w::PoseT& frame, const MultiCameras& rig) {
    const w::Range& range = match_ranges.at(0);
    if (range.first > range.end || range.end > matches.size())
        throw std::out_of_range("init_translation: match range outside the match list");
    std::vector<PixelPair> pairs;
    float sum = 0.0f;
    for (std::size_t i = range.first; i < range.end; ++i) {
        const Eigen::Vector2f& a = *matches[i].first;
        const Eigen::Vector2f& b = *matches[i].second;
        sum += (a - b).norm();
        pairs.emplace_back(a.cast<double>(), b.cast<double>());
    }
    // Below a mean shift of 4 pixels the direction would be mostly noise: shifts of 2, 3 and 5
    // average 3.33 and are refused. The empty test comes first and prevents a division by zero.
    if (pairs.empty() || sum / float(pairs.size()) < 4.0f) return false;
    const Camera& camera = rig.camera(0);
    const Eigen::Matrix3d keyframe_camera = first.R * camera.R;
    // Takes directions from the frame's camera to the keyframe's camera, with the camera's
    // mounting rotation included on both sides.
    const Eigen::Matrix3d relative = keyframe_camera.transpose() * (frame.R * camera.R);
    Eigen::Vector3d direction = Eigen::Vector3d::Zero();
    translation_estimation(pairs, camera.ucm, relative, direction);
    // The direction joins camera centres, not body origins. Solving frame.t + frame.R * camera.t =
    // first.t + first.R * camera.t + keyframe_camera * direction for frame.t gives this line; with
    // equal rotations the middle term vanishes.
    frame.t = first.t + (first.R - frame.R) * camera.t + keyframe_camera * direction;
    return !frame.t.isZero(0.0);
}

void Vezuzovizaze::stereo_matching_init(Solution& map, ResultLoc& frame, Config config) {
    // Candidates: the first keyframe-camera range's points without a 3-D point.
    const w::Range first_range = map.ranges.at(0);
    const w::PoseT keyframe_pose = map.poses.at(first_range.pose);
    w::Points2f candidates;
    w::Descriptors candidate_descriptors;
    std::vector<std::size_t> candidate_i2ds;
    for (std::size_t i2d = first_range.first; i2d < first_range.end; ++i2d) {
        // An entry of -1 marks a point without a 3-D point. candidate_i2ds remembers where each
        // candidate sits in the map.
        if (map.i2d_to_i3d.at(i2d) != -1) continue;
        candidates.push_back(map.p2ds.at(i2d));
        candidate_descriptors.push_back(map.descriptors.at(i2d));
        candidate_i2ds.push_back(i2d);
    }

    // The frame's camera-0 points, ordered by row as the matcher's window search needs.
    const w::Range frame_range = frame.ranges.at(0);
    // Checked up front because the sort and the copies below index the points without bounds
    // checks.
    if (frame_range.first > frame_range.end || frame_range.end > frame.p2ds.size() ||
        frame_range.end > frame.descriptors.size())
        throw std::out_of_range("stereo_matching_init: frame range outside its points");
    std::vector<std::size_t> order(frame_range.end - frame_range.first);
    std::iota(order.begin(), order.end(), frame_range.first);
    // Rows 30, 10, 20 at indices 0, 1, 2 give the order 1, 2, 0; points on the same row keep their
    // detection order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return frame.p2ds[a].y() < frame.p2ds[b].y(); });
    w::Points2f frame_points;
    w::Descriptors frame_descriptors;
    for (std::size_t i : order) {
        frame_points.push_back(frame.p2ds[i]);
        frame_descriptors.push_back(frame.descriptors[i]);
    }

    w::PointsMatcherConfig settings = config.loc_matcher2;
    settings.window_x = 10;
    settings.window_y = 10;
    std::vector<bool> candidate_available(candidates.size(), true);
    std::vector<bool> frame_available(frame_points.size(), true);
    w::CM matches;
    w::match_cross_area(candidates, candidate_descriptors, candidate_available, w::Range(0, 0, 0, candidates.size()),
                        frame_points, frame_descriptors, frame_available, w::Range(0, 0, 0, frame_points.size()),
                        matches, settings, w::Ordered<1>{});

    // Opened before any point is added and closed at the end: a map of 500 points that gains 120
    // gets the range 500 to 620. The pose number is the one the frame receives when it is appended
    // last.
    w::Range range(map.poses.size(), 0, map.p2ds.size(), map.p2ds.size());
    if (init_translation(matches, {w::Range(0, 0, 0, matches.size())}, keyframe_pose, frame.pose, map.cameras)) {
        // Two views give the translation only up to scale, so a length is imposed: (0, 3, 4)
        // becomes (0, 0.6, 0.8) and then (0, 0.012, 0.016), of length 0.02. The camera poses below
        // must be composed after this.
        const double norm = frame.pose.t.norm();
        if (norm > 0.0) frame.pose.t /= norm;
        frame.pose.t /= 50.0;
        const CameraPose frame_camera = map.cameras.compose(frame.pose, 0);
        const CameraPose keyframe_camera = map.cameras.compose(keyframe_pose, 0);
        const double bound = 2.0 * config.INCREMENTAL_THRESHOLD;
        for (const auto& [candidate, point] : matches) {
            // The matches point into the two lists, so subtracting the start of a list gives back
            // the index.
            const auto c = std::size_t(candidate - candidates.data());
            const auto f = std::size_t(point - frame_points.data());
            Eigen::Vector3d X;
            // A pair that triangulates is linked to its candidate through a new 3-D point.
            // Otherwise the frame's point is marked free again, so that the loop below adds it as
            // a plain point.
            if (triangule_and_optimise(keyframe_camera, frame_camera, *candidate, *point, X, bound))
                r3d_detail::add_triangulated(map, candidate_i2ds[c], *point, frame_descriptors[f], X);
            else
                frame_available[f] = true;
        }
        // The frame's other points keep their detection order.
        std::vector<std::size_t> by_index;
        // s counts in row order while order[s] is the detection index. With the order 1, 2, 0 and
        // positions 0 and 2 free, the list is 1, 0 and is sorted to 0, 1.
        for (std::size_t s = 0; s < order.size(); ++s)
            if (frame_available[s]) by_index.push_back(order[s]);
        std::sort(by_index.begin(), by_index.end());
        for (std::size_t i : by_index) map.add(frame.p2ds[i], frame.descriptors[i]);
    }
    // When no translation was found nothing was added, so the end equals the start and the
    // keyframe has an empty range.
    range.end = map.p2ds.size();
    map.ranges.push_back(range);
    map.poses.push_back(frame.pose);
}
