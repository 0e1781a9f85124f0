#include "slam/surface/sdf_update.h"

#include "slam/impl/log/logger.h"
#include "slam/surface/sse_points.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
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
    // Every entry is written as the tiles are built.
    std::unique_ptr<float[]> xyz;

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
        xyz = std::make_unique_for_overwrite<float[]>(tiles * 3 * kPixels);
        for (int ty = 0; ty < rows; ++ty)
            for (int tx = 0; tx < cols; ++tx) {
                const std::size_t t = std::size_t(ty) * std::size_t(cols) + std::size_t(tx);
                const Eigen::Vector3f* first =
                    planes.points.data() + std::size_t(ty) * kSide * std::size_t(w) + std::size_t(tx) * kSide;
                float box[6];
#if defined(__SSE2__)
                if (tx * kSide + kSide <= w && ty * kSide + kSide <= h)
                    fullTile(first, std::size_t(w), xyz.get() + t * 3 * kPixels, box);
                else
#endif
                    edgeTile(first, std::size_t(w), std::min(kSide, w - tx * kSide), std::min(kSide, h - ty * kSide),
                             xyz.get() + t * 3 * kPixels, box);
                for (int a = 0; a < 3; ++a) {
                    lo[a][t] = box[a];
                    hi[a][t] = box[3 + a];
                }
            }
    }

    // One tile of c1 × r1 pixels from first (image rows stride apart) into tile, and its box as
    // (lo x, y, z, hi x, y, z). A point with a NaN component has a NaN distance, which no search
    // takes: the box leaves that component out.
    static void edgeTile(const Eigen::Vector3f* first, std::size_t stride, int c1, int r1, float* tile, float box[6]) {
        const float inf = std::numeric_limits<float>::infinity();
        std::fill(tile, tile + 3 * kPixels, std::numeric_limits<float>::quiet_NaN());
        for (int a = 0; a < 3; ++a) {
            box[a] = inf;
            box[3 + a] = -inf;
        }
        for (int r = 0; r < r1; ++r)
            for (int c = 0; c < c1; ++c) {
                const Eigen::Vector3f& P = first[std::size_t(r) * stride + std::size_t(c)];
                if (P.x() == 0.0f && P.y() == 0.0f && P.z() == 0.0f) continue;
                for (int a = 0; a < 3; ++a) {
                    tile[a * kPixels + r * kSide + c] = P[a];
                    if (std::isnan(P[a])) continue;
                    box[a] = std::min(box[a], P[a]);
                    box[3 + a] = std::max(box[3 + a], P[a]);
                }
            }
    }
#if defined(__SSE2__)
    // edgeTile of a whole tile, four pixels at a time.
    static void fullTile(const Eigen::Vector3f* first, std::size_t stride, float* tile, float box[6]) {
        const __m128 nan = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
        const __m128 zero = _mm_setzero_ps();
        __m128 l[3], u[3];
        for (int a = 0; a < 3; ++a) {
            l[a] = _mm_set1_ps(std::numeric_limits<float>::infinity());
            u[a] = _mm_set1_ps(-std::numeric_limits<float>::infinity());
        }
        for (int r = 0; r < kSide; ++r)
            for (int half = 0; half < 2; ++half) {
                __m128 p[3];
                splitPoints4(first[std::size_t(r) * stride + std::size_t(4 * half)].data(), p);
                const __m128 none =
                    _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(p[0], zero), _mm_cmpeq_ps(p[1], zero)), _mm_cmpeq_ps(p[2], zero));
                for (int a = 0; a < 3; ++a) {
                    // No point: NaN, which the box's min and max pass over (they keep their second
                    // operand when one is NaN), as they pass over a NaN component.
                    const __m128 v = _mm_or_ps(_mm_and_ps(none, nan), _mm_andnot_ps(none, p[a]));
                    _mm_storeu_ps(tile + a * kPixels + r * kSide + 4 * half, v);
                    l[a] = _mm_min_ps(v, l[a]);
                    u[a] = _mm_max_ps(v, u[a]);
                }
            }
        for (int a = 0; a < 3; ++a) {
            box[a] = laneMin(l[a]);
            box[3 + a] = laneMax(u[a]);
        }
    }
