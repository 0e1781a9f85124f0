/*
 * Keeps lists of horizontal and vertical planes up to date from frames of points. Each frame is
 * sampled down, turned by rotation and shared out among the known planes; the points left over
 * seed new planes, and a merge pass then works over the whole list. The kept lists live in the
 * rotated frame: publish copies them to planes, and update_planes_no_rot turns a further copy back
 * into world_planes. The update that takes a single list bypasses the kept lists and finds
 * horizontal planes by repeated RANSAC on that list alone.
 */
#include "slam/planes/plane_detector_tof.h"

#include "slam/impl/profiling/stopwatch.h"
#include "slam/planes/merge_pattern.h"
#include "slam/planes/point_shuffle.h"

#include <Eigen/SVD>

#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>

namespace w {

namespace tof_detector_impl {

constexpr double kTofPi = 3.141592653589793;
// 11.25 degrees.
constexpr double kNormalTolerance = kTofPi / 16;
constexpr std::size_t kPointsPerFrame = 500;
// The pair loops run while accepted <= kMaxPairs, so up to 501 pairs are scored. Lists that come
// from update hold at most 500 points and never reach the limit.
constexpr std::size_t kMaxPairs = 500;

// Shuffles indices instead of points, so that one order can be applied to a point list and its
// normals alike.
std::vector<std::size_t> permutation(std::size_t n) {
    std::vector<std::size_t> p(n);
    std::iota(p.begin(), p.end(), std::size_t(0));
    planes_detail::shuffle_points(p);
    return p;
}

double floor_distance2(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const double dx = a.x() - b.x(), dz = a.z() - b.z();
    return dx * dx + dz * dz;
}

// Being close to both ends bounds the spread of all three values by the tolerance. With a = 0, b =
// 0.08 and tolerance 0.1, v may lie from −0.02 to 0.1.
bool within_both(double v, double a, double b, double tolerance) {
    const double lo = std::min(a, b), hi = std::max(a, b);
    return std::abs(v - lo) <= tolerance && std::abs(v - hi) <= tolerance;
}

// The normal (nx, nz) parallel or antiparallel to m within the tolerance; NaN fails.
bool normal_matches(const Eigen::Vector3d& n, const Eigen::Vector3d& m) {
    const double a = angle(n, m);
    // An angle of 170 degrees matches, since the limit on that side is 168.75.
    return a < kNormalTolerance || a > kTofPi - kNormalTolerance;
}

// The line n_x x + n_z z + c = 0 of the x-z plane.
struct Line {
    double nx = 0, nz = 0, c = 0;
    // A true distance only while (nx, nz) has length 1, which line_through and the refit provide.
    // The height y plays no part, so the line stands for a vertical plane.
    double distance(const Eigen::Vector3d& p) const { return std::abs(nx * p.x() + nz * p.z() + c); }
    Eigen::Vector3d normal() const { return Eigen::Vector3d(nx, 0.0, nz); }
};

// Through A and B; unit normal.
Line line_through(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    // A = (0, y, 1) and B = (0.4, y, 1) give (0, −0.4, 0.4), after scaling (0, −1, 1), which is
    // the line z = 1. Swapping A and B flips the sign of the normal. Points with equal x and z
    // would give length 0; pair_accepted keeps such pairs out.
    Line l{b.z() - a.z(), a.x() - b.x(), a.z() * b.x() - b.z() * a.x()};
    const double len = std::hypot(l.nx, l.nz);
    l.nx /= len;
    l.nz /= len;
    l.c /= len;
    return l;
}

bool pair_accepted(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const double d = (a - b).norm();
    // Written as a negated range so that a NaN distance is rejected too. A point paired with
    // itself has distance 0 and fails here.
    if (!(d >= 0.1 && d <= 0.5)) return false;
    // Two points almost above each other, such as (0, 0, 0) and (0.05, 0.4, 0.05), are far enough
    // apart in 3-D but fix no reliable direction in the x-z plane.
    return !(std::abs(a.x() - b.x()) < 0.1 && std::abs(a.z() - b.z()) < 0.1);
}

struct LineScore {
    // With count 1 and mean −1 as the start, a line supported by one point cannot win: it ties on
    // count, and no mean distance is below −1. The first winner therefore has at least two points.
    std::size_t count = 1;
    double mean = -1.0;
    Line line;
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    bool found = false;
};

// Scores a candidate line over all points; `uses_normal` selects the normal test.
void score_line(const Line& line, const Eigen::Vector3d& mid, const PlanePoints3d& points, const PlanePoints3d* normals,
                LineScore& best) {
    std::size_t count = 0;
    double sum = 0.0;
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d& p = points[i];
        const double d = line.distance(p);
        // Support is local: a point must be near the line and also within 0.5 of the pair's
        // midpoint in 3-D, so distant points that happen to line up do not vote.
        if (!(d < 0.1) || !((p - mid).norm() < 0.5)) continue;
        if (normals && !normal_matches(line.normal(), (*normals)[i])) continue;
        ++count;
        sum += d;
        centroid += p;
    }
    // The normal test can turn down every point, even the pair itself; the return avoids 0/0.
    if (count == 0) return;
    const double mean = sum / double(count);
    // More support wins, and on equal support the smaller mean distance does.
    if (count > best.count || (count == best.count && mean < best.mean)) {
        best.count = count;
        best.mean = mean;
        best.line = line;
        best.centroid = centroid / double(count);
        best.found = true;
    }
}

// Refits the best line over its support and builds the surface, or nothing when it is too small.
std::optional<VPlanarSurfaceLite> vertical_from_best(const LineScore& best, const PlanePoints3d& points,
                                                     const PlanePoints3d* normals) {
    if (!best.found || best.count <= 10) return std::nullopt;
    std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>> support;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d& p = points[i];
        // The ball is now centred on the winner's centroid instead of the pair's midpoint, so this
        // set can differ from the one counted in score_line and its size is checked again.
        if (!(best.line.distance(p) < 0.1) || !((p - best.centroid).norm() < 0.5)) continue;
        if (normals && !normal_matches(best.line.normal(), (*normals)[i])) continue;
        support.emplace_back(p.x() - best.centroid.x(), p.z() - best.centroid.z());
    }
    if (support.size() < 2) return std::nullopt;
    Eigen::Matrix<double, 2, Eigen::Dynamic> M(2, Eigen::Index(support.size()));
    for (std::size_t k = 0; k < support.size(); ++k) M.col(Eigen::Index(k)) = support[k];
    const Eigen::JacobiSVD<Eigen::Matrix<double, 2, Eigen::Dynamic>> svd(M, Eigen::ComputeFullU);
    // Singular values come in decreasing order: column 0 of U runs along the line, and column 1
    // points across it, where the offsets spread least. That makes column 1 the normal.
    Eigen::Vector2d n = svd.matrixU().col(1);
    if (n.norm() > 0) n /= n.norm();
    Line refit{n.x(), n.y(), -(best.centroid.x() * n.x() + best.centroid.z() * n.y())};

