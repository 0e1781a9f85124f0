/*
 * Cuts the map down, either by editing it in place or by building a smaller copy. The in-place
 * methods unlink observations, drop the last keyframe or compact the points; the copying ones fill
 * a new Solution and leave the source unchanged. Ranges are stored keyframe by keyframe, one per
 * camera, so camera c of keyframe k is at k * ncam + c. Copies may renumber poses, observations
 * and points, so an index from the source need not hold in the result.
 */
#include "slam/map/solution.h"

#include "slam/geometry/projection.h"
#include "slam/map/solution_checks.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

using solution_checks::check_index;
using solution_checks::check_keyframe_ranges;
using solution_checks::check_range;
using solution_checks::check_range_index;

namespace {

// Every link of the run points to a point with a list, so unlinking cannot fail halfway.
void check_run_links(const char* where, const Solution& map, const w::Range& range) {
    for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) solution_checks::check_link(where, map, map.i2d_to_i3d[i2d]);
}

// Copies the selected keyframes in ascending pose order, each point at its first use.
Solution copy_keyframes(const Solution& map, const std::set<std::size_t>& keyframes, bool keep_listed,
                        const char* where) {
    // keep_listed decides whether the set names the keyframes to keep or to leave out. Unlinked
    // observations are dropped, and so are points that no copied keyframe observes.
    Solution out;
    out.cameras = map.cameras;
    const std::size_t ncam = map.ncam();
    // Maps a source point to its index in the copy; −1 means not copied yet.
    std::vector<std::int32_t> new_index(map.p3ds.size(), -1);
    for (std::size_t k = 0; k < map.poses.size(); ++k) {
        // Listed keyframes are skipped when keep_listed is false, unlisted ones when it is true.
        // Keeping {1, 3} makes them poses 0 and 1 of the copy. Set entries past the last pose
        // match nothing and are ignored.
        if ((keyframes.count(k) != 0) != keep_listed) continue;
        check_keyframe_ranges(where, map, k);
        // Taken before the push, so it is the index the new pose is about to get.
        const auto pose = static_cast<std::uint64_t>(out.poses.size());
        out.poses.push_back(map.poses[k]);
        for (std::size_t c = 0; c < ncam; ++c) {
            const w::Range& range = map.ranges[k * ncam + c];
            // Named so that it lives until this camera's observations have been added; a discarded
            // return value would be destroyed at once.
            auto guard = w::add_range(pose, c, out.ranges, out.p2ds);
            for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
                const std::int32_t j = map.i2d_to_i3d[i2d];
                if (j == -1) continue;
                check_index(where, "p3ds", j, map.p3ds.size());
                if (new_index[j] == -1) {
                    new_index[j] = out.add(map.p3ds[j]);
                    // The point's list is created before an observation is linked to it below.
                    out.i3d_to_i2d.emplace_back();
                }
                out.add(map.p2ds[i2d], map.descriptors[i2d], new_index[j]);
            }
        }
    }
    return out;
}

}  // namespace

// Removes the keyframe's links but keeps its pose, ranges and observations, so the numbering of
// the map does not change. The links of all its cameras are checked before the first one is
// removed.
void Solution::disable_keyframe(std::size_t keyframe) {
    const char* where = "Solution::disable_keyframe";
    check_keyframe_ranges(where, *this, keyframe);
    const std::size_t nc = ncam();
    for (std::size_t c = 0; c < nc; ++c) check_run_links(where, *this, ranges[keyframe * nc + c]);
    for (std::size_t c = 0; c < nc; ++c) {
        const w::Range& range = ranges[keyframe * nc + c];
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d)
            if (i2d_to_i3d[i2d] != -1) remove_2d_to_3d(static_cast<int>(i2d), i2d_to_i3d[i2d]);
    }
}

// Works on the half-open run of ranges [first_range, end_range) and unlinks observations that fit
// their point badly. Points and observations stay in their tables.
void Solution::disable_bad_3d_points(std::size_t first_range, std::size_t end_range, double threshold) {
    const char* where = "Solution::disable_bad_3d_points";
    // This call throws whenever it is reached, because first_range is then already past the bound
    // it is checked against. The same holds for the next check, where end_range - 1 is at least
    // the range count.
    if (first_range > end_range) check_index(where, "ranges", static_cast<std::int64_t>(first_range), end_range);
    if (end_range > ranges.size())
        check_index(where, "ranges", static_cast<std::int64_t>(end_range) - 1, ranges.size());
    // A full pass of checks comes first, so a bad range or link throws before anything has been
    // unlinked.
    for (std::size_t r = first_range; r < end_range; ++r) {
        check_range(where, *this, ranges[r]);
        check_run_links(where, *this, ranges[r]);
    }
    for (std::size_t r = first_range; r < end_range; ++r) {
        const w::Range& range = ranges[r];
        const CameraPose pose = camera_pose(range);
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            const std::int32_t j = i2d_to_i3d[i2d];
            if (j == -1) continue;
            const Residual res = residual(pose, p3ds[j], p2ds[i2d]);
            // threshold is compared with a squared error: 4.0 keeps an error of 1.9 pixels (3.61)
            // and unlinks one of exactly 2. An invalid residual or a NaN error is unlinked too.
            if (!(res.valid && threshold > res.squared_error)) remove_2d_to_3d(static_cast<int>(i2d), j);
        }
    }
}

