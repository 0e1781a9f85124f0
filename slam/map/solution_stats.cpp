/*
 * Derives figures and verdicts from the map's linked arrays: inlier counts, duplicate links, a
 * quality score and a memory estimate. A range names a span of 2D observations sharing one pose
 * and camera; i2d_to_i3d leads from an observation to its point (-1 for none) and i3d_to_i2d leads
 * back, so most methods walk one of these two directions. check_3d_association and check_link
 * print the first conflict they meet and stop. set_quality is the one method here that changes the
 * map: get_loop_quality returns what it last stored, so it has to run first. disp_info gathers
 * several of these figures into one log message.
 */
#include "slam/map/solution.h"

#include "slam/geometry/projection.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution_checks.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

using solution_checks::check_index;
using solution_checks::check_range;

// A megabyte is 1024 × 1024 bytes here, so 3145728 bytes give 3.0.
double bytesToMegabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Counts the stored values alone, without the set's node overhead: five values give 20 bytes.
std::size_t size_of(const std::set<std::int32_t>& values) { return values.size() * sizeof(std::int32_t); }

// Uses capacities, not sizes, so reserved but unfilled room is included. Both levels count: the
// outer array of vector headers, then each inner buffer.
std::size_t size_of(const std::vector<std::vector<std::int32_t>>& lists) {
    std::size_t bytes = lists.capacity() * sizeof(std::vector<std::int32_t>);
    for (const auto& list : lists) bytes += list.capacity() * sizeof(std::int32_t);
    return bytes;
}

// The length of the point's back list, with no reprojection test; accurate_count_inliers is the
// count that measures errors.
std::size_t Solution::count_p3d_inliers(std::size_t i3d) const {
    const char* where = "Solution::count_p3d_inliers";
    check_index(where, "p3ds", static_cast<std::int64_t>(i3d), p3ds.size());
    // Lists and points out of step: the list found at i3d may belong to another point.
    if (i3d_to_i2d.size() != p3ds.size())
        solution_checks::fail_index(where, "i3d_to_i2d", static_cast<std::int64_t>(p3ds.size()) - 1,
                                    i3d_to_i2d.size());
    return i3d_to_i2d[i3d].size();
}

// Counts the linked observations whose reprojection error, recomputed from the current poses and
// points, is under the threshold. The threshold is compared with a squared error, so a limit of 2
// pixels is passed as 4.
std::size_t Solution::accurate_count_inliers(double threshold) const {
    std::size_t count = 0;
    for (const w::Range& range : ranges) {
        check_range("Solution::accurate_count_inliers", *this, range);
        // One pose serves the whole range, since its observations share keyframe and camera.
        const CameraPose pose = camera_pose(range);
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            const std::int32_t j = i2d_to_i3d[i2d];
            if (j == -1) continue;
            // An index outside p3ds is left out of the count and reported at DEBUG level, whereas
            // disp_info hands the same case to check_index.
            if (j < 0 || static_cast<std::size_t>(j) >= p3ds.size()) {
                if (fq::log::is_enabled(fq::log::DEBUG))
                    FQ_LOG(fq::log::DEBUG) << " accurate count inlier bad i3d :" << j << " / " << p3ds.size();
                continue;
            }
            const Residual res = residual(pose, p3ds[j], p2ds[i2d]);
            // The comparison is strict: an error equal to the threshold is not an inlier, nor is a
            // residual marked invalid.
            if (res.valid && threshold > res.squared_error) ++count;
        }
    }
    return count;
}

// Counts the surplus observations, not the points: a point linked three times in one range adds 2.
int Solution::count_multiple_3d_points() const {
    int count = 0;
    for (const w::Range& range : ranges) {
        check_range("Solution::count_multiple_3d_points", *this, range);
        // Made anew for each range, so a point seen by two cameras of one keyframe, or by two
        // keyframes, is no duplicate.
        std::map<std::int32_t, std::uint64_t> first_i2d;
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            const std::int32_t j = i2d_to_i3d[i2d];
            if (j == -1) continue;
            // emplace leaves an existing entry alone, so each repeat is printed against the first
            // observation of the point in the range.
            const auto [it, inserted] = first_i2d.emplace(j, i2d);
            if (inserted) continue;
            std::cout << " BAD P3D " << j << " in range p,c(" << range.pose << "," << range.camera << ") prev i2d "
                      << it->second << ", new i2d " << i2d << std::endl;
            ++count;
        }
    }
    return count;
}

// Average number of observations in repeated sightings, over the points that some keyframe sees
// more than once. A point seen twice by keyframe 0, three times by keyframe 1 and once by keyframe
// 2 adds 2 + 3 = 5 to s and 1 to q; with a second point seen twice by one keyframe the result is 7
// / 2 = 3.5.
double Solution::ratio_2d_3d() const {
    std::uint64_t s = 0, q = 0;
    std::map<int, std::uint64_t> per_pose;
    for (const auto& list : i3d_to_i2d) {
        per_pose.clear();
        for (const std::int32_t i2d : list)
            if (i2d >= 0) ++per_pose[i2d_to_pose(i2d)];
        bool seen_twice = false;
        for (const auto& [pose, n] : per_pose)
            if (n > 1) {
                s += n;
                seen_twice = true;
            }
        if (seen_twice) ++q;
    }
    // 0/0, NaN, when no keyframe sees a point twice.
    return static_cast<double>(s) / static_cast<double>(q);
}