    PlanePoints3d inliers;
    Eigen::Vector3d m = Eigen::Vector3d::Zero();
    // Inliers are gathered anew because the refit has turned the line. This pass goes by position
    // only and leaves the normals aside.
    for (const Eigen::Vector3d& p : points) {
        if (!(refit.distance(p) < 0.1) || !((p - best.centroid).norm() < 0.5)) continue;
        inliers.push_back(p);
        m += p;
    }
    if (inliers.empty()) return std::nullopt;
    m /= double(inliers.size());
    // The direction stays, and the line is shifted to pass through the mean of the inliers, the
    // same point that is handed to the plan below.
    refit.c = -(m.x() * refit.nx + m.z() * refit.nz);
    Plan plan;
    plan.reset(Eigen::Vector4d(refit.nx, 0.0, refit.nz, refit.c), m);
    // The constructor does not count the inliers, so the first batch added later sets the mean on
    // its own.
    VPlanarSurfaceLite surface(plan, inliers);
    // All inliers lie in a ball of radius 0.5, so the hull area cannot exceed about 0.79; the
    // threshold asks for roughly a quarter of that disc. A NaN area is refused.
    if (!(surface.hull.area > 0.2)) return std::nullopt;
    return surface;
}

}  // namespace tof_detector_impl

using namespace tof_detector_impl;

// Expects unit vectors. A dot product outside −1 to 1 gives NaN, and the comparisons in this file
// are written so that NaN counts as no match.
double angle(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return std::acos(a.dot(b)); }