// nb_p3ds is the number of points left afterwards, not the number to remove. With no poses, or
// fewer ranges than cameras, the map is returned unchanged.
Solution& Solution::remove_last_keyframe(int nb_p3ds) {
    // A negative count would resize the point tables to about 2^64 entries.
    if (nb_p3ds < 0)
        throw std::invalid_argument("Solution::remove_last_keyframe: negative point count " + std::to_string(nb_p3ds));
    const std::size_t nc = ncam();
    if (ranges.size() < nc || poses.empty()) return *this;
    ranges.resize(ranges.size() - nc);
    if (ranges.empty()) {
        i2d_to_i3d.clear();
        p2ds.clear();
        descriptors.clear();
    } else {
        // The observations are cut where the last remaining range ends. With 2 cameras and range
        // ends 40, 90, 130 and 170, ranges 2 and 3 go and observations from 90 on are dropped. The
        // size tests let the tables shrink but not grow.
        const auto end = static_cast<std::size_t>(ranges.back().end);
        if (end < i2d_to_i3d.size()) i2d_to_i3d.resize(end);
        if (end < p2ds.size()) p2ds.resize(end);
        if (end < descriptors.size()) descriptors.resize(end);
    }
    const auto n3d = static_cast<std::size_t>(nb_p3ds);
    i3d_to_i2d.resize(n3d);
    // Read before pop_back, while the last pose still counts.
    const auto removed = static_cast<std::int32_t>(poses.size() - 1);
    poses.pop_back();
    keyframe_link_counts.resize(poses.size());
    fixed_poses.erase(removed);
    // The fill value matters when nb_p3ds exceeds the current count, since a default-constructed
    // Eigen vector is left uninitialised.
    p3ds.resize(n3d, Eigen::Vector3d::Zero());
    velocities.resize(poses.size());
    imu_preintegrations.resize(poses.size());
    odo_preintegrations.resize(poses.size());
    return *this;
}

// Returns a copy holding the linked observations that reproject close to their point. Poses and
// points keep their indices, even points left without an observation.
Solution Solution::remove_useless_2d_points() const {
    const char* where = "Solution::remove_useless_2d_points";
    Solution out;
    out.cameras = cameras;
    out.p3ds = p3ds;
    out.update_size();
    out.poses = poses;
    // Gives each point an empty list up front, so observations can be linked under the unchanged
    // index j.
    out.i3d_to_i2d.resize(p3ds.size());
    if (!poses.empty()) out.fixed_poses.insert(0);
    for (const w::Range& range : ranges) {
        check_range(where, *this, range);
        const CameraPose pose = camera_pose(range);
        const auto first = static_cast<std::uint64_t>(out.p2ds.size());
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            const std::int32_t j = i2d_to_i3d[i2d];
            if (j == -1) continue;
            check_index(where, "p3ds", j, p3ds.size());
            // Within 2 pixels.
            const Residual res = residual(pose, p3ds[j], p2ds[i2d]);
            if (!(res.valid && res.squared_error < 4.0)) continue;
            out.add(p2ds[i2d], descriptors[i2d], j);
        }
        // Added even when no observation survived, so the copy has as many ranges as the source,
        // in the same order.
        out.ranges.emplace_back(range.pose, range.camera, first, out.p2ds.size());
    }
    return out;
}

// Keeps points with at least two observations and closes the gaps. With lists of 3, 1 and 2
// entries, points 0 and 2 become 0 and 1, and the observation of point 1 becomes unlinked. Point
// indices taken before the call are no longer valid.
void Solution::remove_useless_3d_points() {
    const char* where = "Solution::remove_useless_3d_points";
    const std::size_t n = std::min(p3ds.size(), i3d_to_i2d.size());
    for (std::size_t j = 0; j < n; ++j)
        if (i3d_to_i2d[j].size() >= 2)
            for (const std::int32_t i2d : i3d_to_i2d[j]) check_index(where, "i2d_to_i3d", i2d, i2d_to_i3d.size());
    // Links are rebuilt from the kept lists alone, so an observation in none of them ends at −1.
    std::vector<std::int32_t> links(i2d_to_i3d.size(), -1);
    P3ds points;
    std::vector<std::vector<std::int32_t>> lists;
    for (std::size_t j = 0; j < n; ++j) {
        if (i3d_to_i2d[j].size() < 2) continue;
        const auto k = static_cast<std::int32_t>(points.size());
        points.push_back(p3ds[j]);
        lists.push_back(i3d_to_i2d[j]);
        for (const std::int32_t i2d : lists.back()) links[i2d] = k;
    }
    // The new tables replace the old ones only after all three have been built.
    p3ds = std::move(points);
    i3d_to_i2d = std::move(lists);
    i2d_to_i3d = std::move(links);
}

