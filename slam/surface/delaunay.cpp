#include "slam/surface/delaunay.h"

#include "slam/impl/misc/logger.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <unordered_map>

namespace sr {

namespace {

// The working faces in the order they were made: a removal only clears `alive`, so walking the
// list in index order is walking the plain loop's face list, whose removals keep the order of the
// rest and whose new faces go to the end. A face's circumcentre is (wx, wy) from its corner a, r2
// its squared radius: the closed formula evaluated on the corners moved so that a is the origin,
// which keeps single precision where pixel coordinates are large and the triangle small.
struct DelaunayFaces {
    std::vector<DelaunayFace> faces;
    std::vector<float> wx, wy, r2;
    std::vector<std::uint8_t> alive;
};

// Where a face may be bad: the cells of the grid over the input points' bounding box that its
// circumcircle's box (widened by a margin far above single-precision error) overlaps. Faces whose
// box covers many cells are kept in one list tested for every point, and faces whose circumcentre
// is not finite (collinear corners) in another: the bad test decides them as it decides the rest.
class DelaunayGrid {
public:
    DelaunayGrid(float minX, float minY, float maxX, float maxY, std::size_t n)
        : minX_(minX), minY_(minY), maxX_(maxX), maxY_(maxY) {
        const double w = double(maxX) - double(minX), h = double(maxY) - double(minY);
        const double target = std::max(1.0, double(n) / 2.0);
        double side = 0.0;
        if (w > 0 && h > 0)
            side = std::sqrt(w * h / target);
        else
            side = std::max(w, h) / target;
        if (side > 0) {
            cols_ = int(std::clamp(std::ceil(w / side), 1.0, 2048.0));
            rows_ = int(std::clamp(std::ceil(h / side), 1.0, 2048.0));
        }
        invX_ = w > 0 ? double(cols_) / w : 0.0;
        invY_ = h > 0 ? double(rows_) / h : 0.0;
        cells_.resize(std::size_t(cols_) * std::size_t(rows_));
        largeCells_ = std::max<std::size_t>(16, cells_.size() / 8);
    }

    void add(std::int32_t face, double ux, double uy, float r2) {
        if (!(std::isfinite(ux) && std::isfinite(uy) && std::isfinite(r2))) {
            unbounded_.push_back(face);
            return;
        }
        const double r = std::sqrt(double(r2)) * (1.0 + 1e-4) + 1e-6 * (std::abs(ux) + std::abs(uy));
        const double x0 = ux - r, x1 = ux + r, y0 = uy - r, y1 = uy + r;
        if (x1 < minX_ || x0 > maxX_ || y1 < minY_ || y0 > maxY_) return;  // holds no input point
        const int c0 = col(x0), c1 = col(x1), r0 = row(y0), r1 = row(y1);
        if (std::size_t(c1 - c0 + 1) * std::size_t(r1 - r0 + 1) > largeCells_) {
            large_.push_back(face);
            return;
        }
        for (int rr = r0; rr <= r1; ++rr)
            for (int cc = c0; cc <= c1; ++cc) cells_[std::size_t(rr) * std::size_t(cols_) + std::size_t(cc)].push_back(face);
    }

    // Calls f(face) once for every live face that may be bad for the point (x, y); drops dead
    // entries from the lists it walks.
    template <typename F>
    void candidates(float x, float y, const std::vector<std::uint8_t>& alive, F&& f) {
        auto walk = [&](std::vector<std::int32_t>& list) {
            std::size_t keep = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::int32_t face = list[i];
                if (!alive[std::size_t(face)]) continue;
                list[keep++] = face;
                f(face);
            }
            list.resize(keep);
        };
        walk(unbounded_);
        walk(large_);
        if (std::isfinite(x) && std::isfinite(y) && x >= minX_ && x <= maxX_ && y >= minY_ && y <= maxY_)
            walk(cells_[std::size_t(row(y)) * std::size_t(cols_) + std::size_t(col(x))]);
    }

private:
    int col(double x) const { return int(std::clamp(std::floor((x - minX_) * invX_), 0.0, double(cols_ - 1))); }
    int row(double y) const { return int(std::clamp(std::floor((y - minY_) * invY_), 0.0, double(rows_ - 1))); }