// Draws min(n, size) points without repeating an index; a list shorter than n comes back whole, in
// shuffled order.
PlanePoints3d shuffle_points(const PlanePoints3d& points, std::size_t n) {
    const std::vector<std::size_t> p = permutation(points.size());
    const std::size_t k = std::min(n, points.size());
    PlanePoints3d out;
    out.reserve(k);
    for (std::size_t i = 0; i < k; ++i) out.push_back(points[p[i]]);
    return out;
}

std::pair<PlanePoints3d, PlanePoints3d> shuffle_points(const PlanePoints3d& points, const PlanePoints3d& normals,
                                                       std::size_t n) {
    // A shorter normal list limits both: a point never travels without its own normal.
    const std::size_t size = std::min(points.size(), normals.size());
    const std::vector<std::size_t> p = permutation(size);
    const std::size_t k = std::min(n, size);
    std::pair<PlanePoints3d, PlanePoints3d> out;
    out.first.reserve(k);
    out.second.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        out.first.push_back(points[p[i]]);
        out.second.push_back(normals[p[i]]);
    }
    return out;
}

std::vector<HPlanarSurfaceLite> sample_h_planes(const PlanePoints3d& points, std::size_t count) {
    thread_local TicToc timer("find h sample planes");
    timer.tic();
    const std::size_t n = points.size();
    std::vector<bool> taken(n, false);
    std::vector<HPlanarSurfaceLite> out;
    const std::size_t limit = std::min(count, n);
    for (std::size_t f = 0; f < limit; ++f) {
        taken[f] = true;
        const Eigen::Vector3d& pf = points[f];
        auto candidate = [&](std::size_t i) {
            return !taken[i] && points[i].y() - pf.y() < 0.1 && (points[i] - pf).norm() > 0.05;
        };
        std::size_t s = f + 1;
        while (s + 1 < n && !candidate(s)) ++s;
        if (s + 1 >= n) break;
        std::size_t t = s + 1;
        while (t < n && !candidate(t)) ++t;
        if (t >= n) break;
        taken[s] = taken[t] = true;
        out.emplace_back(PlanePoints3d{pf, points[s], points[t]});
    }
    timer.toc_and_disp();
    // All or nothing: fewer than count planes are returned as none, which compute_ransac_h_plane
    // reads as a failed sampling.
    if (out.size() < count) out.clear();
    return out;
}

// The identifier counters are not restarted, so planes found after a reset get new identifiers.
void PlaneDetectorTof::reset() {
    planes.clear();
    world_planes.clear();
    horizontal_planes.clear();
    vertical_planes.clear();
    horizontal_outliers.clear();
    vertical_outliers.clear();
    rotation.setIdentity();
}

void PlaneDetectorTof::update(const PlanePoints3d& horizontal, const PlanePoints3d& vertical,
                              const PlanePoints3d& vertical_normals) {
    update_horizontal_planes(shuffle_points(horizontal, kPointsPerFrame));
    // Points and normals are drawn with the same permutation and stay paired by index.
    const auto [vs, vns] = shuffle_points(vertical, vertical_normals, kPointsPerFrame);
    update_vertical_planes(vs, vns);
    publish();
}

void PlaneDetectorTof::update(const PlanePoints3d& horizontal, const PlanePoints3d& vertical) {
    update_horizontal_planes(shuffle_points(horizontal, kPointsPerFrame));
    update_vertical_planes(shuffle_points(vertical, kPointsPerFrame));
    publish();
}

void PlaneDetectorTof::publish() {
    // The list is rebuilt from the kept surfaces on every call, vertical ones first, so nothing of
    // an earlier planes list survives.
    planes.clear();
    planes.reserve(vertical_planes.size() + horizontal_planes.size());
    for (const VPlanarSurfaceLite& v : vertical_planes) planes.emplace_back(v);
    for (const HPlanarSurfaceLite& h : horizontal_planes) planes.emplace_back(h);
    update_planes_no_rot();
}

