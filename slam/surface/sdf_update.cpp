#include "slam/surface/sdf_update.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sr {
namespace {

// The depth points of square pixel tiles, stored tile by tile beside each tile's bounding box, so
// that the nearest-point search of a sample reads a tile's points together and skips the tiles
// that cannot hold a point nearer than the best one met.
struct TilePoints {
    static constexpr int kSide = 8;
    static constexpr int kPixels = kSide * kSide;
    int cols = 0;
    int rows = 0;
    // Per axis, per tile, and three more tiles (empty) so that four tiles from any one can be
    // read at once; an empty tile has lo > hi.
    std::vector<float> lo[3];
    std::vector<float> hi[3];
    // Per tile the x of its pixels row by row, then their y, then their z; NaN where there is no
    // point (a zero point or a pixel beyond the image), which no distance comparison takes.
    std::vector<float> xyz;

    explicit TilePoints(const TangentPlanes& planes) {
        const int w = std::max(planes.width, 0), h = std::max(planes.height, 0);
        if (planes.points.size() < std::size_t(w) * std::size_t(h)) return;
        cols = (w + kSide - 1) / kSide;
        rows = (h + kSide - 1) / kSide;
        const float inf = std::numeric_limits<float>::infinity();
        const std::size_t tiles = std::size_t(cols) * std::size_t(rows);
        for (int a = 0; a < 3; ++a) {
            lo[a].assign(tiles + 3, inf);
            hi[a].assign(tiles + 3, -inf);
        }
        xyz.assign(tiles * 3 * kPixels, std::numeric_limits<float>::quiet_NaN());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Eigen::Vector3f& P = planes.points[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                if (P.x() == 0.0f && P.y() == 0.0f && P.z() == 0.0f) continue;
                const std::size_t t = std::size_t(y / kSide) * std::size_t(cols) + std::size_t(x / kSide);
                float* tile = xyz.data() + t * 3 * kPixels + (y % kSide) * kSide + x % kSide;
                // A NaN component makes the box unbounded on that axis, never skipped.
                for (int a = 0; a < 3; ++a) {
                    tile[a * kPixels] = P[a];
                    lo[a][t] = std::isnan(P[a]) ? -inf : std::min(lo[a][t], P[a]);
                    hi[a][t] = std::isnan(P[a]) ? inf : std::max(hi[a][t], P[a]);
                }
            }
    }

    // A lower bound of the squared distance from q to the tile's points (infinity for an empty
    // tile): per axis the gap to the box, rounded no higher than the gap to any point inside.
    float lowerBound(std::size_t t, const Eigen::Vector3f& q) const {
        if (lo[0][t] > hi[0][t]) return std::numeric_limits<float>::infinity();
        float sum = 0.0f;
        for (int a = 0; a < 3; ++a) {
            const float gap = std::max({0.0f, lo[a][t] - q[a], q[a] - hi[a][t]});
            sum += gap * gap;
        }
        return sum;
    }
#if defined(__SSE2__)
    // lowerBound of tiles t to t + 3 (the same values: an empty box gives an infinite gap).
    __m128 lowerBounds(std::size_t t, const __m128 q[3]) const {
        __m128 sum = _mm_setzero_ps();
        for (int a = 0; a < 3; ++a) {
            const __m128 gap = _mm_max_ps(_mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(_mm_loadu_ps(&lo[a][t]), q[a])),
                                          _mm_sub_ps(q[a], _mm_loadu_ps(&hi[a][t])));
            sum = _mm_add_ps(sum, _mm_mul_ps(gap, gap));
        }
        return sum;
    }
#endif
};

struct View {
    const SafeKeyframe* snapshot = nullptr;
    const Keyframe* keyframe = nullptr;
    const w::PoseT* pose = nullptr;
    Eigen::Matrix3f rotation;
    TilePoints tiles;
};

