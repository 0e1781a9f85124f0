/*
 * Keeps, for each pair of keyframes, the set of 3-D points both observe, plus two lookup tables
 * (point to keyframes, keyframe to points) that must change together with it. A full rebuild fills
 * all three from the map; the incremental path adds the newest keyframe once the map has gained
 * it, and the undo path takes it out while the map still holds it. Neighbour queries reduce one
 * row to key and count pairs, sort them by count and cut the list. CovisibilityRows answers such
 * queries by counting over its own copy of the point table.
 */
#include "slam/map/pose_graph.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {

template <typename T>
void add_unique(std::vector<std::uint32_t>& list, T value) {
    const auto v = static_cast<std::uint32_t>(value);
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Largest share first, ties in key order.
void by_share(std::vector<std::pair<std::int32_t, std::size_t>>& shares) {
    // The sort has to be stable: callers build the list in ascending key order, and that order
    // settles ties. Shares (2,15), (4,30), (7,15) come out as keys 4, 2, 7.
    std::stable_sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

// The keys of the shares above the bound, in the shares' order.
std::vector<std::uint32_t> sharing_more(const std::vector<std::pair<std::int32_t, std::size_t>>& shares,
                                        std::size_t bound) {
    std::vector<std::uint32_t> out;
    for (const auto& [key, count] : shares)
        if (count > bound) out.push_back(static_cast<std::uint32_t>(key));
    return out;
}

// The first n of those.
std::vector<std::uint32_t> first_sharing_more(const std::vector<std::pair<std::int32_t, std::size_t>>& shares,
                                              std::size_t n, std::size_t bound) {
    std::vector<std::uint32_t> out;
    for (const auto& [key, count] : shares) {
        if (out.size() >= n) break;
        if (count > bound) out.push_back(static_cast<std::uint32_t>(key));
    }
    return out;
}

// One timer per thread: graphs are owned by one thread each, but several may exist.
TicToc& graph_timer() {
    static thread_local TicToc timer("PoseGraph");
    return timer;
}

}  // namespace

void add_if_not_found(std::vector<std::uint32_t>& list, std::int32_t value) { add_unique(list, value); }
void add_if_not_found(std::vector<std::uint32_t>& list, std::uint32_t value) { add_unique(list, value); }
void add_if_not_found(std::vector<std::uint32_t>& list, std::uint64_t value) { add_unique(list, value); }

PoseGraph::PoseGraph(const Solution& map) { update(map); }

void PoseGraph::reset() {
    graph.clear();
    p3ds_poses.clear();
    poses_p3ds.clear();
}

void PoseGraph::update(const Solution& map) {
    const std::size_t K = map.poses.size();
    graph.assign(K, {});
    p3ds_poses = map.list_of_p3ds_poses();
    poses_p3ds = map.list_of_poses_p3ds();
    graph_timer().tic();
    // Every pair of observers of a point (a point's own keyframe included) shares it: the same
    // sets as looking at every point once per keyframe, at the cost of the pairs only. Points are
    // visited in ascending order, so each insertion lands at the end of its set.
    for (std::size_t i = 0; i < p3ds_poses.size(); ++i) {
        const auto& observers = p3ds_poses[i];
        for (const std::uint32_t a : observers) {
            // A point 7 seen by keyframes 0 and 2 goes into graph[0][0], graph[0][2], graph[2][0]
            // and graph[2][2], which keeps the graph symmetric and collects all points of a
            // keyframe on the diagonal. Observers without a pose in the map are passed over.
            if (a >= K) continue;
            auto& row = graph[a];
            for (const std::uint32_t b : observers) {
                if (b >= K) continue;
                PointSet& s = row[static_cast<std::int32_t>(b)];
                s.insert(s.end(), static_cast<std::int32_t>(i));
            }
        }
    }
    graph_timer().toc_and_disp();
}

void PoseGraph::update_last_keyframe(const Solution& map) {
    graph_timer().tic();
    const std::size_t K = map.poses.size();
    if (K == 0) {
        graph_timer().toc_and_disp();
        return;
    }
    // Growing keeps the existing entries and appends empty ones; an empty observer list is what
    // marks a point as new to the graph further down.
    p3ds_poses.resize(map.p3ds.size());
    poses_p3ds.resize(K);
    graph.resize(K);
    const auto v = static_cast<std::int32_t>(K - 1);
    std::set<std::int32_t> handled;
    for (const unsigned r : map.keyframes_to_ranges(std::vector<unsigned>{static_cast<unsigned>(v)})) {
        const w::Range& range = map.ranges.at(r);
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            if (!map.has_p3d(i2d)) continue;
            const std::int32_t P = map.i3d_from_i2d(i2d);
            if (!handled.insert(P).second) continue;
            auto& observers = p3ds_poses.at(static_cast<std::size_t>(P));
            if (observers.empty()) {
                const auto& seen_by = map.i3d_to_i2d.at(static_cast<std::size_t>(P));
                // The test counts 2-D observations, not keyframes. A point left out here keeps an
                // empty observer list, so a later keyframe that sees it comes through this branch
                // again and then records its earlier observers too.
                if (seen_by.size() < 2) {
                    FQ_LOG(fq::log::WARNING) << " 3D points seen only once ";
                    continue;
                }
                for (const std::int32_t o : seen_by) {
                    const std::int32_t k = map.i2d_to_pose(o);
                    auto& row = graph.at(static_cast<std::size_t>(k));
                    // Each earlier observer k is linked to v and to itself, not to the other
                    // earlier ones: a new point seen by 2, 5 and v = 6 fills the pairs (2,6) and
                    // (5,6) and the diagonals, while (2,5) stays without it until update() runs.
                    row[k].insert(P);
                    row[v].insert(P);
                    graph[v][k].insert(P);
                    graph[v][v].insert(P);
                    add_if_not_found(observers, k);
                    add_if_not_found(poses_p3ds[k], P);
                }
            } else {
                // The observers already hold the point in their own rows, so just the pairs with v
                // are missing. v joins the list after the loop, as appending during it could
                // invalidate the iteration.
                for (const std::uint32_t k : observers) {
                    graph.at(k)[v].insert(P);
                    graph[v][static_cast<std::int32_t>(k)].insert(P);
                }
                graph[v][v].insert(P);
            }
            add_if_not_found(observers, v);
            add_if_not_found(poses_p3ds[v], P);
        }
    }
    graph_timer().toc_and_disp();
}

