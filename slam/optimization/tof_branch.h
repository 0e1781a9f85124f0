// The depth branch shared by the incremental bundle adjustments: the hand-over of the pending ToF
// keyframes, and the solve of a driver's problem with the depth factors of surface reconstruction.
#pragma once

#include "slam/config/config.h"
#include "slam/impl/log/logger.h"
#include "slam/map/solution.h"
#include "slam/map/tof_factors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// What one run takes from the map: the ToF keyframes (shared, so their pose blocks outlive the
// run) and the ids surface reconstruction asked to optimise.
struct TofHandOver {
    Solution::TofKeyframes keyframes;
    std::map<int, int> pending;
};

// An unlocked guard for a map without mutex (every constructed map has one).
inline std::unique_lock<std::mutex> lock_map(const Solution& map) {
    return map.map_mutex ? std::unique_lock<std::mutex>(*map.map_mutex) : std::unique_lock<std::mutex>();
}

// Copies both tables and empties the map's pending ids, under map_mutex.
inline TofHandOver take_tof_hand_over(Solution& map) {
    const auto lock = lock_map(map);
    TofHandOver out{map.tof_keyframes, map.tof_pending};
    map.tof_pending.clear();
    return out;
}

// Whether this run builds depth factors: ToF keyframes exist and the switch is on. Without an
// installed factor builder one WARNING says so and the run goes on without them.
inline bool use_tof_branch(const Solution& map, const Config& config, const TofHandOver& hand_over) {
    if (hand_over.keyframes.empty() || !config.use_tof_factors) return false;
    if (!map.tof_factor_builder) {
        FQ_LOG(fq::log::WARNING) << "ToF factor builder not installed: bundle adjustment without ToF factors";
        return false;
    }
    return true;
}

// Rounds of one run of the depth branch: the plane associations of the depth factors are made at
// the poses the factors are built at, so each round builds them again at the poses the previous
// round solved, until the poses settle (every keyframe moved less than kTofSettledMetres and
// kTofSettledRadians in the last round) or kTofRounds rounds ran.
inline constexpr int kTofRounds = 8;
inline constexpr double kTofSettledMetres = 0.0005;
inline constexpr double kTofSettledRadians = 0.0005;

// The ToF keyframe poses the factors of one keyframe leave free (the pose blocks their plane and
// point factors point to), appended to `out` once each in the order first met.
inline void add_free_tof_poses(const lma::ListToFC<DepthPlaneFactor>& planes,
                               const lma::ListToFC<DepthPointFactor, DepthFixedPointFactor>& depths,
                               std::vector<const fq::Transform_<double>*>& out) {
    auto add = [&](const fq::Transform_<double>* pose) {
        if (pose && std::find(out.begin(), out.end(), pose) == out.end()) out.push_back(pose);
    };
    for (const auto& entry : planes.list<DepthPlaneFactor>()) add(std::get<1>(entry));
    for (const auto& entry : depths.list<DepthPointFactor>()) add(std::get<1>(entry));
}

// The keyframe poses and the free ToF poses, in that order.
inline std::vector<fq::Transform_<double>> tof_round_poses(const Solution& map,
                                                           const std::vector<const fq::Transform_<double>*>& tof) {
    std::vector<fq::Transform_<double>> out(map.poses.begin(), map.poses.end());
    for (const fq::Transform_<double>* pose : tof) out.push_back(*pose);
    return out;
}

// Whether every pose of after lies within the settled bounds of the same pose in before.
inline bool tof_poses_settled(const std::vector<fq::Transform_<double>>& before,
                              const std::vector<fq::Transform_<double>>& after) {
    if (before.size() != after.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!((after[i].t - before[i].t).norm() <= kTofSettledMetres)) return false;
        const Eigen::Matrix3d d = before[i].R.transpose() * after[i].R;
        const double c = std::clamp((d.trace() - 1.0) / 2.0, -1.0, 1.0);
        if (!(std::acos(c) <= kTofSettledRadians)) return false;
    }
    return true;
}

// Under map_mutex, held to the end, in rounds (above): builds the depth factors of the
// hand-over's ids, makes a fresh solver (new_solver()), adds the driver's own factors
// (add_own(solver)), then per id present in both result maps, in ascending order, its plane
// factors and its depth factors, and runs guarded(body): the driver's exception handlers around
// body, true when it returned normally; body solves (solve(solver)). A round without any id in
// both maps is the last, and so is a round whose solve failed. After the rounds, when one of them
// solved, surface reconstruction is told once (tof_optimized_callback, when installed), under the
// driver's handlers too. Exceptions before a solve (the builder's) leave with the mutex released.
template <class NewSolver, class AddOwn, class Solve, class Guarded>
void solve_with_tof_factors(Solution& map, const PoseGraph& graph, const std::vector<std::uint32_t>& keyframes,
                            const std::set<int>& free_keyframes, TofHandOver& hand_over, NewSolver&& new_solver,
                            AddOwn&& add_own, Solve&& solve, Guarded&& guarded) {
    const auto lock = lock_map(map);
    bool solved = false;
    for (int round = 0; round < kTofRounds; ++round) {
        auto [planes, depths] =
            map.tof_factor_builder(map, graph, keyframes, free_keyframes, hand_over.keyframes, hand_over.pending);
        auto solver = new_solver();
        add_own(solver);
        bool constrained = false;
        std::vector<const fq::Transform_<double>*> tof_poses;
        for (const auto& [id, plane_factors] : planes) {
            const auto depth = depths.find(id);
            if (depth == depths.end()) continue;
            plane_factors.fill(solver);
            depth->second.fill(solver);
            add_free_tof_poses(plane_factors, depth->second, tof_poses);
            constrained = true;
        }
        const auto before = tof_round_poses(map, tof_poses);
        if (!guarded([&] { solve(solver); })) break;
        solved = true;
        if (!constrained || tof_poses_settled(before, tof_round_poses(map, tof_poses))) break;
    }
    if (solved && map.tof_optimized_callback) guarded([&] { map.tof_optimized_callback(hand_over.pending); });
}