void PlaneDetectorTof::update(const PlanePoints3d& points) {
    thread_local TicToc ransac_timer("ransac h planes");
    thread_local TicToc merge_timer("merge h planes");
    PlanePoints3d copy = points;
    // sample_h_planes starts its triples from the first points of the list, so the list order
    // decides the candidates; without shuffling they would all start from the same stretch of the
    // input.
    planes_detail::shuffle_points(copy);
    std::vector<int> labels;
    ransac_timer.tic();
    std::vector<HPlanarSurfaceLite> found = detect_ransac_h_planes(copy, labels);
    ransac_timer.toc_and_disp();
    merge_timer.tic();
    found = merge_horizontal_planes(found);
    merge_timer.toc_and_disp();
    planes.clear();
    for (const HPlanarSurfaceLite& h : found) {
        planes.emplace_back(h);
        std::cout << "======= _planes: " << h.id << '\n';
    }
    update_planes_no_rot();
}

std::vector<HPlanarSurfaceLite> PlaneDetectorTof::update_horizontal_planes(const PlanePoints3d& points) {
    // An empty frame leaves both the planes and the previous outliers untouched.
    if (points.empty()) return horizontal_planes;
    thread_local TicToc inliers_timer("find inliers of horizontal planes ");
    thread_local TicToc update_timer("update horizontal planes with new inliers ");
    const PlanePoints3d rotated = apply_rotation(points);
    horizontal_outliers.clear();

    inliers_timer.tic();
    // Points are collected per plane and added after the loop, so the planes do not change while
    // points are being assigned. Each point goes to the first plane that accepts it and is counted
    // once.
    std::vector<PlanePoints3d> inliers(horizontal_planes.size());
    for (const Eigen::Vector3d& p : rotated) {
        std::size_t s = 0;
        while (s < horizontal_planes.size() && !horizontal_planes[s].is_near(p, 0.2, 0.1)) ++s;
        if (s < horizontal_planes.size())
            inliers[s].push_back(p);
        else
            horizontal_outliers.push_back(p);
    }
    inliers_timer.toc_and_disp();

    update_timer.tic();
    // Planes without new points must be skipped: an empty batch would turn their running mean into
    // NaN.
    for (std::size_t s = 0; s < horizontal_planes.size(); ++s)
        if (!inliers[s].empty()) horizontal_planes[s].add_points(inliers[s]);
    update_timer.toc_and_disp();

    // Only this frame's outliers can seed planes, and the largest possible limit means the number
    // of planes is not capped.
    std::vector<HPlanarSurfaceLite> fresh =
        detect_horizontal_planes(horizontal_outliers, std::numeric_limits<std::uint64_t>::max());
    horizontal_planes.insert(horizontal_planes.end(), fresh.begin(), fresh.end());
    // Seeds and known planes go through the merge together, so a seed next to a known plane can be
    // absorbed by it.
    horizontal_planes = merge_horizontal_planes(horizontal_planes);
    return horizontal_planes;
}

std::vector<VPlanarSurfaceLite> PlaneDetectorTof::update_vertical_planes(const PlanePoints3d& points,
                                                                         const PlanePoints3d& normals) {
    if (points.empty()) return vertical_planes;
    thread_local TicToc inliers_timer("find inliers of vertical planes ");
    thread_local TicToc update_timer("update vertical planes with new inliers ");
    const PlanePoints3d rotated = apply_rotation(points);
    const PlanePoints3d turned = apply_rotation(normals);
    vertical_outliers.clear();
    PlanePoints3d outlier_normals;

    inliers_timer.tic();
    std::vector<PlanePoints3d> inliers(vertical_planes.size());
    // Stops at the shorter list, so no point is tested without its normal.
    for (std::size_t i = 0; i < rotated.size() && i < turned.size(); ++i) {
        std::size_t s = 0;
        while (s < vertical_planes.size() && !vertical_planes[s].is_near(rotated[i], turned[i], 0.2, 0.2, kNormalTolerance))
            ++s;
        if (s < vertical_planes.size()) {
            inliers[s].push_back(rotated[i]);
        } else {
            // Both lists grow together: detect_vertical_planes pairs a point with its normal by
            // index.
            vertical_outliers.push_back(rotated[i]);
            outlier_normals.push_back(turned[i]);
        }
    }
    inliers_timer.toc_and_disp();

    update_timer.tic();
    for (std::size_t s = 0; s < vertical_planes.size(); ++s)
        if (!inliers[s].empty()) vertical_planes[s].add_points(inliers[s]);
    update_timer.toc_and_disp();

    // At most one wall is seeded per call; a second new wall has to wait for the outliers of a
    // later frame.
    if (std::optional<VPlanarSurfaceLite> seed = detect_vertical_planes(vertical_outliers, outlier_normals))
        vertical_planes.push_back(std::move(*seed));
    vertical_planes = merge_vertical_planes(vertical_planes);
    return vertical_planes;
}

