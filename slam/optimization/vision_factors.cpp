/*
 * Chooses which keyframe poses may move and turns inlier observations into reprojection factors.
 * The windowed builders collect a window of keyframes, visit graph neighbours, and decide for each
 * observation whether its pose is free or held; a held pose still constrains the point. The result
 * tuple carries the free pose indices that received a factor, the point indices met, and a
 * keyframe list. Factors keep addresses of poses and points inside the map, so those containers
 * must not reallocate until the solve is over.
 */
#include "slam/optimization/vision_factors.h"

#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <iostream>

namespace {

// The window: indices in insertion order and the pose addresses that test membership.
struct Window {
    std::vector<std::uint32_t> keyframes;
    // Membership is by address, so a window is valid only while map.poses does not reallocate.
    std::set<const w::PoseT*> poses;

    // Bounds-tested: an index past the poses throws before anything is built.
    void add(const Solution& map, std::uint32_t k) {
        const w::PoseT* pose = &map.poses.at(k);
        // A repeated index changes nothing: adding 7, 3, 7 leaves the order 7, 3.
        if (poses.insert(pose).second) keyframes.push_back(k);
    }
    bool contains(const w::PoseT* pose) const { return poses.count(pose) != 0; }
};

// A keyframe that neighbours several window members appears once, in ascending order. The window
// itself is not added, so a member is present only if best_neighbours lists it.
std::set<std::uint32_t> neighbour_union(const PoseGraph& graph, const std::vector<std::uint32_t>& window,
                                        std::size_t count) {
    std::set<std::uint32_t> all;
    for (std::uint32_t k : window)
        for (std::uint32_t b : graph.best_neighbours(k, count)) all.insert(b);
    return all;
}

// Keyframes to visit: the neighbours of the window, or the newest keyframe when there are none.
std::vector<std::uint32_t> visit_list(const Solution& map, const PoseGraph& graph, const Window& window,
                                      std::size_t count) {
    const std::set<std::uint32_t> all = neighbour_union(graph, window.keyframes, count);
    // The map must hold at least one pose here, or size() - 1 wraps around.
    if (all.empty()) return {static_cast<std::uint32_t>(map.poses.size() - 1)};
    return {all.begin(), all.end()};
}

std::size_t visit_count(const Config& config) {
    // With nb_opt_key_frames = 3 this gives 10, with 8 it gives 16.
    return std::max<std::size_t>(10, 2 * config.nb_opt_key_frames);
}

// The window of update_fc_vision and make_vision_functors.
Window vision_window(const Solution& map, const PoseGraph& graph, const std::vector<std::uint32_t>& given,
                     std::size_t n_opt) {
    const std::size_t n = map.poses.size();
    Window window;
    if (!given.empty()) {
        for (std::uint32_t k : given) window.add(map, k);
    } else if (n_opt == 1) {
        window.add(map, static_cast<std::uint32_t>(n - 1));
    } else {
        // This also runs for n_opt = 0, and n - 1 again requires a non-empty map.
        for (std::uint32_t k : graph.best_neighbours(n - 1, n_opt)) window.add(map, k);
    }
    // The newest keyframe joins even when the caller's list or the graph left it out; if it is
    // already present, add ignores it. With a single pose this step is skipped, so the branches
    // above alone decide whether that pose is in the window.
    if (n > 1) window.add(map, static_cast<std::uint32_t>(n - 1));
    return window;
}

w::PoseT& pose_of(Solution& map, const w::Observation& o) { return map.poses[o.pose_index]; }
Eigen::Vector3d& point_of(Solution& map, const w::Observation& o) { return map.p3ds[o.i3d]; }

// Free pose: pose and point factor; fixed pose: point factor.
void add_vision_factor(VisionFactors& list, Solution& map, const w::Observation& o, bool free_pose,
                       VisionFactorsResult& result) {
    if (free_pose) {
        // The cast gives the pose block the same type and address as in the tag factors, so both
        // kinds of factor act on one block.
        list.add(ReprojectionPoseP3D<0>(*o.model, *o.camera, *o.p2d), static_cast<fq::Transform_<double>*>(&pose_of(map, o)),
                 &point_of(map, o));
        // Recorded only along with a factor, so a window keyframe without inlier observations is
        // not reported as free.
        std::get<0>(result).insert(o.pose_index);
    } else {
        list.add(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d), &point_of(map, o));
    }
}

VisionFactorsResult build_vision(VisionFactors& list, Solution& map, const PoseGraph& graph,
                                 const std::vector<std::uint32_t>& given, const Config& config, std::size_t count) {
    const Window window = vision_window(map, graph, given, config.nb_opt_key_frames);
    VisionFactorsResult result;
    std::get<2>(result) = visit_list(map, graph, window, count);
    // The observations come keyframe by keyframe: the window test is made once per keyframe, and
    // each point is noted once (the visit checks every index against the points) and put in the
    // set in order at the end.
    std::vector<std::int32_t> points;
    std::vector<bool> seen(map.p3ds.size(), false);
    const w::PoseT* last_pose = nullptr;
    bool last_free = false;
    map.for_each_inlier_in_id_keyframes(
        std::get<2>(result), config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            if (!seen[static_cast<std::size_t>(o.i3d)]) {
                seen[static_cast<std::size_t>(o.i3d)] = true;
                points.push_back(o.i3d);
            }
            // The cached answer is recomputed whenever the pose changes, so interleaved keyframes
            // would cost time but not correctness.
            if (o.pose != last_pose) {
                last_pose = o.pose;
                // A window keyframe listed in fixed_poses still contributes, but through point
                // factors with its pose held.
                last_free = window.contains(o.pose) && map.fixed_poses.count(o.pose_index) == 0;
            }
            add_vision_factor(list, map, o, last_free, result);
        },
        config.r3d_min_inlier_3d);
    std::sort(points.begin(), points.end());
    std::get<1>(result).insert(points.begin(), points.end());
    return result;
}

}  // namespace

