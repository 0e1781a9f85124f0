#include "slam/surface/delaunay.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace sr {

namespace {

// The test of one face, the record of the grid's lists, so that walking a list reads the lists
// alone: its corner a, its circumcentre (wx, wy) from a and its squared radius r2, by the closed
// formula evaluated on the corners moved so that a is the origin (single precision holds where pixel
// coordinates are large and the triangle small), and the face's index.
struct DelaunayCircle {
    float ax, ay, wx, wy, r2;
    std::int32_t face;
};

// The working faces in the order they were made: a removal only clears `alive`, so walking the
// list in index order is walking the plain loop's face list, whose removals keep the order of the
// rest and whose new faces go to the end. One byte a face keeps the flags of a few thousand points'
// faces in the first-level cache while the lists are walked.
struct DelaunayFaces {
    std::vector<std::array<std::int32_t, 3>> corners;
    std::vector<float> r2;
    std::vector<std::uint8_t> alive;
};

// Where a face may be bad: a pyramid of grids over the input points' bounding box, each level's
// cells twice the side of the level below. A face goes into the cells of the finest level where its
// circumcircle's box (widened by a margin far above single-precision error) spans at most two cells
// on each axis, so a long sliver costs four entries, not a row of cells; a point walks one cell per
// level. A face whose squared radius is NaN is never bad and is not kept; one whose circumcentre is
// otherwise not finite (collinear corners) is kept in a list walked for every point, where the bad
// test decides it as it decides the rest.
class DelaunayGrid {
public:
    DelaunayGrid(float minX, float minY, float maxX, float maxY, std::size_t n)
        : minX_(minX), minY_(minY), maxX_(maxX), maxY_(maxY) {
        const double w = double(maxX) - double(minX), h = double(maxY) - double(minY);
        // About sixteen points to a finest cell: a finer grid tests fewer faces per point but costs
        // more in entries, levels and lists than it saves.
        const double target = std::max(1.0, double(n) / 16.0);
        double side = 0.0;
        if (w > 0 && h > 0)
            side = std::sqrt(w * h / target);
        else
            side = std::max(w, h) / target;
        if (side > 0) {
            cols_ = int(std::clamp(std::ceil(w / side), 1.0, 4096.0));
            rows_ = int(std::clamp(std::ceil(h / side), 1.0, 4096.0));
        }
        invX_ = w > 0 ? double(cols_) / w : 0.0;
        invY_ = h > 0 ? double(rows_) / h : 0.0;
        for (int level = 0;; ++level) {
            Level l;
            l.cols = ((cols_ - 1) >> level) + 1;
            l.rows = ((rows_ - 1) >> level) + 1;
            l.cells.resize(std::size_t(l.cols) * std::size_t(l.rows));
            levels_.push_back(std::move(l));
            if (levels_.back().cols == 1 && levels_.back().rows == 1) break;
        }
    }

    void add(const DelaunayCircle& circle) {
        const float r2 = circle.r2;
        if (std::isnan(r2)) return;  // never bad: r2 ≥ anything is false
        const double ux = double(circle.ax) + double(circle.wx), uy = double(circle.ay) + double(circle.wy);
        if (!(std::isfinite(ux) && std::isfinite(uy) && std::isfinite(r2))) {
            unbounded_.push_back(circle);
            return;
        }
        const double r = double(std::sqrt(r2)) * (1.0 + 1e-4) + 1e-6 * (std::abs(ux) + std::abs(uy));
        const double x0 = ux - r, x1 = ux + r, y0 = uy - r, y1 = uy + r;
        if (x1 < minX_ || x0 > maxX_ || y1 < minY_ || y0 > maxY_) return;  // holds no input point
        const int c0 = col(x0), c1 = col(x1), r0 = row(y0), r1 = row(y1);
        std::size_t level = 0;
        while (((c1 >> level) - (c0 >> level) > 1 || (r1 >> level) - (r0 >> level) > 1) && level + 1 < levels_.size())
            ++level;
        Level& l = levels_[level];
        for (int rr = r0 >> level; rr <= r1 >> level; ++rr)
            for (int cc = c0 >> level; cc <= c1 >> level; ++cc)
                l.cells[std::size_t(rr) * std::size_t(l.cols) + std::size_t(cc)].push_back(circle);
    }