std::vector<VPlanarSurfaceLite> PlaneDetectorTof::update_vertical_planes(const PlanePoints3d& points) {
    if (points.empty()) return vertical_planes;
    thread_local TicToc inliers_timer("find inliers of vertical planes ");
    thread_local TicToc update_timer("update vertical planes with new inliers ");
    const PlanePoints3d rotated = apply_rotation(points);
    vertical_outliers.clear();

    inliers_timer.tic();
    std::vector<PlanePoints3d> inliers(vertical_planes.size());
    // Without normals, position alone decides. At a corner, a point close to two walls goes to the
    // one earlier in the list.
    for (const Eigen::Vector3d& p : rotated) {
        std::size_t s = 0;
        while (s < vertical_planes.size() && !vertical_planes[s].is_near(p, 0.2, 0.2)) ++s;
        if (s < vertical_planes.size())
            inliers[s].push_back(p);
        else
            vertical_outliers.push_back(p);
    }
    inliers_timer.toc_and_disp();

    update_timer.tic();
    for (std::size_t s = 0; s < vertical_planes.size(); ++s)
        if (!inliers[s].empty()) vertical_planes[s].add_points(inliers[s]);
    update_timer.toc_and_disp();

    if (std::optional<VPlanarSurfaceLite> seed = detect_vertical_planes(vertical_outliers))
        vertical_planes.push_back(std::move(*seed));
    vertical_planes = merge_vertical_planes(vertical_planes);
    return vertical_planes;
}

std::vector<HPlanarSurfaceLite> PlaneDetectorTof::detect_horizontal_planes(const PlanePoints3d& points,
                                                                           std::uint64_t max_planes) const {
    thread_local TicToc timer("detect horizontal plane");
    timer.tic();
    const std::size_t n = points.size();
    std::vector<bool> taken(n, false);
    std::vector<HPlanarSurfaceLite> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (taken[i]) continue;
        const Eigen::Vector3d& a = points[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            if (taken[j]) continue;
            const Eigen::Vector3d& b = points[j];
            // 0.0081 is 0.09 squared: the points must be at least 0.09 apart in the x-z plane,
            // while the box keeps them within 0.3 along x and z and 0.1 in height.
            if (!(std::abs(a.y() - b.y()) <= 0.1 && std::abs(a.x() - b.x()) <= 0.3 && std::abs(a.z() - b.z()) <= 0.3 &&
                  floor_distance2(a, b) >= 0.0081))
                continue;
            for (std::size_t k = j + 1; k < n; ++k) {
                if (taken[k]) continue;
                const Eigen::Vector3d& c = points[k];
                if (!within_both(c.y(), a.y(), b.y(), 0.1) || !within_both(c.x(), a.x(), b.x(), 0.3) ||
                    !within_both(c.z(), a.z(), b.z(), 0.3) || !(floor_distance2(c, a) >= 0.0081) ||
                    !(floor_distance2(c, b) >= 0.0081))
                    continue;
                taken[i] = taken[j] = taken[k] = true;
                // Each triple takes a new identifier, including those merged away later, so the
                // identifiers of kept planes need not be consecutive.
                out.emplace_back(PlanePoints3d{a, b, c});
                if (out.size() > max_planes) break;
            }
        }
    }
    timer.toc_and_disp();
    return out;
}

std::vector<HPlanarSurfaceLite> PlaneDetectorTof::merge_horizontal_planes(const std::vector<HPlanarSurfaceLite>& in) const {
    thread_local TicToc timer("merge horizontal planes with new planes ");
    // A single seed fails the last test: it counts 3 points, and a triangle inside a 0.3 by 0.3
    // box covers at most 0.045. Two merged seeds count 6 and pass if their joint hull is larger
    // than 0.09.
    return planes_detail::merge_surfaces(
        timer, in, [](const HPlanarSurfaceLite& j, const HPlanarSurfaceLite& i) { return j.is_near(i, 0.3, 0.2); },
        [](HPlanarSurfaceLite& i, const HPlanarSurfaceLite& j) { i.merge_with(j); },
        [](const HPlanarSurfaceLite& s) { return s.count > 5 && s.hull.area > 0.09; });
}