    double minX_, minY_, maxX_, maxY_;
    int cols_ = 1, rows_ = 1;
    double invX_ = 0.0, invY_ = 0.0;
    std::size_t largeCells_ = 16;
    std::vector<std::vector<std::int32_t>> cells_;
    std::vector<std::int32_t> large_;
    std::vector<std::int32_t> unbounded_;
};

// Sets `shared` on every edge that another edge of the list repeats in either direction.
void markSharedEdges(std::vector<DelaunayEdge>& edges) {
    if (edges.size() <= 48) {
        for (std::size_t e = 0; e < edges.size(); ++e)
            for (std::size_t f = e + 1; f < edges.size(); ++f)
                if ((edges[e].first == edges[f].first && edges[e].second == edges[f].second) ||
                    (edges[e].first == edges[f].second && edges[e].second == edges[f].first)) {
                    edges[e].shared = true;
                    edges[f].shared = true;
                }
        return;
    }
    std::unordered_map<std::uint64_t, std::size_t> first;
    first.reserve(edges.size());
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const auto lo = std::uint32_t(std::min(edges[e].first, edges[e].second));
        const auto hi = std::uint32_t(std::max(edges[e].first, edges[e].second));
        const auto [it, fresh] = first.emplace((std::uint64_t(lo) << 32) | hi, e);
        if (!fresh) {
            edges[it->second].shared = true;
            edges[e].shared = true;
        }
    }
}

// xs, ys: the n points, then the super-triangle's three corners; the box is the finite points'.
std::vector<DelaunayTriple> triangulate(const std::vector<float>& xs, const std::vector<float>& ys, std::size_t n,
                                        float minX, float minY, float maxX, float maxY) {
    std::vector<DelaunayTriple> out;
    DelaunayFaces work;
    DelaunayGrid grid(minX, minY, maxX, maxY, n);
    auto addFace = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        const float x1 = xs[std::size_t(a)], y1 = ys[std::size_t(a)];
        const float bx = xs[std::size_t(b)] - x1, by = ys[std::size_t(b)] - y1;
        const float cx = xs[std::size_t(c)] - x1, cy = ys[std::size_t(c)] - y1;
        const float s2 = bx * bx + by * by, s3 = cx * cx + cy * cy;
        const float d = bx * cy - cx * by;
        const float wx = (s2 * cy - s3 * by) * 0.5f / d;
        const float wy = (s3 * bx - s2 * cx) * 0.5f / d;
        const auto id = std::int32_t(work.faces.size());
        work.faces.emplace_back(a, b, c);
        work.wx.push_back(wx);
        work.wy.push_back(wy);
        work.r2.push_back(wx * wx + wy * wy);
        work.alive.push_back(1);
        grid.add(id, double(x1) + double(wx), double(y1) + double(wy), work.r2.back());
    };
    const auto s = std::int32_t(n);
    addFace(s, s + 1, s + 2);

    std::vector<std::int32_t> bad;
    std::vector<DelaunayEdge> edges;
    for (std::int32_t i = 0; i < s; ++i) {
        const float px = xs[std::size_t(i)], py = ys[std::size_t(i)];
        if (!std::isfinite(px) || !std::isfinite(py)) continue;
        bad.clear();
        grid.candidates(px, py, work.alive, [&](std::int32_t f) {
            const DelaunayFace& face = work.faces[std::size_t(f)];
            const float dx = (px - xs[std::size_t(face.a)]) - work.wx[std::size_t(f)];
            const float dy = (py - ys[std::size_t(face.a)]) - work.wy[std::size_t(f)];
            if (work.r2[std::size_t(f)] >= dx * dx + dy * dy) bad.push_back(f);
        });
        std::sort(bad.begin(), bad.end());
        edges.clear();
        for (const std::int32_t f : bad) {
            DelaunayFace& face = work.faces[std::size_t(f)];
            face.bad = true;
            work.alive[std::size_t(f)] = 0;
            edges.push_back(face.ab);
            edges.push_back(face.bc);
            edges.push_back(face.ca);
        }
        markSharedEdges(edges);
        for (const DelaunayEdge& e : edges)
            if (!e.shared) addFace(e.first, e.second, i);
    }

    for (std::size_t f = 0; f < work.faces.size(); ++f) {
        if (!work.alive[f]) continue;
        const DelaunayFace& face = work.faces[f];
        if (face.a >= s || face.b >= s || face.c >= s) continue;
        if (face.a == face.b || face.b == face.c || face.a == face.c) continue;
        out.push_back({face.a, face.b, face.c});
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
