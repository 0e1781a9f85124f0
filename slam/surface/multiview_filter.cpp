// The stages of the multiview tangent planes between the exploration and the full-resolution
// output: filter and refinement passes, the optional pattern search, and the three hole fillers.
#include "slam/surface/multiview.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace sr::mv {
namespace {

// Result of fitPlane. The vectors count only when usable is true; every early return leaves them
// zero. The sign of the normal is arbitrary, since an eigenvector may point either way, so the
// callers pass it through faceCamera before they store it.
struct Fit {
    Eigen::Vector3f centroid = Eigen::Vector3f::Zero();
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    bool usable = false;
};

// Weighted centroid and the eigenvector of the smallest covariance eigenvalue.
Fit fitPlane(const std::vector<Eigen::Vector3f>& points, const std::vector<float>* weights) {
    Fit fit;
    if (points.empty()) return fit;
    double sw = 0;
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double w = weights ? double((*weights)[i]) : 1.0;
        c += w * points[i].cast<double>();
        sw += w;
    }
    // The negated test also catches a NaN sum of weights, which sw <= 0 would let through.
    if (!(sw > 0)) return fit;
    c /= sw;
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double w = weights ? double((*weights)[i]) : 1.0;
        const Eigen::Vector3d e = points[i].cast<double>() - c;
        cov += w * e * e.transpose();
    }
    // An infinite weight ends here: the division above becomes inf / inf, the covariance turns
    // NaN, and the caller gets an unusable fit instead of a NaN plane.
    if (!cov.allFinite()) return fit;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
    // Eigen sorts the eigenvalues in increasing order, so column 0 is the direction in which the
    // points spread least. The fit does not report fewer than three points; having enough of them
    // is up to the caller.
    const Eigen::Vector3d n = solver.eigenvectors().col(0);
    fit.centroid = c.cast<float>();
    fit.normal = n.cast<float>();
    fit.usable = n.allFinite() && n.norm() > 0.001;
    return fit;
}

// The plane through three points (centroid, unit cross-product normal) with the smallest sum of
// |n·(p − c)| over all points; false when every triple is degenerate.
bool bestTriple(const std::vector<Eigen::Vector3f>& pts, Eigen::Vector3f& centroid, Eigen::Vector3f& normal) {
    float bestResidual = kLargest;
    bool found = false;
    // Each triple is measured against up to all points, so the work grows with about the fourth
    // power of the count. Eight neighbours make only 56 triples, but fillPlanarHoles passes the
    // whole border of a hole.
    for (std::size_t i = 0; i < pts.size(); ++i)
        for (std::size_t j = i + 1; j < pts.size(); ++j)
            for (std::size_t l = j + 1; l < pts.size(); ++l) {
                const Eigen::Vector3f c = (pts[i] + pts[j] + pts[l]) / 3.0f;
                const Eigen::Vector3f n = (pts[j] - pts[i]).cross(pts[l] - pts[i]).normalized();
                if (!n.allFinite()) continue;
                // The terms are not negative, so a partial sum at the best already loses.
                float residual = 0;
                for (const auto& p : pts) {
                    residual += std::abs(n.dot(p - c));
                    if (!(residual < bestResidual)) break;
                }
                // Strictly smaller, so among equal triples the first in index order stays. A sum
                // cut short by the break above fails here too.
                if (residual < bestResidual) {
                    bestResidual = residual;
                    centroid = c;
                    normal = n;
                    found = true;
                }
            }
    return found;
}

// Puts the plane's point on the cell's ray; radius and uncertainty are left to the caller.
// optimiseDepthAndNormals reads the depth back as plane.point.norm(), which equals t only for a
// ray of unit length and a positive t.
void placePlane(TangentPlane& plane, const Eigen::Vector3f& r, float t, const Eigen::Vector3f& n) {
    plane.point = t * r;
    plane.normal = n;
}

}  // namespace