// Best descriptor score between one observation and those already linked to the point. An empty
// list returns the starting value -1, and if i2d is itself in the list it is also compared with
// itself.
double Solution::compare_2d_3d(int i2d, int i3d) const {
    const char* where = "Solution::compare_2d_3d";
    check_index(where, "i3d_to_i2d", i3d, i3d_to_i2d.size());
    check_index(where, "descriptors", i2d, descriptors.size());
    double best = -1.0;
    for (const std::int32_t o : i3d_to_i2d[i3d]) {
        check_index(where, "descriptors", o, descriptors.size());
        best = std::max(best, static_cast<double>(descriptors[i2d].compare(descriptors[o])));
    }
    return best;
}

// Looks for the same conflict as count_multiple_3d_points, one point linked twice within a range,
// but returns at the first one and considers only points whose back list has at least two entries.
bool Solution::check_3d_association() const {
    std::vector<std::pair<std::int32_t, std::uint64_t>> pairs;
    for (const w::Range& range : ranges) {
        check_range("Solution::check_3d_association", *this, range);
        pairs.clear();
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            const std::int32_t j = i2d_to_i3d[i2d];
            if (j == -1) continue;
            check_index("Solution::check_3d_association", "i3d_to_i2d", j, i3d_to_i2d.size());
            if (i3d_to_i2d[j].size() > 1) pairs.emplace_back(j, i2d);
        }
        // Stable, so two observations of one point are printed in run order.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Sorting has put equal points side by side, so comparing neighbours is enough. The pairs
        // (7,12), (3,15), (7,20) become (3,15), (7,12), (7,20), and point 7 is reported with 12
        // and 20.
        for (std::size_t k = 1; k < pairs.size(); ++k)
            if (pairs[k].first == pairs[k - 1].first) {
                std::cout << " 3D " << pairs[k].first << " linked with " << pairs[k - 1].second << " and "
                          << pairs[k].second << std::endl;
                return false;
            }
    }
    return true;
}

// Tests the opposite direction from check_3d_association: no observation may stand in the back
// lists of two different points. It inverts i3d_to_i2d and does not consult i2d_to_i3d.
bool Solution::check_link() const {
    std::map<std::int32_t, std::vector<std::size_t>> holders;
    for (std::size_t j = 0; j < i3d_to_i2d.size(); ++j)
        for (const std::int32_t i2d : i3d_to_i2d[j]) {
            auto& points = holders[i2d];
            // j only grows, so a repeat within the same list can only match the last entry; an
            // observation listed twice by one point therefore counts as one holder.
            if (points.empty() || points.back() != j) points.push_back(j);
        }
    for (const auto& [i2d, points] : holders)
        if (points.size() >= 2) {
            std::cout << " I2D  " << i2d << ", i3d ";
            for (const std::size_t j : points) std::cout << j << " ";
            std::cout << std::endl;
            return false;
        }
    return true;
}

// The three arrays are parallel, indexed by the same i2d, so their lengths must agree; all three
// are printed when they do not.
bool Solution::check_size() const {
    const bool same = p2ds.size() == descriptors.size() && p2ds.size() == i2d_to_i3d.size();
    if (!same) {
        std::cout << " P2DS " << p2ds.size() << std::endl;
        std::cout << " DESC " << descriptors.size() << std::endl;
        std::cout << " 2D3D " << i2d_to_i3d.size() << std::endl;
    }
    return same;
}

// Scores the map from 0 to 100: up to 75 for the average number of neighbours per keyframe, and 25
// more when every keyframe can be reached from the first. With four keyframes or fewer the score
// is simply their number.
void Solution::set_quality() {
    const std::size_t n = poses.size();
    if (n <= 4) {
        map_version.quality = n;
        return;
    }
    const PoseGraph graph(*this);
    std::vector<std::vector<std::uint32_t>> neighbours(n);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A keyframe observing nothing is not in the graph: it has no neighbour.
        if (i < graph.graph.size()) neighbours[i] = graph.neighbours(i);
        sum += neighbours[i].size();
    }
    // With 10 keyframes and 70 neighbours in total the mean is 7, which gives 7 × 75 / 20 = 26.25,
    // cut to 26; a connected graph then ends at 51.
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    // An average of 20 neighbours gives the full 75.
    std::uint64_t score = static_cast<std::uint64_t>(std::min(mean * 75.0 / 20.0, 75.0));

    // Spreads marks from keyframe 0 along the neighbour lists. Sweeps repeat because a keyframe
    // can be marked after its own turn has passed, and they end with the first sweep that adds no
    // mark.
    std::vector<bool> marked(n, false);
    marked[0] = true;
    std::size_t count = 1, before = 0;
    while (count != before) {
        before = count;
        for (std::size_t i = 0; i < n; ++i) {
            if (!marked[i]) continue;
            // The bound on k protects marked, which has one entry per pose.
            for (const std::uint32_t k : neighbours[i])
                if (k < n && !marked[k]) {
                    marked[k] = true;
                    ++count;
                }
        }
    }
    if (count == n) score += 25;
    map_version.quality = std::min<std::uint64_t>(score, 100);
}