// Scans the pixels of tile (tx, ty) inside the window for a point nearer than best, or as near and
// earlier in row-major order. The squared distance is dx² + (dy² + dz²) in float, the order in
// which Eigen sums (P − q).squaredNorm().
void scanTile(const TilePoints& tiles, int tx, int ty, const Eigen::Vector3f& q, int x0, int y0, int x1, int y1,
              float& best, Eigen::Vector2i& bestPixel) {
    constexpr int k = TilePoints::kSide;
    const float* tile =
        tiles.xyz.data() + (std::size_t(ty) * std::size_t(tiles.cols) + std::size_t(tx)) * 3 * TilePoints::kPixels;
    const int c0 = std::max(x0, tx * k) - tx * k, c1 = std::min(x1, tx * k + k - 1) - tx * k;
    const int r0 = std::max(y0, ty * k) - ty * k, r1 = std::min(y1, ty * k + k - 1) - ty * k;
    const auto take = [&](float d2, int x, int y) {
        if (d2 < best || (d2 == best && (y < bestPixel.y() || (y == bestPixel.y() && x < bestPixel.x())))) {
            best = d2;
            bestPixel = Eigen::Vector2i(x, y);
        }
    };
#if defined(__SSE2__)
    const __m128 qx = _mm_set1_ps(q.x()), qy = _mm_set1_ps(q.y()), qz = _mm_set1_ps(q.z());
    // Lanes of the window's columns, for the tile's left and right four pixels.
    __m128 columns[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i lane = _mm_setr_epi32(4 * half, 4 * half + 1, 4 * half + 2, 4 * half + 3);
        columns[half] = _mm_castsi128_ps(_mm_andnot_si128(
            _mm_or_si128(_mm_cmplt_epi32(lane, _mm_set1_epi32(c0)), _mm_cmpgt_epi32(lane, _mm_set1_epi32(c1))),
            _mm_set1_epi32(-1)));
    }
    alignas(16) float d[4];
    for (int r = r0; r <= r1; ++r)
        for (int half = 0; half < 2; ++half) {
            const float* p = tile + r * k + 4 * half;
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(p), qx);
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(p + TilePoints::kPixels), qy);
            const __m128 dz = _mm_sub_ps(_mm_loadu_ps(p + 2 * TilePoints::kPixels), qz);
            const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_add_ps(_mm_mul_ps(dy, dy), _mm_mul_ps(dz, dz)));
            const int near = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(d2, _mm_set1_ps(best)), columns[half]));
            if (near == 0) continue;
            _mm_store_ps(d, d2);
            for (int m = near; m != 0; m &= m - 1) {
                const int lane = std::countr_zero(unsigned(m));
                take(d[lane], tx * k + 4 * half + lane, ty * k + r);
            }
        }
#else
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const float* p = tile + r * k + c;
            const float dx = p[0] - q.x(), dy = p[TilePoints::kPixels] - q.y(), dz = p[2 * TilePoints::kPixels] - q.z();
            const float d2 = dx * dx + (dy * dy + dz * dz);
            if (d2 <= best) take(d2, tx * k + c, ty * k + r);
        }
#endif
}