void PoseGraph::remove_last_keyframe(const Solution& map, std::uint64_t n3d) {
    graph_timer().tic();
    if (map.poses.empty()) {
        std::cout << " solution.poses.empty() " << std::endl;
        return;
    }
    // The map must still contain the keyframe being undone, because its index and its ranges are
    // read from there. n3d is the number of points to keep, ids 0 to n3d - 1.
    const std::size_t last = map.poses.size() - 1;
    const auto last_id = static_cast<std::int32_t>(last);
    // The cleaned observer lists go into a copy because the loop below still walks the old ones,
    // the last keyframe included, to find the rows that mention a point.
    auto kept = p3ds_poses;
    if (last < poses_p3ds.size())
        for (const std::uint32_t P : poses_p3ds[last])
            if (P < kept.size()) {
                auto& l = kept[P];
                l.erase(std::remove(l.begin(), l.end(), static_cast<std::uint32_t>(last)), l.end());
            }
    std::set<std::int32_t> handled;
    for (const unsigned r : map.keyframes_to_ranges(std::vector<unsigned>{static_cast<unsigned>(last)})) {
        if (r >= map.ranges.size()) continue;
        const w::Range& range = map.ranges[r];
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            if (!map.has_p3d(i2d)) continue;
            const std::int32_t f = map.i3d_from_i2d(i2d);
            // The sign is tested first because a negative id would turn into a huge unsigned value
            // and pass as a new point. Ids below n3d stay in the lists of the other keyframes.
            if (f < 0 || static_cast<std::uint64_t>(f) < n3d || !handled.insert(f).second) continue;
            if (static_cast<std::size_t>(f) >= p3ds_poses.size()) continue;
            for (const std::uint32_t k : p3ds_poses[f]) {
                if (k < graph.size()) graph[k][last_id].erase(f);
                if (last < graph.size()) graph[last][static_cast<std::int32_t>(k)].erase(f);
                if (k < poses_p3ds.size()) {
                    auto& l = poses_p3ds[k];
                    l.erase(std::remove(l.begin(), l.end(), static_cast<std::uint32_t>(f)), l.end());
                }
            }
        }
    }
    p3ds_poses = std::move(kept);
    if (!poses_p3ds.empty()) poses_p3ds.pop_back();
    if (p3ds_poses.size() > n3d) p3ds_poses.resize(static_cast<std::size_t>(n3d));
    for (auto& row : graph) {
        row.erase(last_id);
        // The sets are ordered, so one cut removes all later ids: with n3d = 100, {40, 99, 100,
        // 130} becomes {40, 99}. The bound is clamped to fit the signed key. A set emptied here
        // keeps its key and shows up as a share of 0.
        for (auto& [key, points] : row) points.erase(points.lower_bound(static_cast<std::int32_t>(std::min<std::uint64_t>(n3d, INT32_MAX))), points.end());
    }
    if (graph.size() == last + 1) graph.pop_back();
}