#endif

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
        tiles.xyz.get() + (std::size_t(ty) * std::size_t(tiles.cols) + std::size_t(tx)) * 3 * TilePoints::kPixels;
    const int c0 = std::max(x0, tx * k) - tx * k, c1 = std::min(x1, tx * k + k - 1) - tx * k;
    const int r0 = std::max(y0, ty * k) - ty * k, r1 = std::min(y1, ty * k + k - 1) - ty * k;
#if defined(__SSE2__)
    // The tile's least distance first, without branches; then, only when it is as near as the
    // best, its first pixel in row-major order at that distance. NaN distances are never taken.
    const __m128 qx = _mm_set1_ps(q.x()), qy = _mm_set1_ps(q.y()), qz = _mm_set1_ps(q.z());
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    // Lanes of the window's columns, for the tile's left and right four pixels.
    __m128 columns[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i lane = _mm_setr_epi32(4 * half, 4 * half + 1, 4 * half + 2, 4 * half + 3);
        columns[half] = _mm_castsi128_ps(_mm_andnot_si128(
            _mm_or_si128(_mm_cmplt_epi32(lane, _mm_set1_epi32(c0)), _mm_cmpgt_epi32(lane, _mm_set1_epi32(c1))),
            _mm_set1_epi32(-1)));
    }
    const int h0 = c0 < 4 ? 0 : 1, h1 = c1 < 4 ? 0 : 1;
    const auto distances = [&](int r, int half) {
        const float* p = tile + r * k + 4 * half;
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(p), qx);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(p + TilePoints::kPixels), qy);
        const __m128 dz = _mm_sub_ps(_mm_loadu_ps(p + 2 * TilePoints::kPixels), qz);
        return _mm_add_ps(_mm_mul_ps(dx, dx), _mm_add_ps(_mm_mul_ps(dy, dy), _mm_mul_ps(dz, dz)));
    };
    __m128 least = inf;
    for (int r = r0; r <= r1; ++r)
        for (int half = h0; half <= h1; ++half) {
            const __m128 d2 = distances(r, half);
            // A NaN distance leaves least as it is.
            least = _mm_min_ps(_mm_or_ps(_mm_and_ps(columns[half], d2), _mm_andnot_ps(columns[half], inf)), least);
        }
    const float m = laneMin(least);
    // An infinite distance is never taken: it ties with no point met before.
    if (!(m <= best) || m == std::numeric_limits<float>::infinity()) return;
    const __m128 mv = _mm_set1_ps(m);
    for (int r = r0; r <= r1; ++r)
        for (int half = h0; half <= h1; ++half) {
            const int at = _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(distances(r, half), mv), columns[half]));
            if (at == 0) continue;
            const int x = tx * k + 4 * half + std::countr_zero(unsigned(at)), y = ty * k + r;
            if (m < best || y < bestPixel.y() || (y == bestPixel.y() && x < bestPixel.x())) {
                best = m;
                bestPixel = Eigen::Vector2i(x, y);
            }
            return;
        }