// The pixel of the depth point nearest to q in the window [x0, x1] × [y0, y1] and its squared
// distance, the first in row-major order among equal distances; only points within limit (with a
// margin for rounding) are looked for, so (-1, -1) and infinity when none is that near. The tile
// of (cx, cy) is scanned first, then every other tile whose box may hold a point as near as the
// best one met: the answer is that of a scan of the whole window.
Eigen::Vector2i nearestPoint(const TilePoints& tiles, const Eigen::Vector3f& q, int x0, int y0, int x1, int y1, int cx,
                             int cy, double limit, float& best) {
    // Lower bounds and distances are sums of three rounded squares, each within a few units in
    // the last place of the exact value: a relative margin of 1e-5 keeps every tile that may
    // hold the answer or a tie of it.
    constexpr float kKeep = 1.0f - 1.0e-5f;
    best = std::numeric_limits<float>::infinity();
    Eigen::Vector2i bestPixel(-1, -1);
    if (x1 < x0 || y1 < y0 || tiles.cols == 0) return bestPixel;
    const float reach = float(limit * limit) * (1.0f + 1.0e-5f);
    const int k = TilePoints::kSide;
    const auto scan = [&](int tx, int ty) {
        const float bound = tiles.lowerBound(std::size_t(ty) * std::size_t(tiles.cols) + std::size_t(tx), q);
        if (bound * kKeep > reach || bound * kKeep > best) return;
        scanTile(tiles, tx, ty, q, x0, y0, x1, y1, best, bestPixel);
    };
    const int ctx = std::clamp(cx, x0, x1) / k, cty = std::clamp(cy, y0, y1) / k;
    scan(ctx, cty);
#if defined(__SSE2__)
    // The bounds of four tiles of a row at a time.
    const __m128 qv[3] = {_mm_set1_ps(q.x()), _mm_set1_ps(q.y()), _mm_set1_ps(q.z())};
    alignas(16) float bounds[4];
    for (int ty = y0 / k; ty <= y1 / k; ++ty)
        for (int tx = x0 / k; tx <= x1 / k; tx += 4) {
            const std::size_t t = std::size_t(ty) * std::size_t(tiles.cols) + std::size_t(tx);
            _mm_store_ps(bounds, tiles.lowerBounds(t, qv));
            for (int lane = 0; lane < 4 && tx + lane <= x1 / k; ++lane) {
                if (tx + lane == ctx && ty == cty) continue;
                const float bound = bounds[lane];
                if (bound * kKeep > reach || bound * kKeep > best) continue;
                scanTile(tiles, tx + lane, ty, q, x0, y0, x1, y1, best, bestPixel);
            }
        }
#else
    for (int ty = y0 / k; ty <= y1 / k; ++ty)
        for (int tx = x0 / k; tx <= x1 / k; ++tx)
            if (tx != ctx || ty != cty) scan(tx, ty);
#endif
    return bestPixel;
}

// One keyframe's observation of the sample at p (world, double); false when it has none.
bool observe(const View& view, const fq::CameraModel_<double>& model, const Eigen::Vector3d& p, double g,
             float& sdf, Eigen::Vector3f& normal, float& radius, float& weight) {
    const TangentPlanes& planes = view.keyframe->planes;
    const Eigen::Vector3d q = w::to_coordinate_system_of(*view.pose, p);
    Eigen::Vector2d pix;
    if (!model.project(q.data(), pix.data()) || !planes.isInside(pix)) return false;

    const double W = model.width();
    const double H = model.height();
    const double sigma = 0.5 * W > pix.x() ? 1.0 : -1.0;
    const Eigen::Vector2d pix2(pix.x() + sigma, pix.y());
    Eigen::Vector3d ray;
    if (!model.raytrace(pix2.data(), ray.data())) return false;
    const Eigen::Vector3f qf = q.cast<float>();
    const float r = qf.norm();
    Eigen::Vector3d d = double(r) * ray - q;
    if (d.squaredNorm() > 0.0) d /= d.norm();
    const Eigen::Vector3d qSide = q + g * d;
    Eigen::Vector2d pix3;
    if (!model.project(qSide.data(), pix3.data())) return false;
    const float rho = float(std::abs(pix3.x() - pix.x()));
    if (!(rho >= 0.0f)) return false;

    // The window stays inside both the model's image and the keyframe's.
    const int x0 = int(float(std::max(pix.x() - double(rho), 0.0)));
    const int y0 = int(float(std::max(pix.y() - double(rho), 0.0)));
    const int x1 = std::min(int(float(std::min(pix.x() + double(rho), W - 1.0))), planes.width - 1);
    const int y1 = std::min(int(float(std::min(pix.y() + double(rho), H - 1.0))), planes.height - 1);
    float best;
    const Eigen::Vector2i bestPixel =
        nearestPoint(view.tiles, qf, x0, y0, x1, y1, int(pix.x() + 0.5), int(pix.y() + 0.5), g, best);
    if (bestPixel.x() < 0 || double(best) > g * g) return false;
    if (!planes.isInside(bestPixel)) return false;
    if (planes.getTangentPlaneIdx(bestPixel) >= planes.planes.size()) return false;
    const TangentPlane& T = planes.getTangentPlane(bestPixel);
    if (T.point.x() == 0.0f && T.point.y() == 0.0f && T.point.z() == 0.0f) return false;

    const float len = T.point.norm();
    const Eigen::Vector3f u = len == 0.0f ? T.point : Eigen::Vector3f(T.point / len);
    const float c = -T.normal.dot(u);
    if (!(c >= kMinFacingCosine)) return false;
    const float s = (qf - T.point).dot(T.normal);
    if (!(double(std::abs(s)) <= g)) return false;

    sdf = s;
    weight = (1.0f / T.depthUncertainty) * c;
    normal = w::local_to_common_frame(view.rotation, T.normal);
    radius = T.radius;
    return true;
}

}  // namespace

