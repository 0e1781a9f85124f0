// match_r3d_stereo6: the keyframe matcher of track mode.
#include "slam/mapping/r3d_matching.h"

#include "slam/features/points_matcher.h"
#include "slam/features/ufacd.h"
#include "slam/geometry/epipolar.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/impl/profiling/stopwatch.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace {

// Each thread has its own timer, so matchers running in parallel do not overwrite each other's
// start time.
thread_local TicToc track_timer("Part1");

// The bounds test must come first: a camera without a frame entry then counts as having no image,
// and steps 2 and 3 skip their pixel work for it.
bool has_image(const ResultLoc& result, std::size_t camera) {
    return camera < result.frames.frames.size() && result.frames.frames[camera].image.data != nullptr && result.frames.frames[camera].image.cols > 0;
}

}  // namespace

// Writes the new keyframe straight into map, camera by camera, so the returned KeypointMap is
// empty and the flag tells whether any observation was linked to a 3-D point. The order of the
// steps matters: step 4 uses the candidates gathered in step 2 and leaves out pixels added by
// steps 1 to 3, and step 5 takes what step 4 left over.
std::pair<KeypointMap, bool> match_r3d_stereo6(Solution& map, const ResultLoc& result,
                                               const std::vector<unsigned>& keyframes, Config config, bool) {
    r3d_detail::check_matcher_input(map, result, keyframes);
    track_timer.tic();
    const std::size_t ncam = map.ncam();
    // With 5 poses in the map the new keyframe is number 5. Step 3 counts on this too, taking
    // poses.size() - 1 = 4 as the previous one, so no pose may be appended before the camera loop
    // ends.
    const auto keyframe = static_cast<std::uint64_t>(map.poses.size());
    const std::vector<unsigned> ranges = map.keyframes_to_ranges(keyframes);
    const PatchSearch search(result, config);
    std::size_t linked = 0;

    for (std::size_t c = 0; c < ncam; ++c) {
        const CameraPose frame_pose = map.camera_pose(result.pose, c);
        // Taken before this camera adds anything: not_in is given this start, so pixels stored
        // earlier for other cameras do not block those of this one.
        const std::size_t first_new = map.p2ds.size();
        const auto range = w::add_range(keyframe, c, map.ranges, map.p2ds);
        // 3-D points this camera already observes through steps 1 and 2. Several listed keyframes
        // can see the same point, and this set keeps the patch search from linking it once per
        // keyframe.
        std::set<std::int32_t> given;

        // 1. The localisation's inliers; a stale id (not below the point count) is skipped.
        for (const w::Range& r : result.inlier_ranges) {
            if (r.camera != c) continue;
            for (std::size_t k = r.first; k < r.end; ++k) {
                // Entry k pairs a 3-D point with a 2-D one; i2ds[k] is in turn the index into
                // result.p2ds and result.descriptors. An id of -1 would read as 4294967295 here
                // and be skipped as stale.
                const std::uint32_t i3d = result.i3ds[k];
                if (i3d >= map.p3ds.size()) continue;
                const std::uint32_t kp = result.i2ds[k];
                given.insert(std::int32_t(i3d));
                map.add(result.p2ds[kp], result.descriptors[kp], std::int32_t(i3d));
                ++linked;
            }
        }

        // 2. The listed keyframes: patch search of their other points, candidates of the unlinked.
        r3d_detail::Candidates candidates;
        for (unsigned index : ranges) {
            const w::Range& r = map.ranges[index];
            if (r.camera != c) continue;
            const CameraPose keyframe_pose = map.camera_pose(r);
            for (std::size_t j = r.first; j < r.end; ++j) {
                const std::int32_t i3d = map.i2d_to_i3d[j];
                if (i3d == -1) {
                    // Without a 3-D point there is nothing to project, so the point waits, with
                    // both poses, for the epipolar matching of step 4.
                    candidates.add(map, j, r.pose, keyframe_pose, frame_pose);
                    continue;
                }
                if (given.count(i3d) || !has_image(result, c)) continue;
                Eigen::Vector2d pixel;
                if (!project(frame_pose, map.p3ds[std::size_t(i3d)], pixel)) continue;
                const Eigen::Vector2f position = pixel.cast<float>();
                const auto [ok, found, descriptor] =
                    search.find(result.frames.frames[c].image, map.descriptors[j], position, int(c), config);
                if (!ok || !not_in(map.p2ds, first_new, position)) continue;
                map.add(position, descriptor, i3d);
                given.insert(i3d);
                ++linked;
            }
        }
        candidates.mask.assign(candidates.points.size(), true);

        // 3. Tracks started at the previous keyframe continue its 2-D points.
        if (!map.poses.empty() && has_image(result, c)) {
            const std::size_t previous = map.poses.size() - 1;
            const w::Range& previous_range = map.keyframe_2_range(int(previous), int(c));
            const CameraPose previous_pose = map.camera_pose(previous_range);
            const fqMat& image = result.frames.frames[c].image;
            const w::Base& base = w::UFACD::base(config.loc_detection.camera_rotation.angle(int(c)));
            for (const w::Range& tr : result.tracks.ranges) {
                if (tr.camera != c) continue;
                for (std::size_t t = tr.first; t < tr.end; ++t) {
                    const Tracks::Track& track = result.tracks.track_list[t];
                    // Times are compared exactly: the track must have begun at the last keyframe
                    // itself and still be alive.
                    if (!track.alive || track.pose.time != map.poses[previous].time) continue;
                    // The range's end stands for "not found". The pixel comparison below is exact
                    // too, so a track whose first pixel differs at all from the stored ones is
                    // skipped.
                    std::size_t j = previous_range.end;
                    for (std::size_t i = previous_range.first; i < previous_range.end; ++i)
                        if (map.p2ds[i] == track.first_pixel) {
                            j = i;
                            break;
                        }
                    if (j == previous_range.end) continue;
                    const Eigen::Vector2f q = track.last_pixel;
                    // Tested before the descriptor is taken at the rounded pixel: q = (100.6,
                    // 50.4) is described at (101, 50), while the map stores q unrounded.
                    if (!w::DescriptorFACD::is_valid(q, image.cols, image.rows)) continue;
                    const w::DescriptorFACD descriptor(image, int(std::lround(q.x())), int(std::lround(q.y())), base);
                    const std::int32_t i3d = map.i2d_to_i3d[j];
                    if (i3d != -1) {
                        map.add(q, descriptor, i3d);
                        ++linked;
                        continue;
                    }
                    Eigen::Vector3d point;
                    if (!triangule_and_optimise(previous_pose, frame_pose, map.p2ds[j], q, point,
                                                config.INCREMENTAL_THRESHOLD))
                        continue;
                    r3d_detail::add_triangulated(map, j, q, descriptor, point);
                    ++linked;
                }
            }
        }

        // 4. Tracks started at this frame, matched along epipolar lines (sorted by row, as the
        // matcher requires) and linked or triangulated.
        std::vector<std::pair<Eigen::Vector2f, w::DescriptorFACD>> fresh;
        for (const w::Range& tr : result.tracks.ranges) {
            if (tr.camera != c) continue;
            for (std::size_t t = tr.first; t < tr.end; ++t) {
                const Tracks::Track& track = result.tracks.track_list[t];
                // A track that starts now carries the frame's own time. Pixels taken in steps 1 to
                // 3 are left out, so that they do not enter the map twice.
                if (track.pose.time == result.pose.time && not_in(map.p2ds, first_new, track.last_pixel))
                    fresh.emplace_back(track.last_pixel, track.descriptor);
            }
        }
        std::stable_sort(fresh.begin(), fresh.end(),
                         [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
        // Split only after the sort, so that index n names the same point in fresh_points,
        // fresh_descriptors and fresh_mask.
        w::Points2f fresh_points;
        w::Descriptors fresh_descriptors;
        for (const auto& [p, d] : fresh) {
            fresh_points.push_back(p);
            fresh_descriptors.push_back(d);
        }
        std::vector<bool> fresh_mask(fresh_points.size(), true);
        w::CM matches;
        if (!candidates.points.empty() && !fresh_points.empty())
            w::match_cross_area_epipolar_lines(candidates.lines, candidates.points, candidates.descriptors,
                                               candidates.mask, w::Range(0, c, 0, candidates.points.size()),
                                               fresh_points, fresh_descriptors, fresh_mask,
                                               w::Range(0, c, 0, fresh_points.size()), matches,
                                               w::EpipolarConstraintLine{config.epipolar_distance, map.cameras.cameras[c]},
                                               config.epipolar_matcher);
        // Matches are pointers into the two point vectors; subtracting data() gives the index, 5
        // for a pointer to the sixth point. Neither vector may be resized between the matching and
        // this loop.
        for (const auto& [a, b] : matches) {
            const auto j = std::size_t(a - candidates.points.data());
            const auto n = std::size_t(b - fresh_points.data());
            const std::size_t i2d = std::size_t(candidates.i2ds[j]);
            // Read again, since the candidate may have gained a 3-D point after step 2 found it
            // unlinked. The fresh point then joins that one instead of creating a second.
            const std::int32_t i3d = map.i2d_to_i3d[i2d];
            if (i3d != -1) {
                map.add(fresh_points[n], fresh_descriptors[n], i3d);
                ++linked;
                continue;
            }
            // Candidates come from several keyframes, so each is triangulated with the pose of its
            // own.
            const CameraPose keyframe_pose = map.camera_pose(map.poses[std::size_t(candidates.poses[j])], c);
            Eigen::Vector3d point;
            if (!triangule_and_optimise(keyframe_pose, frame_pose, candidates.points[j], fresh_points[n], point,
                                        config.INCREMENTAL_THRESHOLD)) {
                // Hands the point back to step 5, which adds only points whose mask is true.
                fresh_mask[n] = true;
                continue;
            }
            r3d_detail::add_triangulated(map, i2d, fresh_points[n], fresh_descriptors[n], point);
            ++linked;
        }

        // 5. The other new tracks, unlinked.
        for (std::size_t n = 0; n < fresh_points.size(); ++n)
            if (fresh_mask[n] && not_in(map.p2ds, first_new, fresh_points[n]))
                map.add(fresh_points[n], fresh_descriptors[n]);
    }
    // Runs once, after the last camera, because the count of links is complete only then.
    r3d_detail::close_keyframe(map, result, linked);
    track_timer.toc_and_disp();
    return {KeypointMap{}, linked != 0};
}