// Smooths each plane towards its neighbours. Planes are read from the old state and written to a
// copy, so no result depends on the order of the cells. The number of roughly coplanar neighbours
// picks the case: below five the average of their planes, exactly five no change, six to eight a
// weighted fit without the worst one.
void filterPass(MultiviewContext& cx, bool last) {
    const auto& s = cx.settings;
    const TangentPlanes& tp = cx.planes;
    std::vector<TangentPlane> out = tp.planes;
    std::vector<std::uint32_t> removed;
    for (std::uint32_t k = 0; k < tp.planes.size(); ++k) {
        const TangentPlane& p = tp.planes[k];
        if (!(p.radius > 0)) continue;
        const Eigen::Vector3f& r = cx.cellRays[k];
        const Eigen::Vector2f& interval = cx.depthInterval[k];
        const float lo = interval.x(), hi = interval.y();
        // The cell is only listed here and cleared after the loop, so later cells still see its
        // plane as a neighbour. With reject it also enters cx.rejected, the set from which the
        // hole fillers start.
        auto remove = [&](bool reject) {
            removed.push_back(k);
            if (reject) cx.rejected.insert(k);
        };
        // Earlier passes skip these limits, because a refinePass still follows them and rewrites
        // both the uncertainty and the view count.
        if (last && (p.depthUncertainty > s.maxDepthUncertainty || cx.cells[k].viewCount < cx.neededViews)) {
            remove(true);
            continue;
        }
        std::vector<std::uint32_t> coplanar;
        for (const std::uint32_t z : tp.neighbors8(k)) {
            const TangentPlane& q = tp.planes[z];
            // The distance is measured along the neighbour's normal, not this cell's. A neighbour
            // with a zero normal gives distance 0 and passes for any positive planeDistanceMax, so
            // the averaging below must skip it, while the fit uses only its point.
            if (q.radius > 0 && std::abs(q.normal.dot(p.point - q.point)) < s.planeDistanceMax) coplanar.push_back(z);
        }
        TangentPlane& o = out[k];
        if (coplanar.size() < 5) {
            Eigen::Vector3f sp = Eigen::Vector3f::Zero(), sn = Eigen::Vector3f::Zero();
            int m = 0;
            for (const std::uint32_t z : coplanar)
                if (!tp.planes[z].normal.isZero()) {
                    sp += tp.planes[z].point;
                    sn += tp.planes[z].normal;
                    ++m;
                }
            // Without a single neighbour normal there is nothing to average, and the division by m
            // would be by zero.
            if (m == 0) {
                remove(false);
                continue;
            }
            const Eigen::Vector3f c = sp / float(m);
            Eigen::Vector3f n = sn.normalized();
            if (!n.allFinite() || !faceCamera(c, n, s.maxNormalAngleDeg)) {
                remove(false);
                continue;
            }
            const float t = rayPlaneDepth(r, c, n);
            o.normal = n;
            o.depthUncertainty = hi - lo;
            // With the old point at 2.4·r, a new depth of 2.8 and an interval from 2 to 3, the
            // result is 2.6·r. A new depth of 3.5 lies outside the interval and is taken as it is.
            o.point = (lo <= t && t <= hi) ? Eigen::Vector3f(0.5f * (p.point + t * r)) : Eigen::Vector3f(t * r);
            continue;
        }
        // The branch below drops up to one neighbour, so starting at six it still fits at least
        // five points.
        if (coplanar.size() == 5) continue;

        std::vector<Eigen::Vector3f> pts;
        for (const std::uint32_t z : coplanar) pts.push_back(tp.planes[z].point);
        Eigen::Vector3f tc, tn;
        if (bestTriple(pts, tc, tn)) {
            // The value pts.size() stands for "no outlier": when all points lie on the plane, no
            // distance exceeds zero and nothing is erased.
            std::size_t far = pts.size();
            float farthest = 0;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const float dist = std::abs(tn.dot(pts[i] - tc));
                if (dist > farthest) {
                    farthest = dist;
                    far = i;
                }
            }
            if (far < pts.size()) {
                // Both lists lose the same index, because the weights are built from coplanar and
                // must match pts entry by entry.
                pts.erase(pts.begin() + std::ptrdiff_t(far));
                coplanar.erase(coplanar.begin() + std::ptrdiff_t(far));
            }
        }
        std::vector<float> weights;
        // Neighbours with narrow depth intervals count more: a width of 0.1 weighs 10, a width of
        // 0.5 weighs 2.
        for (const std::uint32_t z : coplanar) weights.push_back(1.0f / (cx.depthInterval[z].y() - cx.depthInterval[z].x()));
        const Fit fit = fitPlane(pts, &weights);
        if (!fit.usable) continue;
        Eigen::Vector3f n = fit.normal;
        // A fit that fails the angle test costs the cell its plane only in the last pass. Before
        // that, the old plane stays, as it does in any pass when the fit is unusable.
        if (!faceCamera(fit.centroid, n, s.maxNormalAngleDeg)) {
            if (last) remove(true);
            continue;
        }
        const float t = rayPlaneDepth(r, fit.centroid, n);
        o.normal = n;
        o.depthUncertainty = hi - lo;
        const bool inside = lo <= t && t <= hi;
        // The fitted depth gets more say when the interval is wide or does not contain it. From an
        // old depth of 2 and t = 3, a narrow interval gives 2.5 inside and 2.75 outside, a wide
        // one 2.75 inside and 3 outside.
        const Eigen::Vector3f blend = 0.75f * t * r + 0.25f * p.point;
        if (hi - lo <= s.maxDepthUncertainty)
            o.point = inside ? Eigen::Vector3f(0.5f * (p.point + t * r)) : blend;
        else
            o.point = inside ? blend : Eigen::Vector3f(t * r);
    }
    // The removals must follow the move: out still holds the removed planes and would bring them
    // back.
    cx.planes.planes = std::move(out);
    for (const std::uint32_t k : removed) cx.removePlane(k);
}