    // Sets `bad` to every live face that is bad for the point (x, y), each once; drops dead entries
    // from the lists it walks. Without a branch per entry: whether an entry is live and whether its
    // face is bad are far from predictable.
    void collectBad(float x, float y, const std::vector<std::uint8_t>& alive, std::vector<std::int32_t>& bad) {
        const std::uint8_t* live = alive.data();
        std::size_t count = 0;
        auto walk = [x, y, live, &bad, &count](std::vector<DelaunayCircle>& list) {
            const std::size_t size = list.size();
            if (bad.size() < count + size) bad.resize(count + size);
            std::int32_t* out = bad.data();
            DelaunayCircle* entries = list.data();
            std::size_t keep = 0;
            for (std::size_t i = 0; i < size; ++i) {
                const DelaunayCircle c = entries[i];
                const std::size_t isLive = live[std::size_t(c.face)];
                entries[keep] = c;
                keep += isLive;
                const float dx = (x - c.ax) - c.wx;
                const float dy = (y - c.ay) - c.wy;
                out[count] = c.face;
                count += isLive & std::size_t(c.r2 >= dx * dx + dy * dy);
            }
            list.erase(list.begin() + std::ptrdiff_t(keep), list.end());
        };
        walk(unbounded_);
        if (std::isfinite(x) && std::isfinite(y) && x >= minX_ && x <= maxX_ && y >= minY_ && y <= maxY_) {
            const int c = col(x), r = row(y);
            for (std::size_t level = 0; level < levels_.size(); ++level) {
                Level& l = levels_[level];
                walk(l.cells[std::size_t(r >> level) * std::size_t(l.cols) + std::size_t(c >> level)]);
            }
        }
        bad.resize(count);
    }

private:
    struct Level {
        int cols = 1, rows = 1;
        std::vector<std::vector<DelaunayCircle>> cells;
    };

    // floor((v − lo)·inv) clamped to [0, n − 1], without a call to floor: truncation is floor for a
    // positive value. Monotonic in v, so a point inside a box falls in a cell the box covers.
    static int cell(double v, double lo, double inv, int n) {
        const double s = (v - lo) * inv;
        if (!(s > 0.0)) return 0;
        if (s >= double(n - 1)) return n - 1;
        return int(s);
    }
    int col(double x) const { return cell(x, minX_, invX_, cols_); }
    int row(double y) const { return cell(y, minY_, invY_, rows_); }

    double minX_, minY_, maxX_, maxY_;
    int cols_ = 1, rows_ = 1;
    double invX_ = 0.0, invY_ = 0.0;
    std::vector<Level> levels_;
    std::vector<DelaunayCircle> unbounded_;
};

// Sets `shared` on every edge that another edge of the list repeats in either direction. A cavity
// of a few faces compares every pair of its edges without a branch; a larger one chains the edges
// per smaller end point, `stamp` and `head` (one per point) marking the chains of this call.
void markSharedEdges(std::vector<DelaunayEdge>& edges, std::int32_t call, std::vector<std::int32_t>& stamp,
                     std::vector<std::int32_t>& head, std::vector<std::int32_t>& next) {
    constexpr std::size_t kPairwise = 48;
    if (edges.size() <= kPairwise) {
        std::array<std::uint64_t, kPairwise> keys;
        const std::size_t k = edges.size();
        for (std::size_t e = 0; e < k; ++e) {
            const auto lo = std::uint32_t(std::min(edges[e].first, edges[e].second));
            const auto hi = std::uint32_t(std::max(edges[e].first, edges[e].second));
            keys[e] = std::uint64_t(lo) << 32 | hi;
        }
        for (std::size_t e = 1; e < k; ++e) {
            bool repeated = false;
            for (std::size_t f = 0; f < e; ++f) {
                const bool same = keys[f] == keys[e];
                edges[f].shared |= same;
                repeated |= same;
            }
            edges[e].shared |= repeated;
        }
        return;
    }
    next.resize(edges.size());
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const std::int32_t lo = std::min(edges[e].first, edges[e].second);
        const std::int32_t hi = std::max(edges[e].first, edges[e].second);
        if (stamp[std::size_t(lo)] != call) {
            stamp[std::size_t(lo)] = call;
            head[std::size_t(lo)] = -1;
        }
        for (std::int32_t f = head[std::size_t(lo)]; f >= 0; f = next[std::size_t(f)])
            if (std::max(edges[std::size_t(f)].first, edges[std::size_t(f)].second) == hi) {
                edges[std::size_t(f)].shared = true;
                edges[e].shared = true;
            }
        next[e] = head[std::size_t(lo)];
        head[std::size_t(lo)] = std::int32_t(e);
    }
}

