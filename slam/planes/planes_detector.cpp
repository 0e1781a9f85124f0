/*
 * Finds horizontal and vertical planes in sparse map points by two separate routes that both write
 * planes, so planes holds the result of whichever ran last. The horizontal route keeps state:
 * horizontal_planes grow with the batch, points on none of them seed triangles with the help of
 * SeedGrid, and old and new surfaces are merged together. The vertical route starts afresh on each
 * call: it peels one plane after another off a shuffled copy until ransac_plane_xz finds none with
 * enough support, then merges what it peeled.
 */
#include "slam/planes/planes_detector.h"

#include "slam/impl/profiling/stopwatch.h"
#include "slam/planes/merge_pattern.h"
#include "slam/planes/point_shuffle.h"

#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

namespace w {

namespace {

// Seed rule of detect_horizontal_planes between two points.
bool close_in_height(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    // Each axis is tested on its own, so the horizontal distance may reach the diagonal, about
    // 0.42 m. A NaN coordinate fails the test.
    return std::abs(a.y() - b.y()) <= 0.01 && std::abs(a.x() - b.x()) <= 0.3 && std::abs(a.z() - b.z()) <= 0.3;
}

bool far_enough(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const double dx = a.x() - b.x(), dz = a.z() - b.z();
    return dx * dx + dz * dz >= 0.0081;
}

// The points that can pair with a point under close_in_height lie in the 27 cells around its own
// in a grid of 0.3 × 0.01 × 0.3 cells (x, y, z), a little enlarged so that rounding in the division
// cannot move a qualifying point two cells away. Cells are keyed by the floored quotients as
// doubles: far from the origin neighbouring keys coincide, which only adds candidates. A point with
// a coordinate that is not finite pairs with nothing and is left out.
class SeedGrid {
public:
    // Filling in index order leaves each cell's list ascending, which the binary search in
    // later_neighbours depends on.
    explicit SeedGrid(const PlanePoints3d& points) {
        for (std::size_t i = 0; i < points.size(); ++i)
            if (points[i].allFinite()) cells_[key(points[i], 0, 0, 0)].push_back(i);
    }

    // The indices after `first` of the points in the cells around p, in increasing order.
    void later_neighbours(const Eigen::Vector3d& p, std::size_t first, std::vector<std::size_t>& out) const {
        out.clear();
        if (!p.allFinite()) return;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = cells_.find(key(p, dx, dy, dz));
                    if (it == cells_.end()) continue;
                    const std::vector<std::size_t>& cell = it->second;
                    out.insert(out.end(), std::upper_bound(cell.begin(), cell.end(), first), cell.end());
                }
        // Indices gathered from different cells are not in order yet. Duplicates arise when
        // several of the 27 keys coincide and name the same cell twice.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    using Key = std::array<double, 3>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<double>()(k[0]);
            h = h * 1000003u ^ std::hash<double>()(k[1]);
            return h * 1000003u ^ std::hash<double>()(k[2]);
        }
    };
    // The factor 1.001 is the enlargement. With cells of 0.3003, x = 0.29 falls in cell 0 and x =
    // 0.59, a full 0.3 further, in the neighbouring cell 1.
    static constexpr double kCellXZ = 0.3 * 1.001, kCellY = 0.01 * 1.001;
    static Key key(const Eigen::Vector3d& p, int dx, int dy, int dz) {
        return {std::floor(p.x() / kCellXZ) + dx, std::floor(p.y() / kCellY) + dy, std::floor(p.z() / kCellXZ) + dz};
    }

    std::unordered_map<Key, std::vector<std::size_t>, KeyHash> cells_;
};

}  // namespace

// Growing comes before seeding, so a point on a known surface extends it instead of starting a new
// one. In the merge the kept surfaces stand ahead of the fresh ones.
void PlanesDetector::update_horizontal_planes(const PlanePoints3d& batch) {
    if (batch.empty()) return;
    thread_local TicToc inliers_timer("find inliers of horizontal planes ");
    thread_local TicToc update_timer("update horizontal planes with new inliers ");

    inliers_timer.tic();
    // Points are collected per surface and added afterwards, so the whole batch is tested against
    // the surfaces as they stood before it, whatever the order of the points.
    std::vector<PlanePoints3d> taken(horizontal_planes.size());
    PlanePoints3d left;
    for (const Eigen::Vector3d& p : batch) {
        bool placed = false;
        for (std::size_t s = 0; s < horizontal_planes.size() && !placed; ++s) {
            if (!horizontal_planes[s].is_near(p, 0.2, 0.01)) continue;
            taken[s].push_back(p);
            placed = true;
        }
        if (!placed) left.push_back(p);
    }
    inliers_timer.toc_and_disp();

    update_timer.tic();
    for (std::size_t s = 0; s < horizontal_planes.size(); ++s)
        if (!taken[s].empty()) horizontal_planes[s].add_points(taken[s]);
    update_timer.toc_and_disp();

    std::vector<HPlanarSurface> all = horizontal_planes;
    // The largest 64-bit value switches the max_count stop off, since no list grows beyond it.
    std::vector<HPlanarSurface> fresh = detect_horizontal_planes(left, std::numeric_limits<std::uint64_t>::max());
    all.insert(all.end(), fresh.begin(), fresh.end());
    horizontal_planes = merge_horizontal_planes(all);

    planes.clear();
    planes.reserve(horizontal_planes.size());
    for (const HPlanarSurface& h : horizontal_planes) planes.emplace_back(h);
}