// Searches the depth again from the smoothed normal. The start depth is cells[k].depth, not the
// depth of the filtered point. Planes are updated in place, and the normal is not written here.
void refinePass(MultiviewContext& cx) {
    TangentPlanes& tp = cx.planes;
    Patch reference;
    for (std::uint32_t k = 0; k < tp.planes.size(); ++k) {
        TangentPlane& plane = tp.planes[k];
        if (!(plane.radius > 0) || !cx.centreInside(k)) continue;
        const Eigen::Vector2i c = tp.getRectCenterPixel(k);
        reference.extract(cx.grey, cx.gradient, c.x(), c.y());
        std::vector<PlaneWarp> warps = cx.warps(reference, k);
        const Eigen::Vector2f angles = warps.front().angles(plane.normal);
        const Eigen::Vector3f& r = cx.cellRays[k];
        const w::Ray ray = cx.reference.ray(r);
        const Refinement result = refineDepth(cx, k, ray, cx.cells[k].depth, angles.x(), angles.y(), warps, reference);
        plane.point = result.depth * r;
        plane.depthUncertainty = cx.depthInterval[k].y() - cx.depthInterval[k].x();
        // Three accepted views give a count of 4, which the last filterPass compares with
        // neededViews.
        cx.cells[k].viewCount = result.accepted.size() + 1;
    }
}

void filterAndRefine(MultiviewContext& cx) {
    // At least one refinement runs even for a setting of zero or less. Two passes give filter,
    // refine, filter, refine, filter, so a filter with last set closes the sequence and no
    // refinement follows the final removals.
    const int passes = std::max(1, cx.settings.filterPasses);
    for (int v = 0; v <= passes; ++v) {
        filterPass(cx, v == passes);
        if (v == passes) break;
        refinePass(cx);
    }
}

