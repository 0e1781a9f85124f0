/*
 * Finds planes in a point cloud by J-linkage: each point records which sampled planes it lies
 * near, and clusters with similar records are joined until the remaining ones share no sample.
 * Large clusters are then fitted, and each fitted plane collects its points from the whole cloud
 * before a second fit. A separate step merges surfaces that lie near each other and drops small
 * ones.
 */
#include "slam/impl/profiling/stopwatch.h"
#include "slam/planes/merge_pattern.h"
#include "slam/planes/plane_fit.h"
#include "slam/planes/planes_detector.h"
#include "slam/planes/sampled_planes.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <map>
#include <utility>

namespace w {

namespace {

constexpr std::size_t kSamples = 128;
using Preference = std::bitset<kSamples>;

// Jaccard distance of two preference sets; a negative value when their union is empty.
double jaccard(const Preference& a, const Preference& b) {
    // Sets {1, 2, 3} and {2, 3, 4} have a union of 4 and an intersection of 2, so their distance
    // is 0.5; disjoint sets give 1.
    const std::size_t u = (a | b).count();
    if (u == 0) return -1;
    return double(u - (a & b).count()) / double(u);
}

}  // namespace

std::vector<PlanarSurfaceLite> PlanesDetector::ransac_jlinkage(const PlanePoints3d& points) const {
    if (points.empty()) return {};
    PlanePoints3d work = points;
    // The preference loop reads kSamples entries, so a non-empty result must hold at least that
    // many. Point indices from here on refer to work, not to the caller's vector.
    const std::vector<PlanarSurfaceLite> samples = sample_planes(work, kSamples);
    if (samples.empty()) return {};

    thread_local TicToc timer("jlinkage clustering");
    thread_local TicToc pass_timer("clustering iteration");
    thread_local TicToc merge_timer("merge clusters");
    thread_local TicToc planes_timer("merge planes");
    timer.tic();
    const std::size_t n = work.size();
    std::vector<Preference> preference(n);
    std::map<std::uint32_t, std::vector<std::uint32_t>> clusters;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < kSamples; ++k)
            if (samples[k].is_near(work[i], 0.2, 0.01)) preference[i].set(k);
        clusters[std::uint32_t(i)] = {std::uint32_t(i)};
    }

    while (clusters.size() > 1) {
        pass_timer.tic();
        // A cluster with an empty preference set is at distance 1 from every other (or has no
        // distance): it can neither be the closest pair below 1 nor join a pair at 0.5, so it
        // is left out of the enumeration.
        std::vector<std::uint32_t> keys;
        keys.reserve(clusters.size());
        for (const auto& [key, members] : clusters)
            if (preference[key].any()) keys.push_back(key);
        // Starts above the largest distance, 1, so a pass with fewer than two usable clusters
        // leaves it at 2 and ends the loop. Any other pass either stops or erases at least one
        // cluster, which bounds the iteration.
        double best = 2;
        std::pair<std::uint32_t, std::uint32_t> closest{0, 0};
        std::vector<std::pair<std::uint32_t, std::uint32_t>> close;
        for (std::size_t a = 0; a < keys.size(); ++a)
            for (std::size_t b = a + 1; b < keys.size(); ++b) {
                const double d = jaccard(preference[keys[a]], preference[keys[b]]);
                if (d < 0) continue;
                if (d < best) {
                    best = d;
                    closest = {keys[a], keys[b]};
                }
                if (d <= 0.5) close.emplace_back(keys[a], keys[b]);
            }
        pass_timer.toc_and_disp();
        if (best >= 1) break;

        merge_timer.tic();
        // With no pair at 0.5 or below, the closest pair alone is joined, for instance one at 0.7.
        if (close.empty()) close.push_back(closest);
        // All at once: members move first, then the absorbed clusters go (with whatever they
        // received in this step), then the preference sets shrink.
        for (const auto& [a, b] : close) {
            // The references stay valid because both keys exist and nothing is erased until all
            // members have moved. A key that is second in several pairs hands its members to each
            // partner, so a point may end up in more than one cluster.
            std::vector<std::uint32_t>& into = clusters[a];
            const std::vector<std::uint32_t>& from = clusters[b];
            into.insert(into.end(), from.begin(), from.end());
        }
        for (const auto& ab : close) clusters.erase(ab.second);
        // The intersection keeps the samples that both sides prefer. After several joins it can
        // become empty; the cluster then takes no further part in joining but can still yield a
        // plane.
        for (const auto& [a, b] : close) preference[a] &= preference[b];
        merge_timer.toc_and_disp();
    }

    planes_timer.tic();
    // The pointers refer to vectors inside clusters, which must not change from here on.
    std::vector<const std::vector<std::uint32_t>*> kept;
    for (const auto& [key, members] : clusters)
        if (members.size() > 50) kept.push_back(&members);
    // Larger clusters claim points first; equal sizes keep key order.
    std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->size() > b->size(); });

    std::vector<PlanarSurfaceLite> out;
    std::vector<bool> assigned(n, false);
    for (const std::vector<std::uint32_t>* members : kept) {
        PlanePoints3d member_points;
        member_points.reserve(members->size());
        for (std::uint32_t i : *members) member_points.push_back(work[i]);
        const PlanarSurfaceLite cluster(compute_plane(member_points), member_points);
        PlanePoints3d on;
        for (std::size_t i = 0; i < n; ++i) {
            // Candidates come from the whole cloud, not just the members, and assigned gives each
            // point to one plane at most. Points claimed by a cluster that then fails the size
            // test below stay claimed.
            if (assigned[i] || !cluster.is_near(work[i], 0.2, 0.01)) continue;
            assigned[i] = true;
            on.push_back(work[i]);
        }
        if (on.size() > 50) out.emplace_back(compute_plane(on), on);
    }
    planes_timer.toc_and_disp();
    timer.toc_and_disp();
    return out;
}

std::vector<PlanarSurfaceLite> PlanesDetector::merge(const std::vector<PlanarSurfaceLite>& surfaces) const {
    if (surfaces.empty()) return {};
    thread_local TicToc timer("merging planes");
    // An absorbed surface is tested against the current, already grown one, and the area filter
    // runs after the last pass, so small pieces can first join into a large enough surface.
    return planes_detail::merge_surfaces(
        timer, surfaces, [](const PlanarSurfaceLite& j, const PlanarSurfaceLite& i) { return j.is_near(i, 0.2, 0.01); },
        [](PlanarSurfaceLite& i, const PlanarSurfaceLite& j) { i.merge_with(j); },
        [](const PlanarSurfaceLite& s) { return s.hull.area > 0.5; });
}

}  // namespace w