// Unlike build_vision, this one also holds the leading poses and points of the map, counted by
// nb_fixed_poses and nb_fixed_p3ds, and so needs a pose-only factor as well.
VisionFactorsResult update_fc_constraint_vision(VisionConstraintFactors& list, Solution& map, const PoseGraph& graph,
                                                const Config& config) {
    const std::size_t n = map.poses.size();
    Window window;
    for (std::uint32_t k : graph.best_neighbours(n - 1, std::max<std::size_t>(10, config.nb_opt_key_frames)))
        window.add(map, k);
    // With one or two poses, the graph's neighbours alone form the window.
    if (n > 2) {
        window.add(map, static_cast<std::uint32_t>(n - 2));
        window.add(map, static_cast<std::uint32_t>(n - 1));
    }
    VisionFactorsResult result;
    std::get<2>(result) = visit_list(map, graph, window, visit_count(config));
    map.for_each_inlier_in_id_keyframes(
        std::get<2>(result), config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            // Noted before the cases are told apart, so frozen points, and points that receive no
            // factor at all, are in the result too.
            std::get<1>(result).insert(o.i3d);
            const auto k = static_cast<std::uint64_t>(o.pose_index);
            // All three conditions must hold. With nb_fixed_poses = 5, poses 0 to 4 are held even
            // inside the window, and fixed_poses can hold later ones individually.
            const bool free_pose =
                window.contains(o.pose) && k >= map.nb_fixed_poses && map.fixed_poses.count(o.pose_index) == 0;
            const bool frozen = static_cast<std::uint64_t>(o.i3d) < map.nb_fixed_p3ds;
            auto* pose = static_cast<fq::Transform_<double>*>(&pose_of(map, o));
            // One factor per case: both free, pose only, or point only. When pose and point are
            // both held nothing is added, since the residual would be constant.
            if (free_pose && !frozen) {
                list.add(ReprojectionPoseP3D<0>(*o.model, *o.camera, *o.p2d), pose, &point_of(map, o));
            } else if (free_pose) {
                list.add(DeprecatedReprojectionPose(*o.model, *o.camera, *o.p3d, *o.p2d), pose);
            } else if (!frozen) {
                list.add(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d), &point_of(map, o));
            }
            if (free_pose) std::get<0>(result).insert(o.pose_index);
        },
        config.r3d_min_inlier_3d);
    return result;
}

VisionFactorsResult update_fc_vision(VisionFactors& list, Solution& map, const PoseGraph& graph,
                                     std::vector<std::uint32_t> keyframes, const Config& config) {
    return build_vision(list, map, graph, keyframes, config, visit_count(config));
}

VisionFactorsResult make_vision_functors(VisionFactors& list, Solution& map, const PoseGraph& graph,
                                         const Config& config) {
    // An empty list selects the default window. The visit count stays at 10 per window keyframe,
    // where update_fc_vision would use 16 for nb_opt_key_frames = 8.
    return build_vision(list, map, graph, {}, config, 10);
}

VisionFactorsResult update_fc_vision_kfs(VisionFactors& list, Solution& map, const PoseGraph& graph,
                                         std::vector<std::uint32_t> keyframes, const Config& config) {
    Window window;
    for (std::uint32_t k : keyframes) window.add(map, k);
    std::set<std::uint32_t> neighbours = neighbour_union(graph, window.keyframes, visit_count(config));
    // Without this, a window keyframe that is also a neighbour would be visited in both passes and
    // its observations would count twice, once with the pose held.
    for (std::uint32_t k : window.keyframes) neighbours.erase(k);
    const std::vector<std::uint32_t> others(neighbours.begin(), neighbours.end());

    std::cout << " KFS        : ";
    for (std::uint32_t k : window.keyframes) std::cout << k << ",";
    std::cout << "\n Neighbours : ";
    for (std::uint32_t k : others) std::cout << k << ",";
    std::cout << "\n";

    VisionFactorsResult result;
    // Returns the caller's list as given, duplicates included and without the neighbours, while
    // the visit below uses the window, which has none.
    std::get<2>(result) = keyframes;
    map.for_each_inlier_in_id_keyframes(
        window.keyframes, config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            std::get<1>(result).insert(o.i3d);
            // Every keyframe of this pass belongs to the window, so fixed_poses alone decides
            // whether its pose is free.
            add_vision_factor(list, map, o, map.fixed_poses.count(o.pose_index) == 0, result);
        },
        config.r3d_min_inlier_3d);
    map.for_each_inlier_in_id_keyframes(
        others, config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            std::get<1>(result).insert(o.i3d);
            // Neighbour poses are held throughout, so they anchor the points they share with the
            // window; points seen only by neighbours get factors as well.
            add_vision_factor(list, map, o, false, result);
        },
        config.r3d_min_inlier_3d);
    return result;
}

void append_whole_map_factors(VisionFactors& list, Solution& map, double threshold, std::size_t min_observations) {
    // add_vision_factor needs somewhere to record free poses; this caller drops the record.
    VisionFactorsResult unused;
    map.for_each_inlier(
        threshold,
        [&](const w::Observation& o) {
            // There is no window here: every pose outside fixed_poses is free.
            add_vision_factor(list, map, o, map.fixed_poses.count(o.pose_index) == 0, unused);
        },
        min_observations);
}