// a has the lowest index of its triangle, then b, then c. The flag of a is read only in the outer
// loop and that of b only before the innermost one, so one pair can give several surfaces with
// different third points.
std::vector<HPlanarSurface> PlanesDetector::detect_horizontal_planes(const PlanePoints3d& points,
                                                                     std::uint64_t max_count) const {
    thread_local TicToc timer("detect horizontal plane");
    timer.tic();
    std::vector<HPlanarSurface> out;
    std::vector<bool> used(points.size(), false);
    const std::size_t n = points.size();
    // Every later point in index order, less those the grid shows cannot pair with a: the same
    // candidates, in the same order, as a scan of all later points (which made the search cubic in
    // the batch's size even where almost no pair qualifies).
    const SeedGrid grid(points);
    std::vector<std::size_t> near;
    for (std::size_t ia = 0; ia < n; ++ia) {
        if (used[ia]) continue;
        const Eigen::Vector3d& a = points[ia];
        grid.later_neighbours(a, ia, near);
        for (std::size_t jb = 0; jb < near.size(); ++jb) {
            const std::size_t ib = near[jb];
            if (used[ib]) continue;
            const Eigen::Vector3d& b = points[ib];
            if (!close_in_height(a, b) || !far_enough(a, b)) continue;
            // A third point lies near a as well: it is among a's candidates after b.
            for (std::size_t jc = jb + 1; jc < near.size(); ++jc) {
                const std::size_t ic = near[jc];
                if (used[ic]) continue;
                const Eigen::Vector3d& c = points[ic];
                if (!close_in_height(a, c) || !close_in_height(b, c) || !far_enough(a, c) || !far_enough(b, c)) continue;
                used[ia] = used[ib] = used[ic] = true;
                out.emplace_back(PlanePoints3d{a, b, c});
                // Leaves only the search for c; a goes on to its next partner, so max_count is no
                // hard cap. With max_count = 0 each pair gives at most one triangle.
                if (out.size() > max_count) break;
            }
            // b may have been used by a triangle: later pairs of a skip it by its flag.
        }
    }
    timer.toc_and_disp();
    return out;
}

std::vector<HPlanarSurface> PlanesDetector::merge_horizontal_planes(const std::vector<HPlanarSurface>& surfaces) const {
    thread_local TicToc timer("merging horizontal planes");
    return planes_detail::merge_surfaces(
        timer, surfaces, [](const HPlanarSurface& j, const HPlanarSurface& i) { return j.is_near(i, 0.2, 0.07); },
        [](HPlanarSurface& i, const HPlanarSurface& j) { i.merge_with(j); },
        [](const HPlanarSurface& s) { return s.points.size() > 10; });
}

// Each pass either yields a surface without points, which ends the loop, or flags at least one
// inlier that is then removed, so work keeps shrinking.
std::vector<PlanarSurface> PlanesDetector::detect_vertical_planes(const PlanePoints3d& points) {
    thread_local TicToc timer("detect vertical planes");
    timer.tic();
    PlanePoints3d work = points;
    planes_detail::shuffle_points(work);
    std::vector<PlanarSurface> found;
    for (;;) {
        std::vector<bool> flags;
        PlanarSurface s = ransac_plane_xz(work, flags);
        if (s.points.empty()) break;
        PlanePoints3d rest;
        rest.reserve(work.size());
        for (std::size_t k = 0; k < work.size(); ++k)
            if (!flags[k]) rest.push_back(work[k]);
        work.swap(rest);
        found.push_back(std::move(s));
    }
    planes = merge_vertical_planes(found);
    timer.toc_and_disp();
    return found;
}

std::vector<PlanarSurface> PlanesDetector::merge_vertical_planes(const std::vector<PlanarSurface>& surfaces) const {
    thread_local TicToc timer("merging vertical planes");
    return planes_detail::merge_surfaces(
        timer, surfaces, [](const PlanarSurface& j, const PlanarSurface& i) { return vertical_is_near(j, i, 0.3, 0.1); },
        [](PlanarSurface& i, const PlanarSurface& j) { vertical_merge_with(i, j); },
        [](const PlanarSurface& s) { return s.points.size() > 10; });
}

