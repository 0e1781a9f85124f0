// The depth branch shared by the incremental bundle adjustments: the hand-over of the pending ToF
// keyframes, and the solve of a driver's problem with the depth factors of surface reconstruction.
#pragma once

#include "slam/config/config.h"
#include "slam/impl/log/logger.h"
#include "slam/map/solution.h"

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

// Under map_mutex, held to the end: builds the depth factors of the hand-over's ids, adds the
// driver's own factors (add_own(solver)), then per id present in both result maps, in ascending
// order, its plane factors and its depth factors, and runs guarded(body): the driver's exception
// handlers around body, true when it returned normally. body solves (solve(solver)) and then
// tells surface reconstruction (tof_optimized_callback, when installed). Exceptions before the
// solve (the builder's) leave with the mutex released.
template <class TofSolver, class AddOwn, class Solve, class Guarded>
void solve_with_tof_factors(Solution& map, const PoseGraph& graph, const std::vector<std::uint32_t>& keyframes,
                            const std::set<int>& free_keyframes, TofHandOver& hand_over, TofSolver& solver,
                            AddOwn&& add_own, Solve&& solve, Guarded&& guarded) {
    const auto lock = lock_map(map);
    auto [planes, depths] =
        map.tof_factor_builder(map, graph, keyframes, free_keyframes, hand_over.keyframes, hand_over.pending);
    add_own(solver);
    for (const auto& [id, plane_factors] : planes) {
        const auto depth = depths.find(id);
        if (depth == depths.end()) continue;
        plane_factors.fill(solver);
        depth->second.fill(solver);
    }
    guarded([&] {
        solve(solver);
        if (map.tof_optimized_callback) map.tof_optimized_callback(hand_over.pending);
    });
}