std::vector<VPlanarSurfaceLite> PlaneDetectorTof::merge_vertical_planes(const std::vector<VPlanarSurfaceLite>& in) const {
    thread_local TicToc timer("merge vertical planes with new planes ");
    if (in.empty()) return {};
    // The plane tolerance of 1.0 lets walls with quite different depth merge if their outlines
    // meet and their normals are within 45 degrees. The last test leaves count out, because a
    // fresh seed has count 0; a seed of area 0.3, enough for vertical_from_best, fails it on its
    // own.
    return planes_detail::merge_surfaces(
        timer, in,
        [](const VPlanarSurfaceLite& j, const VPlanarSurfaceLite& i) { return j.is_near(i, 0.2, 1.0, kTofPi / 4); },
        [](VPlanarSurfaceLite& i, const VPlanarSurfaceLite& j) { i.merge_with(j); },
        [](const VPlanarSurfaceLite& s) { return s.hull.area > 0.4; });
}

std::optional<VPlanarSurfaceLite> PlaneDetectorTof::detect_vertical_planes(const PlanePoints3d& points,
                                                                           const PlanePoints3d& normals) const {
    thread_local TicToc timer("detect vertical plane");
    timer.tic();
    const std::size_t n = std::min(points.size(), normals.size());
    const std::vector<std::size_t> p1 = permutation(n), p2 = permutation(n);
    LineScore best;
    std::size_t accepted = 0;
    for (std::size_t k = 0; k < n && accepted <= kMaxPairs; ++k) {
        // Every point can come up once as first point, and the second permutation gives it a
        // partner. The partner may be the point itself; pair_accepted then rejects the pair.
        const std::size_t ia = p1[k], ib = p2[p1[k]];
        const Eigen::Vector3d &a = points[ia], &b = points[ib];
        // The two measured normals must point the same way, while score_line accepts either
        // direction, since the sign of the line's normal depends only on the order of a and b.
        if (!pair_accepted(a, b) || !(angle(normals[ia], normals[ib]) <= kNormalTolerance)) continue;
        ++accepted;
        score_line(line_through(a, b), (a + b) / 2, points, &normals, best);
    }
    std::optional<VPlanarSurfaceLite> out = vertical_from_best(best, points, &normals);
    timer.toc_and_disp();
    return out;
}

std::optional<VPlanarSurfaceLite> PlaneDetectorTof::detect_vertical_planes(const PlanePoints3d& points) const {
    thread_local TicToc timer("detect vertical plane");
    timer.tic();
    PlanePoints3d shuffled = points;
    planes_detail::shuffle_points(shuffled);
    LineScore best;
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < points.size() && accepted <= kMaxPairs; ++i) {
        // The shuffled copy supplies the partners, while scoring runs over the list in its given
        // order.
        const Eigen::Vector3d &a = points[i], &b = shuffled[i];
        if (!pair_accepted(a, b)) continue;
        ++accepted;
        score_line(line_through(a, b), (a + b) / 2, points, nullptr, best);
    }
    std::optional<VPlanarSurfaceLite> out = vertical_from_best(best, points, nullptr);
    timer.toc_and_disp();
    return out;
}

std::vector<HPlanarSurfaceLite> PlaneDetectorTof::detect_ransac_h_planes(const PlanePoints3d& points,
                                                                         std::vector<int>& labels) const {
    labels.assign(points.size(), -1);
    std::vector<HPlanarSurfaceLite> out;
    // The loop ends because a plane is returned only with more than 100 inliers: each round labels
    // at least 101 points with q and takes them out of the next. Points on no plane keep −1.
    for (int q = 0;; ++q) {
        std::vector<std::size_t> index;
        PlanePoints3d remaining;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (labels[i] == -1) {
                // Flags refer to positions in remaining; index leads them back to positions in
                // points.
                index.push_back(i);
                remaining.push_back(points[i]);
            }
        std::vector<bool> flags;
        std::optional<HPlanarSurfaceLite> plane = compute_ransac_h_plane(remaining, flags);
        if (!plane) return out;
        for (std::size_t i = 0; i < remaining.size(); ++i)
            if (flags[i]) labels[index[i]] = q;
        out.push_back(std::move(*plane));
    }
}