// For each plane, a pattern search over depth and two normal angles that compares only summed
// photometric costs. The plane keeps its old values until the search ends.
void optimiseDepthAndNormals(MultiviewContext& cx) {
    const auto& s = cx.settings;
    TangentPlanes& tp = cx.planes;
    constexpr float kDeg = float(M_PI) / 180.0f;
    // 80 degrees in radians, the limit for either angle.
    constexpr float kMaxAngle = 1.3962634f;
    Patch reference, slot;
    for (std::uint32_t k = 0; k < tp.planes.size(); ++k) {
        TangentPlane& plane = tp.planes[k];
        if (!(plane.radius > 0) || !cx.centreInside(k)) continue;
        const Eigen::Vector2i c = tp.getRectCenterPixel(k);
        reference.extract(cx.grey, cx.gradient, c.x(), c.y());
        std::vector<PlaneWarp> all = cx.warps(reference, k);
        float largest = 0;
        for (const auto& w : all) largest = std::max(largest, w.weight);
        // Views with less than half the largest weight are left out: weights 0.9, 0.5 and 0.4 give
        // a limit of 0.45 and keep the first two.
        std::vector<PlaneWarp> warps;
        for (const auto& w : all)
            if (w.weight >= 0.5f * largest) warps.push_back(w);
        if (warps.empty()) continue;
        // This one warp turns the normal into two angles and, after the search, the angles back
        // into a normal.
        const PlaneWarp& frame = warps.front();
        Eigen::Vector2f angle = frame.angles(plane.normal);
        float depth = plane.point.norm();
        const float lo = cx.depthInterval[k].x(), hi = cx.depthInterval[k].y();
        // A warp without a cost makes the strict sum kLargest, so that candidate cannot win.
        // Otherwise the warp is skipped, and a sum of 0 can mean that no warp gave a cost.
        auto sumCost = [&](float th, float ph, float dp, bool strict) {
            float sum = 0;
            for (const auto& w : warps) {
                float cost;
                if (w.weight > 0 && w.cost(th, ph, dp, slot, cost)) sum += cost;
                else if (strict) return kLargest;
            }
            return sum;
        };
        // Without a normal there is no start direction, so nine orientations at the current depth
        // compete, each angle being -30, 0 or 30 degrees.
        if (plane.normal.isZero()) {
            float bestCost = kLargest;
            for (const float ph : {-30.0f, 0.0f, 30.0f})
                for (const float th : {-30.0f, 0.0f, 30.0f}) {
                    const float cost = sumCost(th * kDeg, ph * kDeg, depth, true);
                    if (cost < bestCost) {
                        bestCost = cost;
                        angle = Eigen::Vector2f(th * kDeg, ph * kDeg);
                    }
                }
        }
        const float cost0 = sumCost(angle.x(), angle.y(), depth, false);
        std::cerr << "\033[36m" << "initial cost:" << cost0 << " depth:" << depth << " n2d:" << angle.x() / kDeg << " "
                  << angle.y() / kDeg << "\033[0m" << std::endl;
        float coef = 1, C = cost0;
        // Each round tries the 26 neighbours of the current depth and angles, and moves only to
        // the cheapest if it beats C.
        for (int i = 0; i < 20; ++i) {
            float best = kLargest, bd = depth;
            Eigen::Vector2f ba = angle;
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b)
                    for (int e = -1; e <= 1; ++e) {
                        if (a == 0 && b == 0 && e == 0) continue;
                        // Half the interval width acts as a fraction of the depth: at depth 2 with
                        // a width of 0.2 and coef 1, the candidates are 1.8, 2 and 2.2.
                        const float dp = (1.0f + float(a) * coef * 0.5f * (hi - lo)) * depth;
                        const float th = angle.x() + float(b) * coef * 10.0f * kDeg;
                        const float ph = angle.y() + float(e) * coef * 10.0f * kDeg;
                        if (!(dp >= s.minDepth && dp <= s.maxDepth) || std::abs(th) > kMaxAngle ||
                            std::abs(ph) > kMaxAngle)
                            continue;
                        const float cost = sumCost(th, ph, dp, false);
                        // A cost of 0 is refused, since it may only mean that every warp was
                        // skipped.
                        if (cost > 0 && cost < best) {
                            best = cost;
                            bd = dp;
                            ba = Eigen::Vector2f(th, ph);
                        }
                    }
            if (best < C) {
                const float improvement = (C - best) / C;
                depth = bd;
                angle = ba;
                std::cerr << "\033[32m" << i << " coef:" << coef << " cost:" << best << " dCost%:-"
                          << improvement * 100 << " depth:" << depth << " n2d:" << angle.x() / kDeg << " "
                          << angle.y() / kDeg << "\033[0m" << std::endl;
                C = best;
                // The better values are taken over before this test, so the last small gain is
                // kept. The first three rounds never stop here; from the fourth on, a gain from
                // 100 to 99.5 ends the search.
                if (i > 2 && improvement < 0.01f) break;
                coef = std::min(1.0f, 1.5f * coef);
            } else {
                std::cerr << "\033[31m" << i << " coef:" << coef << " cost:" << best << " dCost%:+"
                          << (best - C) / C * 100 << " depth:" << bd << " n2d:" << ba.x() / kDeg << " "
                          << ba.y() / kDeg << "\033[0m" << std::endl;
                // The centre stays and the grid shrinks: three misses from coef 1 leave 0.125, an
                // angle step of 1.25 degrees.
                coef *= 0.5f;
            }
        }
        std::cerr << "\033[36m" << "final cost:" << C << " dCost%:-" << (cost0 - C) / cost0 * 100 << " depth:" << depth
                  << " n2d:" << angle.x() / kDeg << " " << angle.y() / kDeg << "\033[0m" << std::endl;
        const Eigen::Vector3f n = frame.normal(angle.x(), angle.y());
        if (depth >= s.minDepth && depth <= s.maxDepth && n.norm() > 0.001f) {
            plane.point = depth * cx.cellRays[k];
            plane.normal = n.normalized();
        }
        // Reached with a zero normal when the plane had none and the result above was not
        // accepted. The cell then becomes a start for the hole fillers.
        if (plane.normal.isZero()) {
            cx.removePlane(k);
            cx.rejected.insert(k);
        }
    }
}