int Solution::get_loop_quality() const { return static_cast<int>(map_version.quality); }

// Straight line from the first keyframe to the last, not the length of the path: a trajectory that
// returns to its start gives about 0.
double Solution::disp_distance() const {
    if (poses.empty()) return 0.0;
    return (poses.back().t - poses.front().t).norm();
}

// Leaves early without cameras, since the inlier counts and the histogram are indexed by camera.
// Otherwise the whole report is built in one stream and logged as a single DEBUG message.
void Solution::disp_info() const {
    const std::size_t nc = ncam();
    if (nc == 0) {
        if (fq::log::is_enabled(fq::log::WARNING)) FQ_LOG(fq::log::WARNING) << "Solution camera empty";
        return;
    }
    // Observations within 2 pixels (squared error below 4), per camera.
    std::vector<std::size_t> camera_inliers(nc, 0);
    for (const w::Range& range : ranges) {
        check_range("Solution::disp_info", *this, range);
        const CameraPose pose = camera_pose(range);
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            const std::int32_t j = i2d_to_i3d[i2d];
            if (j == -1) continue;
            check_index("Solution::disp_info", "p3ds", j, p3ds.size());
            const Residual res = residual(pose, p3ds[j], p2ds[i2d]);
            if (res.valid && 4.0 > res.squared_error) ++camera_inliers[range.camera];
        }
    }
    std::size_t total_links = 0;
    for (const auto& list : i3d_to_i2d) total_links += list.size();

    std::ostringstream out;
    out << " Map version :\n" << map_version << "\n";
    out << " Nb Range    : " << ranges.size() << "\n";
    out << " Nb Camera   : " << nc << "\n";
    out << " Nb Pose     : " << poses.size() << "\n";
    out << " Nb P3D      : " << p3ds.size() << "\n";
    out << " Nb P2D      : " << p2ds.size() << "\n";
    out << " Nb ZNCC     : " << descriptors.size() << "\n";
    out << " Nb 2D3D     : " << i2d_to_i3d.size() << "\n";
    out << " Nb 3D2D     : " << i3d_to_i2d.size() << "\n";
    out << " Ratio 3D2D  : " << ratio_2d_3d() << "\n";
    out << " Total 3D2D  : " << total_links << "\n";
    out << " Camera  inlier: ";
    std::size_t total_inliers = 0;
    for (const std::size_t n : camera_inliers) {
        out << n << " ";
        total_inliers += n;
    }
    out << "\n Total inlier: " << total_inliers << "\n";
    out << " Distance    : " << disp_distance() << "\n";

    // An observation's camera comes from its range, so the histogram is made only when ranges
    // exist.
    if (!ranges.empty()) {
        // A point can be seen by 0 up to nc cameras, hence nc + 1 bins. Observations from cameras
        // 0, 0 and 1 put their point in bin 2, because seen counts each camera once per point.
        std::vector<std::size_t> histogram(nc + 1, 0);
        std::vector<bool> seen(nc);
        for (const auto& list : i3d_to_i2d) {
            std::fill(seen.begin(), seen.end(), false);
            std::size_t cams = 0;
            for (const std::int32_t i2d : list) {
                const std::uint64_t c = i2d_to_range(i2d).camera;
                if (!seen[c]) {
                    seen[c] = true;
                    ++cams;
                }
            }
            ++histogram[cams];
        }
        for (std::size_t k = 0; k <= nc; ++k)
            out << " NB point in " << k << " camera is " << histogram[k] << "\n";
    } else if (!poses.empty()) {
        if (fq::log::is_enabled(fq::log::ERROR)) FQ_LOG(fq::log::ERROR) << " RANGE EMPTY AND POSE NOT EMPTY";
    }
    if (fq::log::is_enabled(fq::log::DEBUG)) FQ_LOG(fq::log::DEBUG) << out.str();
}

// Total in bytes of the containers listed here. A container added to Solution enters the figure
// only once it is added to this sum.
std::size_t Solution::size_in_memory() const {
    return size_of(ranges) + size_of(cameras.cameras) + size_of(p3ds) + size_of(poses) + size_of(velocities) +
           size_of(imu_preintegrations) + size_of(imu_bias_preintegrations) + size_of(gyro_bias_walk) +
           size_of(accel_bias_walk) + size_of(gyro_biases) + size_of(accel_biases) +
           size_of(gyro_bias_variances) + size_of(accel_bias_variances) + size_of(odo_preintegrations) +
           size_of(p2ds) + size_of(descriptors) + size_of(i2d_to_i3d) + size_of(i3d_to_i2d) +
           size_of(unused_inlier3d_) + size_of(fixed_poses) + size_of(keyframe_signatures);
}