// Tries every pair of points, not random samples, and refits the best line in two rounds: the
// direction from the points near the winner, then the offset from the mean of the points on the
// refitted line.
PlanarSurface PlanesDetector::ransac_plane_xz(const PlanePoints3d& points, std::vector<bool>& inliers) const {
    const std::size_t n = points.size();
    std::size_t best_count = 1;
    double best_residual = std::numeric_limits<double>::infinity();
    double best_nx = 0, best_nz = 0, best_offset = 0;
    Eigen::Vector3d best_mean = Eigen::Vector3d::Zero();
    for (std::size_t ir = 0; ir < n; ++ir) {
        const Eigen::Vector3d& r = points[ir];
        for (std::size_t iq = ir + 1; iq < n; ++iq) {
            const Eigen::Vector3d& q = points[iq];
            const double d = (q - r).norm();
            // The distance is taken in space, height included. Points closer than 0.1 m would fix
            // the direction poorly, and the negated form drops a NaN distance too.
            if (!(d >= 0.1 && d <= 0.5)) continue;
            const double A = std::hypot(q.z() - r.z(), r.x() - q.x());
            if (!(A > 0)) continue;  // a vertical pair fixes no line
            // (nx, nz) is the pair's horizontal direction turned by 90°, and offset puts both
            // points on the line. For r = (0, 0, 1) and q = (0.3, 0, 1), A is 0.3, the normal (0,
            // −1) and offset 1, that is z = 1.
            const double nx = (q.z() - r.z()) / A, nz = (r.x() - q.x()) / A;
            const double offset = (q.x() * r.z() - q.z() * r.x()) / A;
            const Eigen::Vector3d centre = 0.5 * (r + q);
            std::size_t count = 0;
            double residual = 0;
            Eigen::Vector3d sum = Eigen::Vector3d::Zero();
            for (const Eigen::Vector3d& p : points) {
                const double e = std::abs(nx * p.x() + nz * p.z() + offset);
                // 0.25 is 0.5 m squared: only points around the pair's midpoint count, so a
                // candidate is judged by a local patch and not by the whole line.
                if (!(e < 0.01) || !((p - centre).squaredNorm() < 0.25)) continue;
                ++count;
                residual += e;
                sum += p;
            }
            if (count == 0) continue;
            residual /= double(count);
            // More inliers win, equal counts are decided by the smaller mean distance, and a full
            // tie keeps the earlier pair.
            if (count > best_count || (count == best_count && residual < best_residual)) {
                best_count = count;
                best_residual = residual;
                best_nx = nx;
                best_nz = nz;
                best_offset = offset;
                best_mean = sum / double(count);
            }
        }
    }
    inliers.assign(n, false);
    // Eleven inliers are the minimum; with fewer the flags stay all false.
    if (best_count <= 10) return PlanarSurface();

    const Eigen::Vector3d M = best_mean;
    std::vector<Eigen::Vector2d> xz;
    for (const Eigen::Vector3d& p : points)
        if (std::abs(best_nx * p.x() + best_nz * p.z() + best_offset) < 0.01 && (p - M).squaredNorm() < 0.25)
            xz.emplace_back(p.x() - M.x(), p.z() - M.z());
    Eigen::Matrix<double, 2, Eigen::Dynamic> P(2, Eigen::Index(xz.size()));
    for (std::size_t k = 0; k < xz.size(); ++k) P.col(Eigen::Index(k)) = xz[k];
    const Eigen::JacobiSVD<Eigen::Matrix<double, 2, Eigen::Dynamic>, Eigen::ColPivHouseholderQRPreconditioner> svd(
        P, Eigen::ComputeFullU);
    // Singular values come in decreasing order, so the second column of U is the direction of
    // least spread, which is the line's normal. The full U has this column even for a single
    // point.
    Eigen::Vector2d gl = svd.matrixU().col(1);
    if (gl.norm() > 0) gl /= gl.norm();
    const double g = gl.x(), l = gl.y();
    const double offset = -(M.z() * l + M.x() * g);

    PlanePoints3d on;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (std::size_t k = 0; k < n; ++k) {
        const Eigen::Vector3d& p = points[k];
        if (!(std::abs(g * p.x() + l * p.z() + offset) < 0.01) || !((p - M).squaredNorm() < 0.25)) continue;
        inliers[k] = true;
        on.push_back(p);
        sum += p;
    }
    if (on.empty()) return PlanarSurface();
    const Eigen::Vector3d M2 = sum / double(on.size());
    Plan plan;
    // The normal keeps a zero y, so the plane is exactly vertical, and it passes through the mean
    // of the final inliers.
    plan.reset(Eigen::Vector4d(g, 0, l, -(M2.z() * l + M2.x() * g)), M2);
    return PlanarSurface(plan, on);
}

}  // namespace w