// The result includes kf itself, since graph[kf][kf] is an entry like the others. No other count
// exceeds its own, yet a lower-numbered keyframe that sees all the same points ties with it and
// comes first, so callers must not take the first entry for kf.
std::vector<std::pair<std::int32_t, std::size_t>> PoseGraph::sorted_shares(std::size_t kf) const {
    std::vector<std::pair<std::int32_t, std::size_t>> shares;
    for (const auto& [key, points] : graph.at(kf)) shares.emplace_back(key, points.size());
    by_share(shares);
    return shares;
}

std::vector<std::uint32_t> PoseGraph::neighbours(std::size_t kf) const { return sharing_more(sorted_shares(kf), 10); }

std::vector<std::uint32_t> PoseGraph::all_neighbours(std::size_t kf) const { return sharing_more(sorted_shares(kf), 0); }

std::vector<std::uint32_t> PoseGraph::best_neighbours(std::size_t kf, std::size_t n) const {
    std::vector<std::uint32_t> out;
    if (kf >= graph.size()) return out;
    for (const auto& [key, count] : sorted_shares(kf)) {
        if (out.size() >= n) break;
        out.push_back(static_cast<std::uint32_t>(key));
    }
    return out;
}

std::vector<std::uint32_t> PoseGraph::best_neighbours(std::size_t kf, std::size_t n, std::size_t min_shared) const {
    return first_sharing_more(sorted_shares(kf), n, min_shared);
}

std::uint64_t PoseGraph::nb_shared(std::int32_t a, std::int32_t b) const {
    if (a < 0 || static_cast<std::size_t>(a) >= graph.size()) return 0;
    const auto& row = graph[static_cast<std::size_t>(a)];
    const auto it = row.find(b);
    return it == row.end() ? 0 : it->second.size();
}

const PoseGraph::PointSet& PoseGraph::operator()(std::int32_t a, std::int32_t b) const {
    if (a < 0) throw std::out_of_range("PoseGraph: keyframe out of range");
    return graph.at(static_cast<std::size_t>(a)).at(b);
}

CovisibilityRows::CovisibilityRows(const Solution& map)
    : keyframes(map.poses.size()), p3ds_poses(map.list_of_p3ds_poses()) {}

std::vector<std::pair<std::int32_t, std::size_t>> CovisibilityRows::sorted_shares(std::size_t kf) const {
    if (kf >= keyframes) throw std::out_of_range("CovisibilityRows: keyframe out of range");
    // A point's observers are sorted and unique: each point counts once for each of them.
    std::vector<std::size_t> counts(keyframes, 0);
    for (const auto& observers : p3ds_poses) {
        // A query walks the whole point table; the binary search skips points kf does not see and
        // depends on the observer lists being sorted.
        if (!std::binary_search(observers.begin(), observers.end(), unsigned(kf))) continue;
        for (const unsigned b : observers)
            if (b < keyframes) ++counts[b];
    }
    std::vector<std::pair<std::int32_t, std::size_t>> shares;
    // Ascending b gives the stable sort the same key order that PoseGraph gets from its map, so
    // ties come out alike.
    for (std::size_t b = 0; b < keyframes; ++b)
        if (counts[b] > 0) shares.emplace_back(static_cast<std::int32_t>(b), counts[b]);
    by_share(shares);
    return shares;
}

std::vector<std::uint32_t> CovisibilityRows::neighbours(std::size_t kf) const {
    return sharing_more(sorted_shares(kf), 10);
}

std::vector<std::uint32_t> CovisibilityRows::best_neighbours(std::size_t kf, std::size_t n,
                                                             std::size_t min_shared) const {
    return first_sharing_more(sorted_shares(kf), n, min_shared);
}