namespace {

// Fills cell k from the listed cells' planes; false when the fit is unusable or seen too obliquely.
bool fillFrom(MultiviewContext& cx, std::uint32_t k, const std::vector<std::uint32_t>& from, float uncertaintyScale) {
    std::vector<Eigen::Vector3f> pts;
    float largest = 0;
    for (const std::uint32_t z : from) {
        pts.push_back(cx.planes.planes[z].point);
        // The worst uncertainty among the sources is passed on, so a filled plane does not look
        // better known than they are when the scale is at least 1.
        largest = std::max(largest, cx.planes.planes[z].depthUncertainty);
    }
    const Fit fit = fitPlane(pts, nullptr);
    if (!fit.usable) return false;
    Eigen::Vector3f n = fit.normal;
    // All failures return before the first write, so the cell stays as it was and the caller can
    // keep it in cx.rejected.
    if (!faceCamera(fit.centroid, n, cx.settings.maxNormalAngleDeg)) return false;
    TangentPlane& plane = cx.planes.planes[k];
    placePlane(plane, cx.cellRays[k], rayPlaneDepth(cx.cellRays[k], fit.centroid, n), n);
    // Any positive radius marks the plane as present, so the cell can serve as a neighbour from
    // now on. The nonzero state keeps fillPlanarHoles from growing a region into it.
    plane.radius = 0.001f;
    plane.depthUncertainty = uncertaintyScale * largest;
    cx.cells[k].state = 2;
    return true;
}

}  // namespace

void fillSinglePlanes(MultiviewContext& cx) {
    // A copy, because the loop erases from cx.rejected.
    const std::set<std::uint32_t> cells = cx.rejected;
    for (const std::uint32_t k : cells) {
        const std::vector<std::uint32_t> n4 = cx.planes.neighbors4(k);
        if (n4.size() != 4) continue;
        bool all = true;
        // Two adjacent cells without planes block each other, so a single sweep is enough here.
        for (const std::uint32_t z : n4) all = all && cx.planes.planes[z].radius > 0;
        if (all && fillFrom(cx, k, n4, 1.0f)) cx.rejected.erase(k);
    }
}