// xs, ys: the n points, then the super-triangle's three corners; the box is the finite points'.
std::vector<DelaunayTriple> triangulate(const std::vector<float>& xs, const std::vector<float>& ys, std::size_t n,
                                        float minX, float minY, float maxX, float maxY) {
    std::vector<DelaunayTriple> out;
    DelaunayFaces work;
    work.corners.reserve(12 * n + 8);
    work.r2.reserve(12 * n + 8);
    work.alive.reserve(12 * n + 8);
    DelaunayGrid grid(minX, minY, maxX, maxY, n);
    auto addFace = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        const float x1 = xs[std::size_t(a)], y1 = ys[std::size_t(a)];
        const float bx = xs[std::size_t(b)] - x1, by = ys[std::size_t(b)] - y1;
        const float cx = xs[std::size_t(c)] - x1, cy = ys[std::size_t(c)] - y1;
        const float s2 = bx * bx + by * by, s3 = cx * cx + cy * cy;
        const float d = bx * cy - cx * by;
        const float wx = (s2 * cy - s3 * by) * 0.5f / d;
        const float wy = (s3 * bx - s2 * cx) * 0.5f / d;
        const float r2 = wx * wx + wy * wy;
        const auto id = std::int32_t(work.corners.size());
        work.corners.push_back({a, b, c});
        work.r2.push_back(r2);
        work.alive.push_back(1);
        grid.add(DelaunayCircle{x1, y1, wx, wy, r2, id});
    };
    const auto s = std::int32_t(n);
    addFace(s, s + 1, s + 2);

    std::vector<std::int32_t> bad;
    std::vector<DelaunayEdge> edges;
    std::vector<std::int32_t> stamp(n + 3, -1), head(n + 3, -1), next;
    for (std::int32_t i = 0; i < s; ++i) {
        const float px = xs[std::size_t(i)], py = ys[std::size_t(i)];
        if (!std::isfinite(px) || !std::isfinite(py)) continue;
        grid.collectBad(px, py, work.alive, bad);
        std::sort(bad.begin(), bad.end());
        edges.clear();
        for (const std::int32_t f : bad) {
            const auto [a, b, c] = work.corners[std::size_t(f)];
            work.alive[std::size_t(f)] = 0;
            edges.push_back({a, b, false});
            edges.push_back({b, c, false});
            edges.push_back({c, a, false});
        }
        markSharedEdges(edges, i, stamp, head, next);
        for (const DelaunayEdge& e : edges)
            if (!e.shared) addFace(e.first, e.second, i);
    }

    for (std::size_t f = 0; f < work.corners.size(); ++f) {
        if (!work.alive[f]) continue;
        const auto [a, b, c] = work.corners[f];
        if (a >= s || b >= s || c >= s || a == b || b == c || a == c) continue;
        if (!std::isfinite(work.r2[f])) continue;  // collinear corners: no triangle
        out.push_back({a, b, c});
    }
    return out;
}

}  // namespace

template <typename P>
std::vector<DelaunayTriple> delaunay_triangulation(std::vector<P>& points) {
    std::vector<DelaunayTriple> out;
    const std::size_t n = points.size();
    if (n == 0) return out;
    if (n > std::size_t(std::numeric_limits<std::int32_t>::max()) - 3) {
        FQ_LOG(fq::log::WARNING) << "Surface: " << n << " points are too many to triangulate";
        return out;
    }

    bool any = false;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const P& p : points) {
        const float x = p[0], y = p[1];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (!any) {
            minX = maxX = x;
            minY = maxY = y;
            any = true;
            continue;
        }
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
    if (!any) return out;
    const float cx = (maxX + minX) * 0.5f, cy = (maxY + minY) * 0.5f;
    const float dmax = std::max(maxY - minY, maxX - minX);

    struct Restore {
        std::vector<P>& list;
        std::size_t size;
        ~Restore() { list.erase(list.begin() + std::ptrdiff_t(std::min(size, list.size())), list.end()); }
    } restore{points, n};
    auto corner = [](float x, float y) {
        P p;
        p[0] = x;
        p[1] = y;
        return p;
    };
    points.push_back(corner(cx - 20 * dmax, cy - dmax));
    points.push_back(corner(cx, cy + 20 * dmax));
    points.push_back(corner(cx + 20 * dmax, cy - dmax));

    std::vector<float> xs(n + 3), ys(n + 3);
    for (std::size_t i = 0; i < n + 3; ++i) {
        xs[i] = points[i][0];
        ys[i] = points[i][1];
    }

    return triangulate(xs, ys, n, minX, minY, maxX, maxY);
}

template std::vector<DelaunayTriple> delaunay_triangulation(std::vector<Eigen::Vector2f>& points);

}  // namespace sr