// The set names the keyframes to drop. The first remaining pose becomes the fixed one.
Solution Solution::remove_useless_keyframe(std::set<std::size_t> keyframes) const {
    Solution out = copy_keyframes(*this, keyframes, false, "Solution::remove_useless_keyframe");
    if (!out.poses.empty()) out.fixed_poses.insert(0);
    // copy_keyframes does not carry these three over, so they are assigned here.
    std::tie(out.tof_factor_builder, out.tof_optimized_callback, out.tof_camera) = get_cpy_cb();
    return out;
}

// The set names the keyframes to keep. Unlike in remove_useless_keyframe, all poses of the result
// are marked as fixed.
Solution Solution::keep_some_keyframes(std::set<std::size_t> keyframes) const {
    std::cout << " Keep keyframes: ";
    for (const std::size_t k : keyframes) std::cout << k << " ";
    std::cout << std::endl;
    Solution out = copy_keyframes(*this, keyframes, true, "Solution::keep_some_keyframes");
    out.fix();
    return out;
}

// Copies keyframes in the order given, so {5, 2} makes keyframe 5 pose 0. A keyframe listed twice
// yields two poses whose observations link to the same copied points.
Solution Solution::extract_keyframes(const std::vector<unsigned>& keyframes) const {
    const char* where = "Solution::extract_keyframes";
    Solution out;
    out.cameras = cameras;
    std::vector<std::int32_t> new_index(p3ds.size(), -1);
    for (const unsigned k : keyframes) {
        // check_keyframe_ranges checks the pose named by each range, not that pose k exists.
        check_index(where, "poses", k, poses.size());
        check_keyframe_ranges(where, *this, k);
        const auto pose = static_cast<std::uint64_t>(out.poses.size());
        out.poses.push_back(poses[k]);
        for (const unsigned r : keyframes_to_ranges(std::vector<unsigned>{k})) {
            const w::Range& range = ranges[r];
            auto guard = w::add_range(pose, range.camera, out.ranges, out.p2ds);
            for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
                const std::int32_t j = i2d_to_i3d[i2d];
                if (j == -1) continue;
                check_index(where, "p3ds", j, p3ds.size());
                if (new_index[j] == -1) {
                    new_index[j] = out.add(p3ds[j]);
                    // Records which source point the copy came from, so results can be traced back
                    // to this map.
                    out.p3d_origin[new_index[j]] = j;
                    out.i3d_to_i2d.resize(out.p3ds.size());
                }
                out.add(p2ds[i2d], descriptors[i2d], new_index[j]);
            }
        }
    }
    // The inertial state is not carried over.
    const std::size_t n = out.poses.size();
    // The tables are still sized to one entry per pose.
    out.velocities.resize(n);
    out.imu_preintegrations.resize(n);
    out.imu_bias_preintegrations.resize(n);
    out.gyro_bias_walk.resize(n);
    out.accel_bias_walk.resize(n);
    out.gyro_biases.resize(n);
    out.accel_biases.resize(n);
    out.gyro_bias_variances.resize(n);
    out.accel_bias_variances.resize(n);
    out.odo_preintegrations.resize(n);
    return out;
}

// Copies the inertial and odometry state, gravity, links and fixed poses, but not poses, points,
// observations or ranges. The links index those tables, so other must already hold matching ones.
void Solution::partial_copy(Solution& other) const {
    if (&other == this) return;
    other.velocities = velocities;
    other.imu_preintegrations = imu_preintegrations;
    other.imu_bias_preintegrations = imu_bias_preintegrations;
    other.gyro_bias_walk = gyro_bias_walk;
    other.accel_bias_walk = accel_bias_walk;
    other.gyro_biases = gyro_biases;
    other.accel_biases = accel_biases;
    other.gyro_bias_variances = gyro_bias_variances;
    other.accel_bias_variances = accel_bias_variances;
    other.gravity = gravity;
    other.odo_preintegrations = odo_preintegrations;
    other.i2d_to_i3d = i2d_to_i3d;
    other.i3d_to_i2d = i3d_to_i2d;
    other.fixed_poses = fixed_poses;
}

// Exchanges the same members that partial_copy copies, except for fixed_poses.
void Solution::partial_swap(Solution& other) {
    if (&other == this) return;
    std::swap(velocities, other.velocities);
    std::swap(imu_preintegrations, other.imu_preintegrations);
    std::swap(imu_bias_preintegrations, other.imu_bias_preintegrations);
    std::swap(gyro_bias_walk, other.gyro_bias_walk);
    std::swap(accel_bias_walk, other.accel_bias_walk);
    std::swap(gyro_biases, other.gyro_biases);
    std::swap(accel_biases, other.accel_biases);
    std::swap(gyro_bias_variances, other.gyro_bias_variances);
    std::swap(accel_bias_variances, other.accel_bias_variances);
    std::swap(gravity, other.gravity);
    std::swap(odo_preintegrations, other.odo_preintegrations);
    std::swap(i2d_to_i3d, other.i2d_to_i3d);
    std::swap(i3d_to_i2d, other.i3d_to_i2d);
    // Copied rather than swapped: both maps end up with this map's fixed poses.
    other.fixed_poses = fixed_poses;
}