std::optional<HPlanarSurfaceLite> PlaneDetectorTof::compute_ransac_h_plane(const PlanePoints3d& points,
                                                                           std::vector<bool>& inliers) const {
    thread_local TicToc timer("ransac iteration");
    timer.tic();
    inliers.assign(points.size(), false);
    constexpr std::size_t kCandidates = 50;
    const std::vector<HPlanarSurfaceLite> candidates = sample_h_planes(points, kCandidates);
    if (candidates.empty()) {
        std::cout << "WARN: cannot sample " << kCandidates << " points, have: " << candidates.size() << '\n';
        timer.toc_and_disp();
        return std::nullopt;
    }
    // A plane needs more than 100 inliers, so a list this short cannot yield one.
    if (points.size() <= 100) {
        timer.toc_and_disp();
        return std::nullopt;
    }
    std::size_t best_count = 0;
    double best_mean = 0.0, best_h = 0.0;
    for (const HPlanarSurfaceLite& c : candidates) {
        // Only the height of a candidate is used; its hull plays no part in the scoring.
        const double h = c.mean.y();
        std::size_t count = 0;
        double sum = 0.0;
        for (const Eigen::Vector3d& p : points) {
            const double d = std::abs(h - p.y());
            if (d < 0.1) {
                ++count;
                sum += d;
            }
        }
        if (count == 0) continue;
        const double mean = sum / double(count);
        // best_count starts at 0, so the first candidate with support wins on count and the
        // initial best_mean is never compared.
        if (count > best_count || (count == best_count && mean < best_mean)) {
            best_count = count;
            best_mean = mean;
            best_h = h;
        }
    }
    if (best_count <= 100) {
        timer.toc_and_disp();
        return std::nullopt;
    }
    PlanePoints3d on;
    // Repeats the test of the scoring loop, so exactly best_count points are taken. Height alone
    // decides: two separate table tops of equal height become one plane with one hull over both.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (std::abs(best_h - points[i].y()) < 0.1) {
            inliers[i] = true;
            on.push_back(points[i]);
        }
    timer.toc_and_disp();
    // The height of the result is the mean of all inliers, not that of the three-point candidate.
    return HPlanarSurfaceLite(on);
}

// Order is preserved, so points and normals turned separately still match by index. There is no
// translation, which is why normals can go through it as well.
PlanePoints3d PlaneDetectorTof::apply_rotation(const PlanePoints3d& points) const {
    PlanePoints3d out;
    out.reserve(points.size());
    for (const Eigen::Vector3d& p : points) out.push_back(rotation * p);
    return out;
}

void PlaneDetectorTof::apply_rotation(const Eigen::Matrix3d& M) {
    for (HPlanarSurfaceLite& h : horizontal_planes) {
        PlanePoints3d corners;
        // Undoes the (−x, z) hull coordinates: q = (−2, 3) at height 0.7 becomes (2, 0.7, 3)
        // before M is applied.
        for (const Eigen::Vector2d& q : h.hull.border) corners.push_back(M * Eigen::Vector3d(-q.x(), h.mean.y(), q.y()));
        // The reset flattens the turned corners to their mean height and makes count the number of
        // corners, so a plane that stood for 4000 points may weigh only 6 in later means.
        h.reset(corners);
    }
    for (VPlanarSurfaceLite& v : vertical_planes) plane_rotation(M, v);
    // planes is turned along with the kept lists so that they agree until the next publish;
    // rotation and world_planes are not touched here.
    for (PlanarSurface& s : planes) plane_rotation(M, s);
    for (Eigen::Vector3d& p : horizontal_outliers) p = M * p;
    for (Eigen::Vector3d& p : vertical_outliers) p = M * p;
}

void PlaneDetectorTof::update_planes_no_rot() {
    world_planes = planes;
    // The identity turns nothing; rebuilding every surface from its border would only add rounding.
    if (rotation.isIdentity(0.0)) return;
    // The transpose of a rotation matrix is its inverse, so this undoes the turn that
    // apply_rotation gave the points.
    const Eigen::Matrix3d back = rotation.transpose();
    for (PlanarSurface& s : world_planes) plane_rotation(back, s);
}

}  // namespace w
