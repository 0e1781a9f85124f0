/*
 * Edits the map in place: marks it as fixed, links a point into the newest keyframe, moves the
 * whole map, and recomputes points from observations or observations from points. Links are held
 * twice, in i2d_to_i3d and in the lists of i3d_to_i2d, so propagate changes them through
 * add_2d_to_3d and remove_2d_to_3d. The two recomputing passes read the links without changing
 * them.
 */
#include "slam/map/solution.h"

#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/map/solution_checks.h"

#include <algorithm>
#include <limits>

using solution_checks::check_index;
using solution_checks::check_keyframe_ranges;

// Entries already in fixed_poses stay, since the set is not cleared first. The resizes leave one
// preintegration and one velocity per pose.
void Solution::fix() {
    nb_fixed_p3ds = p3ds.size();
    nb_fixed_poses = poses.size();
    for (std::size_t k = 0; k < poses.size(); ++k) fixed_poses.insert(static_cast<std::int32_t>(k));
    imu_preintegrations.resize(poses.size());
    velocities.resize(poses.size());
}

// Projects the point into the cameras of the newest keyframe and links it to the nearest
// observation if that is close enough and its compare_2d_3d score is above 0.8. Does nothing with
// two cameras or fewer, or without poses.
void Solution::propagate(int i3d, std::vector<int> skipped_cameras) {
    const char* where = "Solution::propagate";
    const std::size_t nc = ncam();
    if (nc <= 2 || poses.empty()) return;
    check_index(where, "p3ds", i3d, p3ds.size());
    check_index(where, "i3d_to_i2d", i3d, i3d_to_i2d.size());
    const std::size_t newest = poses.size() - 1;
    check_keyframe_ranges(where, *this, newest);
    const std::vector<unsigned> range_ids = keyframes_to_ranges(std::vector<unsigned>{static_cast<unsigned>(newest)});
    // Every list a merge may move, checked before anything is linked.
    const auto check_list = [&](std::int32_t j) {
        for (const std::int32_t i2d : i3d_to_i2d[j]) {
            check_index(where, "i2d_to_i3d", i2d, i2d_to_i3d.size());
            check_index(where, "descriptors", i2d, descriptors.size());
        }
    };
    check_list(i3d);
    for (const unsigned r : range_ids)
        for (std::uint64_t i2d = ranges[r].first; i2d < ranges[r].end; ++i2d) {
            solution_checks::check_link(where, *this, i2d_to_i3d[i2d]);
            if (i2d_to_i3d[i2d] != -1) check_list(i2d_to_i3d[i2d]);
        }

    for (std::size_t c = 0; c < nc; ++c) {
        if (std::find(skipped_cameras.begin(), skipped_cameras.end(), static_cast<int>(c)) != skipped_cameras.end())
            continue;
        // range_ids is read by camera number, so keyframes_to_ranges has to return the ranges in
        // camera order.
        const w::Range& range = ranges[range_ids[c]];
        if (range.first == range.end) continue;
        Eigen::Vector2d px;
        if (!project(camera_pose(poses[newest], c), p3ds[i3d], px)) continue;
        // Nearest observation; the earlier one wins a tie.
        double best_d2 = std::numeric_limits<double>::infinity();
        std::uint64_t best = range.first;
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            // In squared pixels: an offset of (1, 1) gives 2 and passes the limit of 4 below,
            // while (2, 0) gives exactly 4 and does not.
            const double d2 = (p2ds[i2d].cast<double>() - px).squaredNorm();
            if (d2 < best_d2) {
                best_d2 = d2;
                best = i2d;
            }
        }
        // Within 2 pixels.
        if (!(best_d2 < 4.0)) continue;
        const int o = static_cast<int>(best);
        if (!(compare_2d_3d(o, i3d) > 0.8)) continue;
        const std::int32_t k = i2d_to_i3d[best];
        if (k == -1) {
            add_2d_to_3d(o, i3d);
        } else if (k != i3d) {
            // The point with the shorter list is merged into the other.
            const std::int32_t from = i3d_to_i2d[k].size() < i3d_to_i2d[i3d].size() ? k : i3d;
            // If k has 3 observations and i3d has 5, those of k move to i3d. On equal lengths i3d
            // gives up its list to k.
            const std::int32_t to = from == k ? i3d : k;
            // Walks a copy, so that unlinking observations from the point does not disturb the
            // loop over its list.
            const std::vector<std::int32_t> moved = i3d_to_i2d[from];
            for (const std::int32_t i2d : moved) {
                remove_2d_to_3d(i2d, from);
                add_2d_to_3d(i2d, to);
            }
        }
    }
}

// Poses and points get the same rigid motion, so with T.R a rotation the points keep their
// coordinates relative to the poses.
void Solution::transform(const fq::Transform_<double>& T) {
    for (w::PoseT& pose : poses) {
        pose.t = T.R * pose.t + T.t;
        pose.R = T.R * pose.R;
    }
    for (Eigen::Vector3d& p : p3ds) p = T.R * p + T.t;
}

// Turns about the origin: 90 degrees about z takes (1, 0, 0) to (0, 1, 0).
void Solution::rotate(const Eigen::Matrix3d& R) {
    transform(fq::Transform_<double>(R, Eigen::Vector3d::Zero()));
}

// Uses the first and last observations of a list, however many lie between them. Points with fewer
// than two keep their position. If a check throws, the points before j have already been updated.
void Solution::triangule_all() {
    const char* where = "Solution::triangule_all";
    const std::size_t n = std::min(p3ds.size(), i3d_to_i2d.size());
    for (std::size_t j = 0; j < n; ++j) {
        const auto& list = i3d_to_i2d[j];
        if (list.size() < 2) continue;
        const std::int32_t b = list.front(), a = list.back();
        check_index(where, "p2ds", b, p2ds.size());
        check_index(where, "p2ds", a, p2ds.size());
        const w::Range& rb = i2d_to_range(b);
        const w::Range& ra = i2d_to_range(a);
        check_index(where, "cameras", static_cast<std::int64_t>(rb.camera), ncam());
        check_index(where, "cameras", static_cast<std::int64_t>(ra.camera), ncam());
        // The success flag is not used: the refined point is kept whatever its errors.
        triangule_and_optimise(camera_pose(rb), camera_pose(ra), p2ds[b], p2ds[a], p3ds[j], 30.0);
    }
}

// Overwrites measured positions with the projections of their linked points, so the measurements
// are lost. An observation whose projection fails keeps its old position, as do those of points
// with a single observation.
void Solution::reproject_all() {
    const char* where = "Solution::reproject_all";
    const std::size_t n = std::min(p3ds.size(), i3d_to_i2d.size());
    for (std::size_t j = 0; j < n; ++j) {
        const auto& list = i3d_to_i2d[j];
        if (list.size() < 2) continue;
        for (const std::int32_t i2d : list) {
            check_index(where, "p2ds", i2d, p2ds.size());
            const w::Range& range = i2d_to_range(i2d);
            check_index(where, "cameras", static_cast<std::int64_t>(range.camera), ncam());
            Eigen::Vector2d px;
            if (project_without_check(camera_pose(range), p3ds[j], px)) p2ds[i2d] = px.cast<float>();
        }
    }
}