#else
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const float* p = tile + r * k + c;
            const float dx = p[0] - q.x(), dy = p[TilePoints::kPixels] - q.y(), dz = p[2 * TilePoints::kPixels] - q.z();
            const float d2 = dx * dx + (dy * dy + dz * dz);
            const int x = tx * k + c, y = ty * k + r;
            if (d2 < best || (d2 == best && (y < bestPixel.y() || (y == bestPixel.y() && x < bestPixel.x())))) {
                best = d2;
                bestPixel = Eigen::Vector2i(x, y);
            }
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
    // The bounds of four tiles of a row at a time; the lanes that may hold the answer are
    // picked with the best distance so far, each checked again against the best when its turn
    // comes (a NaN bound is kept, as above).
    const __m128 qv[3] = {_mm_set1_ps(q.x()), _mm_set1_ps(q.y()), _mm_set1_ps(q.z())};
    const __m128 keep = _mm_set1_ps(kKeep), reachv = _mm_set1_ps(reach);
    const __m128i laneIndex = _mm_setr_epi32(0, 1, 2, 3);
    alignas(16) float bounds[4];
    const int tx1 = x1 / k;
    for (int ty = y0 / k; ty <= y1 / k; ++ty)
        for (int tx = x0 / k; tx <= tx1; tx += 4) {
            const std::size_t t = std::size_t(ty) * std::size_t(tiles.cols) + std::size_t(tx);
            const __m128 b = _mm_mul_ps(tiles.lowerBounds(t, qv), keep);
            const __m128 far = _mm_or_ps(_mm_cmpgt_ps(b, reachv), _mm_cmpgt_ps(b, _mm_set1_ps(best)));
            const __m128i inWindow = _mm_cmpgt_epi32(_mm_set1_epi32(tx1 - tx + 1), laneIndex);
            int pass = _mm_movemask_ps(_mm_andnot_ps(far, _mm_castsi128_ps(inWindow)));
            if (ty == cty && ctx >= tx && ctx < tx + 4) pass &= ~(1 << (ctx - tx));
            if (pass == 0) continue;
            _mm_store_ps(bounds, b);
            for (; pass != 0; pass &= pass - 1) {
                const int lane = std::countr_zero(unsigned(pass));
                if (bounds[lane] > best) continue;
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

// Where a sample falls in a keyframe: its camera point and the pixel window searched for its
// nearest depth point.
struct SampleWindow {
    Eigen::Vector3f q;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    // The pixel the sample projects to, rounded.
    int cx = 0;
    int cy = 0;
    // That pixel, rounded as the keyframe's labels are looked up; the keyframe observes the
    // sample only when the pixel is labelled.
    Eigen::Vector2i labelPixel;
};

// The projection of the sample at p (world, double) into the keyframe; false when the keyframe
// cannot observe it. The label of the pixel is left to observe, which reads the labels in the
// order of the tiles.
bool projectSample(const View& view, const fq::CameraModel_<double>& model, const Eigen::Vector3d& p, double g,
                   SampleWindow& out) {
    const TangentPlanes& planes = view.keyframe->planes;
    const Eigen::Vector3d q = w::to_coordinate_system_of(*view.pose, p);
    Eigen::Vector2d pix;
    if (!model.project(q.data(), pix.data())) return false;
    if (!(pix.x() >= 0 && pix.y() >= 0 && pix.x() <= double(planes.width - 1) && pix.y() <= double(planes.height - 1)))
        return false;
    out.labelPixel = Eigen::Vector2i(int(std::lround(pix.x())), int(std::lround(pix.y())));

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
    out.q = qf;
    out.x0 = int(float(std::max(pix.x() - double(rho), 0.0)));
    out.y0 = int(float(std::max(pix.y() - double(rho), 0.0)));
    out.x1 = std::min(int(float(std::min(pix.x() + double(rho), W - 1.0))), planes.width - 1);
    out.y1 = std::min(int(float(std::min(pix.y() + double(rho), H - 1.0))), planes.height - 1);
    out.cx = int(pix.x() + 0.5);
    out.cy = int(pix.y() + 0.5);
    return true;
}

// The keyframe's observation of a projected sample: the tangent plane of its nearest depth
// point; false when it has none.
bool observe(const View& view, const SampleWindow& at, double g, float& sdf, Eigen::Vector3f& normal, float& radius,
             float& weight) {
    const TangentPlanes& planes = view.keyframe->planes;
    if (planes.getTangentPlaneIdx(at.labelPixel) == TangentPlanes::kNoPlane) return false;
    const Eigen::Vector3f& qf = at.q;
    float best;
    const Eigen::Vector2i bestPixel = nearestPoint(view.tiles, qf, at.x0, at.y0, at.x1, at.y1, at.cx, at.cy, g, best);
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

    struct Source {
        const SafeKeyframe* snapshot;
        const Keyframe* keyframe;
        const w::PoseT* pose;
    };
    std::vector<Source> sources;
    sources.reserve(poses.size());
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
        sources.push_back(Source{&s->second, kf, &pose});
    }
    if (missing > 0)
        FQ_LOG(fq::log::WARNING) << "Surface: " << missing
                                 << " keyframes of the meshing step have no snapshot or no depth, skipped";

    // The samples' records, made in the order of the samples' numbers.
    // (One walk over the map's nodes.)
    std::vector<std::pair<std::uint64_t, VoxelKey>> ordered;
    ordered.reserve(samples.size());
    for (const auto& entry : samples) ordered.emplace_back(entry);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VoxelData*> records(ordered.size());
    std::vector<Eigen::Vector3d> positions(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        records[i] = &grid.getVoxel(ordered[i].first);
        positions[i] = samplePosition(grid, ordered[i].second).cast<double>();
    }
    std::vector<char> updated(ordered.size(), 0);

    // Keyframe by keyframe, each sample folds the keyframes' observations in the order of their
    // ids. Inside a keyframe the samples go in the order of the pixel tiles they project to, so
    // that the searches of neighbouring samples read the same tiles; each sample's result does
    // not depend on that order.
    std::vector<SampleWindow> projections;
    std::vector<std::uint32_t> projected;
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> byTile;
    struct Observation {
        Eigen::Vector3f normal;
        float sdf;
        float radius;
        float weight;
        bool seen;
    };
    std::vector<Observation> observations;
    for (const Source& source : sources) {
        const View view{source.snapshot, source.keyframe, source.pose, source.snapshot->depthPose.R.cast<float>(),
                        TilePoints(source.keyframe->planes)};
        if (view.tiles.cols == 0) continue;
        projections.clear();
        projected.clear();
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            SampleWindow at;
            if (!projectSample(view, model, positions[i], g, at)) continue;
            projections.push_back(at);
            projected.push_back(std::uint32_t(i));
        }
        // A counting sort by the tile of the window's pixel nearest to the projection.
        constexpr int k = TilePoints::kSide;
        const std::size_t tiles = std::size_t(view.tiles.cols) * std::size_t(view.tiles.rows);
        const auto tileOf = [&](const SampleWindow& at) {
            if (at.x1 < at.x0 || at.y1 < at.y0) return std::size_t(0);
            return std::size_t(std::clamp(at.cy, at.y0, at.y1) / k) * std::size_t(view.tiles.cols) +
                   std::size_t(std::clamp(at.cx, at.x0, at.x1) / k);
        };
        start.assign(tiles + 1, 0);
        for (const SampleWindow& at : projections) ++start[tileOf(at) + 1];
        for (std::size_t t = 0; t < tiles; ++t) start[t + 1] += start[t];
        byTile.resize(projections.size());
        observations.resize(projections.size());
        for (std::uint32_t j = 0; j < projections.size(); ++j) byTile[start[tileOf(projections[j])]++] = j;

        // The label under a projection a few samples ahead is fetched while this one is searched.
        constexpr std::size_t kAhead = 8;
        const TangentPlanes& planes = source.keyframe->planes;
        for (std::size_t n = 0; n < byTile.size(); ++n) {
            if (n + kAhead < byTile.size()) {
                const Eigen::Vector2i& px = projections[byTile[n + kAhead]].labelPixel;
                __builtin_prefetch(planes.planeIndex.data() + std::size_t(px.y()) * std::size_t(planes.width) +
                                   std::size_t(px.x()));
            }
            const std::uint32_t j = byTile[n];
            Observation& o = observations[j];
            o.seen = observe(view, projections[j], g, o.sdf, o.normal, o.radius, o.weight);
        }
        // Folded in the order of the samples, which is that of their records.
        for (std::uint32_t j = 0; j < projections.size(); ++j) {
            const Observation& o = observations[j];
            if (!o.seen) continue;
            const float s = o.sdf, w = o.weight, radius = o.radius;
            const Eigen::Vector3f& n = o.normal;
            const std::uint32_t i = projected[j];
            VoxelData& E = *records[i];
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
            updated[i] = 1;
        }
    }
    const int count = int(std::count(updated.begin(), updated.end(), 1));
    return count;
}

}  // namespace sr