void fillBorderPlanes(MultiviewContext& cx) {
    // Each filled cell can give its neighbours the fifth plane they lack, so holes close inwards
    // over several sweeps. A further sweep needs at least one erased cell, which bounds the loop.
    bool filled = true;
    while (filled) {
        filled = false;
        const std::set<std::uint32_t> cells = cx.rejected;
        for (const std::uint32_t k : cells) {
            const std::vector<std::uint32_t> n8 = cx.planes.neighbors8(k);
            if (n8.size() != 8) continue;
            std::vector<std::uint32_t> valid;
            for (const std::uint32_t z : n8)
                if (cx.planes.planes[z].radius > 0) valid.push_back(z);
            if (valid.size() < 5) continue;
            // The factor builds up with each layer: from 0.02 at the edge to 0.03 and then 0.045.
            if (fillFrom(cx, k, valid, 1.5f)) {
                cx.rejected.erase(k);
                filled = true;
            }
        }
    }
}

void fillPlanarHoles(MultiviewContext& cx) {
    const auto& s = cx.settings;
    TangentPlanes& tp = cx.planes;
    const float cellCount = float(tp.rectRows) * float(tp.rectCols);
    // Each round erases its start cell, so the loop ends even when no hole can be filled.
    while (!cx.rejected.empty()) {
        const std::uint32_t start = *cx.rejected.begin();
        cx.rejected.erase(cx.rejected.begin());
        std::set<std::uint32_t> region, frontier{start}, border;
        while (!frontier.empty()) {
            const std::uint32_t z = *frontier.begin();
            frontier.erase(frontier.begin());
            region.insert(z);
            for (const std::uint32_t b : tp.neighbors4(z)) {
                // Cells with state 0 join the region even if they were never rejected. Taking them
                // out of cx.rejected means each hole is tried once, whether or not it gets filled.
                if (cx.cells[b].state == 0) {
                    if (!region.count(b) && !frontier.count(b)) {
                        frontier.insert(b);
                        cx.rejected.erase(b);
                    }
                } else if (tp.planes[b].radius > 0) {
                    border.insert(b);
                }
            }
        }
        // On a grid of 40 by 50 cells, a region of 30 cells is 1.5 percent.
        if (100.0f / cellCount * float(region.size()) > s.maxHolePercent) continue;
        if (border.size() <= 2) continue;
        const std::vector<std::uint32_t> cells(border.begin(), border.end());
        std::vector<Eigen::Vector3f> pts;
        for (const std::uint32_t b : cells) pts.push_back(tp.planes[b].point);
        Eigen::Vector3f tc, tn;
        if (!bestTriple(pts, tc, tn)) continue;
        std::vector<Eigen::Vector3f> inliers;
        float largest = 0;
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (std::abs(tn.dot(pts[i] - tc)) <= s.maxDepthUncertainty) {
                inliers.push_back(pts[i]);
                largest = std::max(largest, tp.planes[cells[i]].depthUncertainty);
            }
        // More than half of the border must agree on one plane, with at least three cells: 6 of 10
        // pass, 5 of 10 do not.
        if (!(2 * inliers.size() > cells.size() && inliers.size() > 2)) continue;
        const Fit fit = fitPlane(inliers, nullptr);
        if (!fit.usable) continue;
        Eigen::Vector3f n = fit.normal;
        if (!faceCamera(fit.centroid, n, s.maxNormalAngleDeg)) continue;
        for (const std::uint32_t z : region) {
            const float t = rayPlaneDepth(cx.cellRays[z], fit.centroid, n);
            // Only the cell whose depth leaves the limits stays empty; the rest of the region is
            // still filled.
            if (!(t >= s.minDepth && t <= s.maxDepth)) continue;
            TangentPlane& plane = tp.planes[z];
            placePlane(plane, cx.cellRays[z], t, n);
            plane.radius = 0.001f;
            plane.depthUncertainty = 3.0f * largest;
        }
    }
}

}  // namespace sr::mv
