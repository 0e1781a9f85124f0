/*
 * Finds planes of any orientation in a point cloud by scoring small triangles of nearby points.
 * Triangles are drawn from a shuffled copy of the cloud, the one with the most support wins, and
 * the plane is refitted over its supporters. The repeated extraction runs this on the points still
 * unlabelled until no plane is returned. An all-zero equation signals "no plane" between these
 * steps.
 */
#include "slam/planes/sampled_planes.h"

#include "slam/impl/profiling/stopwatch.h"
#include "slam/planes/plane_fit.h"
#include "slam/planes/plane_from_3_points.h"
#include "slam/planes/point_shuffle.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace w {

namespace {

// Both bounds are strict, and a NaN distance fails them, so a point with a NaN coordinate never
// becomes a partner.
bool in_sample_range(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const double d = (a - b).norm();
    return d > 0.05 && d < 0.5;
}

}  // namespace

std::vector<PlanarSurfaceLite> sample_planes(PlanePoints3d& points, std::size_t count) {
    thread_local TicToc timer("find sample planes");
    timer.tic();
    std::vector<PlanarSurfaceLite> samples;
    const std::size_t n = points.size();
    if (n < 3) return samples;
    planes_detail::shuffle_points(points);
    std::vector<bool> used(n, false);
    // A first point without two partners is passed over: ending the sampling there would let one
    // isolated point among the first ones refuse the whole cloud.
    for (std::size_t k = 0; k < n && samples.size() < count; ++k) {
        const Eigen::Vector3d p = points[k];
        used[k] = true;
        std::size_t i = k + 1;
        while (i + 1 < n && (used[i] || !in_sample_range(p, points[i]))) ++i;
        // The second point needs at least one point after it to supply the third, so the search
        // stops at n - 1 without testing the last point.
        if (i + 1 >= n) continue;
        std::size_t j = i + 1;
        while (j < n && (used[j] || !in_sample_range(p, points[j]))) ++j;
        // Point i is not marked yet, so it stays available to later first points.
        if (j >= n) continue;
        used[i] = used[j] = true;
        Plan plan;
        plan.reset(plane_from_3_points(p, points[i], points[j]), (p + points[i] + points[j]) / 3.0);
        samples.emplace_back(plan, PlanePoints3d{p, points[i], points[j]});
    }
    if (samples.size() != count) return {};
    timer.toc_and_disp();
    return samples;
}

Plan compute_ransac_plane_horivert(const PlanePoints3d& points, std::vector<bool>& inliers) {
    Plan none;
    inliers.assign(points.size(), false);
    constexpr std::size_t kSamples = 200;
    // Sampling reorders its argument; the copy keeps inliers[k] tied to the caller's points[k].
    PlanePoints3d copy = points;
    const std::vector<PlanarSurfaceLite> samples = sample_planes(copy, kSamples);
    if (samples.empty()) std::cout << "WARN: cannot sample " << kSamples << " points, have: " << samples.size() << "\n";
    if (points.size() <= 100) return none;

    std::size_t best = samples.size(), best_count = 0;
    double best_residual = std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < samples.size(); ++s) {
        const PlanarSurfaceLite& sample = samples[s];
        std::size_t count = 0;
        double residual = 0;
        for (const Eigen::Vector3d& p : points) {
            const double e = std::abs(sample.plan.distance(p));
            // The negated comparisons also reject NaN distances.
            if (!(e < 0.1) || !(sample.hull.distance(sample.plan.to_plan(p)) < 5)) continue;
            ++count;
            residual += e;
        }
        if (count == 0) continue;
        residual /= double(count);
        // Support decides first, mean distance only breaks ties: 150 points at 0.03 beat 150 at
        // 0.04 but lose to 151 at 0.09.
        if (count > best_count || (count == best_count && residual < best_residual)) {
            best = s;
            best_count = count;
            best_residual = residual;
        }
    }
    if (best == samples.size() || best_count <= 100) return none;

    const PlanarSurfaceLite& sample = samples[best];
    PlanePoints3d on;
    on.reserve(best_count);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Eigen::Vector3d& p = points[k];
        // Same test as in the scoring, so the flags describe the sampled plane, not the refitted
        // one returned.
        if (!(std::abs(sample.plan.distance(p)) < 0.1) || !(sample.hull.distance(sample.plan.to_plan(p)) < 5)) continue;
        inliers[k] = true;
        on.push_back(p);
    }
    return compute_plane(on);
}

Plan compute_ransac_plane(const PlanePoints3d& points, std::vector<bool>& inliers) {
    return compute_ransac_plane_horivert(points, inliers);
}

std::vector<PlanarSurface> compute_ransac_planes(const PlanePoints3d& points, std::vector<int>& labels) {
    labels.assign(points.size(), -1);
    std::vector<PlanarSurface> out;
    // Each plane labels at least 101 points, so the loop ends: 350 points give at most three
    // planes.
    for (int k = 0;; ++k) {
        PlanePoints3d rest;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (labels[i] < 0) {
                rest.push_back(points[i]);
                index.push_back(i);
            }
        std::vector<bool> flags;
        const Plan plan = compute_ransac_plane_horivert(rest, flags);
        if (plan.equation.isZero(0)) return out;
        PlanePoints3d on;
        for (std::size_t i = 0; i < rest.size(); ++i)
            if (flags[i]) {
                // index leads from rest back to points: with labels 0, -1, 0, -1 it holds 1, 3, so
                // flags[1] labels point 3.
                labels[index[i]] = k;
                on.push_back(rest[i]);
            }
        out.emplace_back(plan, on);
    }
}

}  // namespace w
