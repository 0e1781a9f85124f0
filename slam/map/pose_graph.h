// PoseGraph, the covisibility graph of a map: per keyframe the other keyframes that observe the
// same 3-D points and which points those are, rebuilt, extended by the newest keyframe or undone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class Solution;

class PoseGraph {
public:
    using PointSet = std::set<std::int32_t>;

    // graph[a][b]: the points keyframes a and b both observe; graph[a][a] all points of a.
    std::vector<std::map<std::int32_t, PointSet>> graph;
    // Per point the keyframes observing it, and per keyframe the points it observes.
    std::vector<std::vector<std::uint32_t>> p3ds_poses;
    std::vector<std::vector<std::uint32_t>> poses_p3ds;

    PoseGraph() = default;
    explicit PoseGraph(const Solution& map);

    // Full rebuild from the map's links.
    void update(const Solution& map);
    // Adds the map's newest keyframe: only pairs involving it (and the self entries of the
    // observers of its new points) are recorded. A point seen once is logged and left out.
    void update_last_keyframe(const Solution& map);
    // Undoes the newest keyframe of the map and every point id at or above n3d.
    void remove_last_keyframe(const Solution& map, std::uint64_t n3d);
    void reset();

    // Keyframes sharing more than 10 points (more than 0), largest share first, ties by index;
    // std::out_of_range for an unknown keyframe.
    std::vector<std::uint32_t> neighbours(std::size_t kf) const;
    std::vector<std::uint32_t> all_neighbours(std::size_t kf) const;
    // The n keyframes sharing most (empty shares included); empty for an unknown keyframe.
    std::vector<std::uint32_t> best_neighbours(std::size_t kf, std::size_t n) const;
    // At most n keyframes sharing more than min_shared; std::out_of_range for an unknown keyframe.
    std::vector<std::uint32_t> best_neighbours(std::size_t kf, std::size_t n, std::size_t min_shared) const;
    // 0 when a is not in the graph or b is not a key of graph[a].
    std::uint64_t nb_shared(std::int32_t a, std::int32_t b) const;
    // graph[a][b]; std::out_of_range when either is missing.
    const PointSet& operator()(std::int32_t a, std::int32_t b) const;

private:
    std::vector<std::pair<std::int32_t, std::size_t>> sorted_shares(std::size_t kf) const;
};

// The covisibility rows of single keyframes, counted when asked from each point's observers: the
// same neighbour lists as a PoseGraph of the same map, without the point set of every keyframe
// pair (the loop search asks for a few rows of a whole map's copy at every keyframe).
class CovisibilityRows {
public:
    explicit CovisibilityRows(const Solution& map);

    // As PoseGraph::neighbours and PoseGraph::best_neighbours(kf, n, min_shared), with their
    // std::out_of_range for an unknown keyframe.
    std::vector<std::uint32_t> neighbours(std::size_t kf) const;
    std::vector<std::uint32_t> best_neighbours(std::size_t kf, std::size_t n, std::size_t min_shared) const;

private:
    std::vector<std::pair<std::int32_t, std::size_t>> sorted_shares(std::size_t kf) const;

    std::size_t keyframes;
    std::vector<std::vector<unsigned>> p3ds_poses;
};

// Appends the value as an unsigned 32-bit entry unless a linear search finds it.
void add_if_not_found(std::vector<std::uint32_t>& list, std::int32_t value);
void add_if_not_found(std::vector<std::uint32_t>& list, std::uint32_t value);
void add_if_not_found(std::vector<std::uint32_t>& list, std::uint64_t value);