int updateSamples(VoxelGrid& grid, const VoxelSet& samples, const std::map<std::int32_t, w::PoseT>& poses,
                  const MeshingData& item, const SurfaceReconstructionConfig& config) {
    if (!config.depthModel) return 0;
    const fq::CameraModel_<double>& model = *config.depthModel;
    const double g = std::sqrt(3.0) * config.voxelSize;

    std::vector<View> views;
    views.reserve(poses.size());
    std::size_t missing = 0;
    for (const auto& [id, pose] : poses) {
        const auto s = item.safeKeyframes.find(id);
        if (s == item.safeKeyframes.end()) {
            ++missing;
            continue;
        }
        const Keyframe* kf = nullptr;
        if (s->second.id < 0) {
            kf = item.currentFrame.get();
        } else {
            const auto k = item.keyframes.find(s->second.id);
            if (k != item.keyframes.end()) kf = k->second.get();
        }
        if (!kf) {
            ++missing;
            continue;
        }
        views.push_back(View{&s->second, kf, &pose, s->second.depthPose.R.cast<float>(), TilePoints(kf->planes)});
    }
    if (missing > 0)
        FQ_LOG(fq::log::WARNING) << "Surface: " << missing
                                 << " keyframes of the meshing step have no snapshot or no depth, skipped";

    // Samples in the order of their numbers: neighbours in the grid, whose projections and nearest
    // points are neighbours in the images too. Each sample's result does not depend on the order.
    std::vector<std::pair<std::uint64_t, VoxelKey>> ordered(samples.begin(), samples.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    int count = 0;
    for (const auto& [number, key] : ordered) {
        VoxelData& E = grid.getVoxel(number);
        const Eigen::Vector3d p = samplePosition(grid, key).cast<double>();
        bool updated = false;
        for (const View& view : views) {
            float s;
            float w;
            float radius;
            Eigen::Vector3f n;
            if (!observe(view, model, p, g, s, n, radius, w)) continue;
            if (std::isnan(E.sdf)) {
                E.normal = n;
                E.sdf = s;
                E.radius = radius;
                E.weight = w;
            } else {
                const float W = E.weight;
                E.sdf = (w * s + W * E.sdf) / (W + w);
                E.normal = (w * n + W * E.normal) / (w + W);
                if (E.normal.squaredNorm() > 0.0f) E.normal /= E.normal.norm();
                E.weight = W + w;
                if (config.mobileObjects && E.weight > kMobileWeightCap) E.weight = kMobileWeightCap;
            }
            updated = true;
        }
        if (updated) ++count;
    }
    return count;
}

}  // namespace sr
