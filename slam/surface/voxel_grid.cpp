#include "slam/surface/voxel_grid.h"

#include "slam/impl/log/logger.h"
#include "slam/surface/sse_points.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sr {

namespace {

// The walk of a ray from the origin, in voxel from, to the centre of voxel to (coordinates as
// ints): per axis the step (−1, 0 or +1), the distance along the ray to the first boundary crossed
// and between boundaries, and the number of steps after which the walk ends: the target's
// distance in voxels, as rounding may let the walk pass beside its target.
struct Ray {
    int step[3];
    float tMax[3];
    float tDelta[3];
    int steps = 0;
};

template <typename D>
Ray rayTowards(const TridimStruct<D>& grid, const int from[3], const int to[3], const Eigen::Vector3f& origin) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    const float s = grid.cellSize;
    Ray r;
    Eigen::Vector3f d;
    for (int a = 0; a < 3; ++a) d[a] = grid.centre(std::uint16_t(to[a])) - origin[a];
    d /= d.norm();
    for (int a = 0; a < 3; ++a) {
        r.steps += std::abs(to[a] - from[a]);
        if (d[a] > 0.0f) {
            r.step[a] = 1;
        } else if (d[a] < 0.0f) {
            r.step[a] = -1;
        } else {
            r.step[a] = 0;
            r.tMax[a] = r.tDelta[a] = kLargest;
            continue;
        }
        r.tDelta[a] = s / std::abs(d[a]);
        r.tMax[a] = ((float(from[a]) + 0.5f) * s - grid.indexOffset + float(r.step[a]) * s * 0.5f - origin[a]) / d[a];
    }
    return r;
}

// Calls visit(x, y, z) with the coordinates of each voxel the ray crosses, target excluded.
template <typename Visit>
void walkRay(Ray r, const int from[3], const int to[3], Visit&& visit) {
    // Coordinates as ints wrapped to 16 bits, as the keys wrap.
    int cur[3] = {from[0], from[1], from[2]};
    for (int i = 0; i < r.steps; ++i) {
        // The axis of the nearest boundary, the lower one on a tie between x and y and z on any
        // tie with z; chosen without branches, as rays turn unpredictably.
        const int near = r.tMax[1] > r.tMax[0] ? 0 : 1;
        const int axis = r.tMax[2] > r.tMax[near] ? near : 2;
        cur[axis] = (cur[axis] + r.step[axis]) & 0xFFFF;
        r.tMax[axis] += r.tDelta[axis];
        if (cur[0] == to[0] && cur[1] == to[1] && cur[2] == to[2]) break;
        visit(cur[0], cur[1], cur[2]);
    }
}

// One bit per voxel of a box of voxel coordinates, x fastest.
class VoxelBits {
public:
    // Most voxels a box may hold (8 MB of bits); a larger box is not made.
    static constexpr std::uint64_t kMaxVoxels = std::uint64_t(1) << 26;

    VoxelBits(const int lo[3], const int hi[3]) {
        for (int a = 0; a < 3; ++a) {
            lo_[a] = lo[a];
            size_[a] = std::uint64_t(hi[a] - lo[a] + 1);
        }
        bits_.assign(std::size_t((size_[0] * size_[1] * size_[2] + 63) / 64), 0);
    }
    static bool fits(const int lo[3], const int hi[3]) {
        std::uint64_t n = 1;
        for (int a = 0; a < 3; ++a) n *= std::uint64_t(hi[a] - lo[a] + 1);
        return n <= kMaxVoxels;
    }
    int lo(int a) const { return lo_[a]; }
    int size(int a) const { return int(size_[a]); }
    // False for coordinates outside the box.
    bool index(int x, int y, int z, std::uint64_t& i) const {
        const std::uint64_t u = std::uint64_t(x - lo_[0]), v = std::uint64_t(y - lo_[1]), w = std::uint64_t(z - lo_[2]);
        if (u >= size_[0] || v >= size_[1] || w >= size_[2]) return false;
        i = (w * size_[1] + v) * size_[0] + u;
        return true;
    }
    bool test(std::uint64_t i) const { return (bits_[i >> 6] >> (i & 63)) & 1u; }
    // True when the bit was clear.
    bool set(std::uint64_t i) {
        std::uint64_t& word = bits_[i >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (i & 63);
        const bool fresh = !(word & bit);
        word |= bit;
        return fresh;
    }
    // Calls visit(key) for every set bit, in z, then y, then x order.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (std::size_t w = 0; w < bits_.size(); ++w)
            for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1) {
                const std::uint64_t i = w * 64 + std::uint64_t(std::countr_zero(word));
                const std::uint64_t u = i % size_[0], v = i / size_[0] % size_[1], t = i / size_[0] / size_[1];
                visit(VoxelKey{std::uint16_t(lo_[0] + int(u)), std::uint16_t(lo_[1] + int(v)),
                               std::uint16_t(lo_[2] + int(t))});
            }
    }

private:
    int lo_[3] = {0, 0, 0};
    std::uint64_t size_[3] = {0, 0, 0};
    std::vector<std::uint64_t> bits_;
};

VoxelKey keyAt(int x, int y, int z) { return VoxelKey{std::uint16_t(x), std::uint16_t(y), std::uint16_t(z)}; }

#if defined(__SSE2__)
// The walks of the rays to targets, four at a time, one per SSE lane (the same arithmetic as
// walkRay, lane by lane): the bit of every voxel crossed inside the box is set in free unless it
// is set in occupied; the voxels met outside the box are appended to outside. Coordinates are
// kept relative to the box without wrapping: the caller makes sure that no walk can reach a grid
// edge.
template <typename D>
void walkRaysInBox(const TridimStruct<D>& grid, const VoxelKey& c, const Eigen::Vector3f& origin,
                   const std::vector<VoxelKey>& targets, const VoxelBits& occupied, VoxelBits& free,
                   std::vector<VoxelKey>& outside) {
    const int from[3] = {c.x, c.y, c.z};
    const int lo[3] = {occupied.lo(0), occupied.lo(1), occupied.lo(2)};
    const std::int32_t size[3] = {occupied.size(0), occupied.size(1), occupied.size(2)};
    const std::int32_t stride[3] = {1, size[0], size[0] * size[1]};
    // Bit indices in 32 bits: inside the box they are exact (at most 2^26), outside they are never used.
    const std::int32_t start = ((from[2] - lo[2]) * size[1] + (from[1] - lo[1])) * size[0] + (from[0] - lo[0]);

    struct alignas(16) Lanes {
        float t[3][4];
        float dt[3][4];
        std::int32_t rel[3][4];
        std::int32_t step[3][4];
        std::int32_t di[3][4];
        std::int32_t target[3][4];
        std::int32_t index[4];
        std::int32_t left[4];
    } L{};
    std::size_t next = 0;
    // The next ray that takes a step, or an idle lane (no steps left) when none is left.
    const auto refill = [&](int lane) {
        L.left[lane] = 0;
        while (next < targets.size()) {
            const VoxelKey& k = targets[next++];
            if (k == c) continue;
            const int to[3] = {k.x, k.y, k.z};
            const Ray r = rayTowards(grid, from, to, origin);
            for (int a = 0; a < 3; ++a) {
                L.t[a][lane] = r.tMax[a];
                L.dt[a][lane] = r.tDelta[a];
                L.rel[a][lane] = from[a] - lo[a];
                L.step[a][lane] = r.step[a];
                L.di[a][lane] = r.step[a] * stride[a];
                L.target[a][lane] = to[a] - lo[a];
            }
            L.index[lane] = start;
            L.left[lane] = r.steps;
            return;
        }
    };
    for (int lane = 0; lane < 4; ++lane) refill(lane);

    const __m128i one = _mm_set1_epi32(1), none = _mm_set1_epi32(-1);
    const __m128 all = _mm_castsi128_ps(none);
    const __m128i sizeX = _mm_set1_epi32(size[0]), sizeY = _mm_set1_epi32(size[1]), sizeZ = _mm_set1_epi32(size[2]);
    alignas(16) std::int32_t spill[4][4];
    for (;;) {
        __m128 tx = _mm_load_ps(L.t[0]), ty = _mm_load_ps(L.t[1]), tz = _mm_load_ps(L.t[2]);
        const __m128 dx = _mm_load_ps(L.dt[0]), dy = _mm_load_ps(L.dt[1]), dz = _mm_load_ps(L.dt[2]);
        __m128i rx = _mm_load_si128(reinterpret_cast<const __m128i*>(L.rel[0]));
        __m128i ry = _mm_load_si128(reinterpret_cast<const __m128i*>(L.rel[1]));
        __m128i rz = _mm_load_si128(reinterpret_cast<const __m128i*>(L.rel[2]));
        const __m128i sx = _mm_load_si128(reinterpret_cast<const __m128i*>(L.step[0]));
        const __m128i sy = _mm_load_si128(reinterpret_cast<const __m128i*>(L.step[1]));
        const __m128i sz = _mm_load_si128(reinterpret_cast<const __m128i*>(L.step[2]));
        const __m128i ix = _mm_load_si128(reinterpret_cast<const __m128i*>(L.di[0]));
        const __m128i iy = _mm_load_si128(reinterpret_cast<const __m128i*>(L.di[1]));
        const __m128i iz = _mm_load_si128(reinterpret_cast<const __m128i*>(L.di[2]));
        const __m128i gx = _mm_load_si128(reinterpret_cast<const __m128i*>(L.target[0]));
        const __m128i gy = _mm_load_si128(reinterpret_cast<const __m128i*>(L.target[1]));
        const __m128i gz = _mm_load_si128(reinterpret_cast<const __m128i*>(L.target[2]));
        __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(L.index));
        __m128i left = _mm_load_si128(reinterpret_cast<const __m128i*>(L.left));
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(left, _mm_setzero_si128())) == 0) break;
        int done = 0;
        while (done == 0) {
            const __m128i active = _mm_cmpgt_epi32(left, _mm_setzero_si128());
            // The axis rule of walkRay: x when ty > tx and tz > tx, y when not ty > tx and
            // tz > ty, z otherwise. The other two tMax grow by +0, which changes no comparison.
            const __m128 yBeyondX = _mm_cmpgt_ps(ty, tx);
            const __m128 mx = _mm_and_ps(yBeyondX, _mm_cmpgt_ps(tz, tx));
            const __m128 my = _mm_andnot_ps(yBeyondX, _mm_cmpgt_ps(tz, ty));
            const __m128 mz = _mm_andnot_ps(_mm_or_ps(mx, my), all);
            tx = _mm_add_ps(tx, _mm_and_ps(dx, mx));
            ty = _mm_add_ps(ty, _mm_and_ps(dy, my));
            tz = _mm_add_ps(tz, _mm_and_ps(dz, mz));
            const __m128i ax = _mm_castps_si128(mx), ay = _mm_castps_si128(my), az = _mm_castps_si128(mz);
            rx = _mm_add_epi32(rx, _mm_and_si128(sx, ax));
            ry = _mm_add_epi32(ry, _mm_and_si128(sy, ay));
            rz = _mm_add_epi32(rz, _mm_and_si128(sz, az));
            index = _mm_add_epi32(
                index, _mm_or_si128(_mm_or_si128(_mm_and_si128(ix, ax), _mm_and_si128(iy, ay)), _mm_and_si128(iz, az)));
            left = _mm_sub_epi32(left, _mm_and_si128(active, one));
            const __m128i arrived = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(rx, gx), _mm_cmpeq_epi32(ry, gy)),
                                                  _mm_cmpeq_epi32(rz, gz));
            const __m128i inside = _mm_and_si128(
                _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(rx, none), _mm_cmpgt_epi32(sizeX, rx)),
                              _mm_and_si128(_mm_cmpgt_epi32(ry, none), _mm_cmpgt_epi32(sizeY, ry))),
                _mm_and_si128(_mm_cmpgt_epi32(rz, none), _mm_cmpgt_epi32(sizeZ, rz)));
            const __m128i crossed = _mm_andnot_si128(arrived, active);
            const int in = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(crossed, inside)));
            const int out = _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(inside, crossed)));
            done = _mm_movemask_ps(
                _mm_castsi128_ps(_mm_and_si128(active, _mm_or_si128(arrived, _mm_cmpeq_epi32(left, _mm_setzero_si128())))));
            if (in != 0) {
                _mm_store_si128(reinterpret_cast<__m128i*>(spill[0]), index);
                for (int m = in; m != 0; m &= m - 1) {
                    const std::uint64_t i = std::uint32_t(spill[0][std::countr_zero(unsigned(m))]);
                    if (!occupied.test(i)) free.set(i);
                }
            }
            if (out != 0) {
                _mm_store_si128(reinterpret_cast<__m128i*>(spill[1]), rx);
                _mm_store_si128(reinterpret_cast<__m128i*>(spill[2]), ry);
                _mm_store_si128(reinterpret_cast<__m128i*>(spill[3]), rz);
                for (int m = out; m != 0; m &= m - 1) {
                    const int lane = std::countr_zero(unsigned(m));
                    outside.push_back(keyAt(lo[0] + spill[1][lane], lo[1] + spill[2][lane], lo[2] + spill[3][lane]));
                }
            }
        }
        _mm_store_ps(L.t[0], tx);
        _mm_store_ps(L.t[1], ty);
        _mm_store_ps(L.t[2], tz);
        _mm_store_si128(reinterpret_cast<__m128i*>(L.rel[0]), rx);
        _mm_store_si128(reinterpret_cast<__m128i*>(L.rel[1]), ry);
        _mm_store_si128(reinterpret_cast<__m128i*>(L.rel[2]), rz);
        _mm_store_si128(reinterpret_cast<__m128i*>(L.index), index);
        _mm_store_si128(reinterpret_cast<__m128i*>(L.left), left);
        for (int m = done; m != 0; m &= m - 1) refill(std::countr_zero(unsigned(m)));
    }
}
#endif

// The voxel keys of a list of points in their order, and the box of these voxels and the origin's.
// A point in the voxel of the point before it is left out (its voxel is already listed).
struct PointKeys {
    std::vector<VoxelKey> keys;
    int lo[3];
    int hi[3];
    // Points out of grid.
    std::size_t skipped = 0;
};

// The points are camera points mapped to the world by R·p + t when pose is given, summed as
// R(r,0)·p0 + (R(r,1)·p1 + R(r,2)·p2) + t(r), the order in which Eigen evaluates that product;
// camera points (0, 0, 0) are no points. Without pose the points are world points, all taken. Keys
// follow TridimStruct::keyOf.
template <typename D>
PointKeys pointKeys(const TridimStruct<D>& grid, const VoxelKey& origin, const std::vector<Eigen::Vector3f>& points,
                    const fq::Transform_<float>* pose) {
    PointKeys out;
    out.keys.resize(points.size());
    VoxelKey* keys = out.keys.data();
    std::size_t n = 0;
    const float offset = grid.indexOffset, inverse = grid.inverseCellSize;
    float R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float t[3] = {0, 0, 0};
    if (pose)
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) R[r][c] = pose->R(r, c);
            t[r] = pose->t[r];
        }
    // The last key listed; -1: none.
    int last[3] = {-1, -1, -1};
    float lo[3] = {float(origin.x), float(origin.y), float(origin.z)};
    float hi[3] = {lo[0], lo[1], lo[2]};
    std::size_t i = 0;
#if defined(__SSE2__)
    {
        // Four points at a time: their coordinates gathered per axis, mapped, keyed; the box is
        // kept in voxel units before truncation, which orders values as truncation does.
        const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(65536.0f);
        const __m128 o = _mm_set1_ps(offset), inv = _mm_set1_ps(inverse);
        __m128 Rv[3][3], tv[3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) Rv[r][c] = _mm_set1_ps(R[r][c]);
            tv[r] = _mm_set1_ps(t[r]);
        }
        __m128 boxLo[3], boxHi[3];
        for (int a = 0; a < 3; ++a) {
            boxLo[a] = _mm_set1_ps(lo[a]);
            boxHi[a] = _mm_set1_ps(hi[a]);
        }
        // The previous lane's key and whether it was in grid, shifted into lane 0 of the next four.
        __m128i previous[3] = {_mm_set1_epi32(-1), _mm_set1_epi32(-1), _mm_set1_epi32(-1)};
        __m128i previousIn = _mm_setzero_si128();
        alignas(16) std::int32_t k[3][4];
        for (; i + 4 <= points.size(); i += 4) {
            __m128 p[3];
            splitPoints4(points[i].data(), p);
            __m128 taken = _mm_castsi128_ps(_mm_set1_epi32(-1));
            if (pose)
                taken = _mm_andnot_ps(_mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(p[0], zero), _mm_cmpeq_ps(p[1], zero)),
                                                 _mm_cmpeq_ps(p[2], zero)),
                                      taken);
            __m128 in = taken;
            __m128 f[3];
            for (int r = 0; r < 3; ++r) {
                const __m128 w =
                    pose ? _mm_add_ps(_mm_add_ps(_mm_mul_ps(Rv[r][0], p[0]),
                                                 _mm_add_ps(_mm_mul_ps(Rv[r][1], p[1]), _mm_mul_ps(Rv[r][2], p[2]))),
                                      tv[r])
                         : p[r];
                f[r] = _mm_mul_ps(_mm_add_ps(w, o), inv);
                in = _mm_and_ps(in, _mm_and_ps(_mm_cmpge_ps(f[r], zero), _mm_cmplt_ps(f[r], top)));
            }
            const int takenBits = _mm_movemask_ps(taken), inBits = _mm_movemask_ps(in);
            const unsigned lost = unsigned(takenBits & ~inBits);
            out.skipped += (lost & 1u) + ((lost >> 1) & 1u) + ((lost >> 2) & 1u) + (lost >> 3);
            if (inBits == 0) {
                previousIn = _mm_setzero_si128();
                continue;
            }
            const __m128i inMask = _mm_castps_si128(in);
            __m128i same = _mm_or_si128(_mm_slli_si128(inMask, 4), previousIn);
            previousIn = _mm_srli_si128(inMask, 12);
            for (int r = 0; r < 3; ++r) {
                boxLo[r] = _mm_min_ps(boxLo[r], _mm_or_ps(_mm_and_ps(in, f[r]), _mm_andnot_ps(in, top)));
                boxHi[r] = _mm_max_ps(boxHi[r], _mm_and_ps(in, f[r]));
                const __m128i key = _mm_cvttps_epi32(f[r]);
                same = _mm_and_si128(same, _mm_cmpeq_epi32(key, _mm_or_si128(_mm_slli_si128(key, 4), previous[r])));
                previous[r] = _mm_srli_si128(key, 12);
                _mm_store_si128(reinterpret_cast<__m128i*>(k[r]), key);
            }
            for (int m = inBits & ~_mm_movemask_ps(_mm_castsi128_ps(same)); m != 0; m &= m - 1) {
                const int lane = std::countr_zero(unsigned(m));
                keys[n++] = keyAt(k[0][lane], k[1][lane], k[2][lane]);
            }
        }
        // The last lane's key is listed when that lane was in grid.
        if (_mm_cvtsi128_si32(previousIn) != 0)
            for (int r = 0; r < 3; ++r) last[r] = _mm_cvtsi128_si32(previous[r]);
        alignas(16) float l[4], h[4];
        for (int a = 0; a < 3; ++a) {
            _mm_store_ps(l, boxLo[a]);
            _mm_store_ps(h, boxHi[a]);
            lo[a] = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
            hi[a] = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
        }
    }
#endif
    for (; i < points.size(); ++i) {
        const Eigen::Vector3f& p = points[i];
        if (pose && p.x() == 0.0f && p.y() == 0.0f && p.z() == 0.0f) continue;
        float f[3];
        bool in = true;
        for (int r = 0; r < 3; ++r) {
            const float w = pose ? R[r][0] * p[0] + (R[r][1] * p[1] + R[r][2] * p[2]) + t[r] : p[r];
            f[r] = (w + offset) * inverse;
            in = in && f[r] >= 0.0f && f[r] < 65536.0f;
        }
        if (!in) {
            ++out.skipped;
            last[0] = last[1] = last[2] = -1;
            continue;
        }
        const int x = std::int32_t(f[0]), y = std::int32_t(f[1]), z = std::int32_t(f[2]);
        for (int r = 0; r < 3; ++r) {
            lo[r] = std::min(lo[r], f[r]);
            hi[r] = std::max(hi[r], f[r]);
        }
        if (x == last[0] && y == last[1] && z == last[2]) continue;
        last[0] = x;
        last[1] = y;
        last[2] = z;
        keys[n++] = keyAt(x, y, z);
    }
    out.keys.resize(n);
    for (int a = 0; a < 3; ++a) {
        out.lo[a] = std::int32_t(lo[a]);
        out.hi[a] = std::int32_t(hi[a]);
    }
    return out;
}

// The occupancy update of the points (see pointKeys for pose), as two lists without repeats:
// occupied in the order of the first point in each voxel, free (disjoint from it) in no
// particular order. Returns the number of points skipped as out of grid; nothing when the origin
// is out of grid (both lists stay empty).
template <typename D>
std::optional<std::size_t> occupancyLists(const TridimStruct<D>& grid, const Eigen::Vector3f& origin,
                                          const std::vector<Eigen::Vector3f>& cloud, const fq::Transform_<float>* pose,
                                          std::vector<VoxelKey>& occupied, std::vector<VoxelKey>& free) {
    occupied.clear();
    free.clear();
    VoxelKey c;
    if (!grid.keyOf(origin, c)) return std::nullopt;
    const PointKeys points = pointKeys(grid, c, cloud, pose);
    const int from[3] = {c.x, c.y, c.z};

    if (!VoxelBits::fits(points.lo, points.hi)) {
        std::unordered_set<std::uint64_t> seen;
        for (const VoxelKey& k : points.keys)
            if (seen.insert(voxelNumber(k)).second) occupied.push_back(k);
        std::unordered_set<std::uint64_t> crossed;
        for (const VoxelKey& t : occupied) {
            if (t == c) continue;
            const int to[3] = {t.x, t.y, t.z};
            walkRay(rayTowards(grid, from, to, origin), from, to, [&](int x, int y, int z) {
                const std::uint64_t n = voxelNumber(keyAt(x, y, z));
                if (!seen.count(n) && crossed.insert(n).second) free.push_back(keyAt(x, y, z));
            });
        }
        return points.skipped;
    }

    // The box holds the origin and every occupied voxel; a walk passing beside its target may
    // leave it, and what it meets there is free.
    VoxelBits occupiedBits(points.lo, points.hi);
    VoxelBits freeBits(points.lo, points.hi);
    for (const VoxelKey& k : points.keys) {
        std::uint64_t i = 0;
        occupiedBits.index(k.x, k.y, k.z, i);
        if (occupiedBits.set(i)) occupied.push_back(k);
    }
    std::vector<VoxelKey> outside;
    // A walk moves at most its target's distance along each axis: it cannot wrap around a grid
    // edge when the box is that far from the edges.
    int reach = 0;
    for (int a = 0; a < 3; ++a) reach += points.hi[a] - points.lo[a];
    bool farFromEdges = true;
    for (int a = 0; a < 3; ++a) farFromEdges = farFromEdges && points.lo[a] - reach >= 0 && points.hi[a] + reach <= 0xFFFF;
#if defined(__SSE2__)
    if (farFromEdges) {
        walkRaysInBox(grid, c, origin, occupied, occupiedBits, freeBits, outside);
    } else
#endif
    {
        for (const VoxelKey& t : occupied) {
            if (t == c) continue;
            const int to[3] = {t.x, t.y, t.z};
            walkRay(rayTowards(grid, from, to, origin), from, to, [&](int x, int y, int z) {
                std::uint64_t i;
                if (!occupiedBits.index(x, y, z, i))
                    outside.push_back(keyAt(x, y, z));
                else if (!occupiedBits.test(i))
                    freeBits.set(i);
            });
        }
    }
#if !defined(__SSE2__)
    (void)farFromEdges;
#endif
    freeBits.forEach([&free](const VoxelKey& k) { free.push_back(k); });
    if (!outside.empty()) {
        std::sort(outside.begin(), outside.end(),
                  [](const VoxelKey& a, const VoxelKey& b) { return voxelNumber(a) < voxelNumber(b); });
        outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
        free.insert(free.end(), outside.begin(), outside.end());
    }
    return points.skipped;
}

}  // namespace

template <typename D>
std::size_t TridimStruct<D>::computeOccupancyUpdate(const std::vector<Eigen::Vector3f>& points,
                                                    const Eigen::Vector3f& origin, VoxelSet& occupied,
                                                    VoxelSet& free) const {
    std::vector<VoxelKey> occupiedKeys;
    std::vector<VoxelKey> freeKeys;
    const std::size_t skipped =
        occupancyLists(*this, origin, points, nullptr, occupiedKeys, freeKeys).value_or(points.size());
    occupied.reserve(occupiedKeys.size());
    for (const VoxelKey& k : occupiedKeys) occupied.try_emplace(voxelNumber(k), k);
    free.reserve(freeKeys.size());
    for (const VoxelKey& k : freeKeys) free.try_emplace(voxelNumber(k), k);
    return skipped;
}

template struct TridimStruct<VoxelData>;

float occupancyUpdate(float occupancy, float a, float b) {
    float p = 1.0f / ((1.0f - occupancy) * a / (occupancy * b) + 1.0f);
    if (p > 0.95f)
        p = 0.95f;
    else if (p < 0.05f)
        p = 0.05f;
    return p;
}

void integrateKeyframe(VoxelGrid& grid, std::mutex& meshMutex, const Keyframe& keyframe,
                       const fq::Transform_<float>& pose, VoxelSet& changed) {
    // The points are mapped to the world as their keys are taken.
    const std::vector<Eigen::Vector3f>& camera = keyframe.planes.points;

    std::lock_guard<std::mutex> lock(meshMutex);
    std::vector<VoxelKey> occupied;
    std::vector<VoxelKey> free;
    const std::optional<std::size_t> inGrid = occupancyLists(grid, pose.t, camera, &pose, occupied, free);
    const std::size_t skipped =
        inGrid ? *inGrid : std::size_t(std::count_if(camera.begin(), camera.end(), [](const Eigen::Vector3f& p) {
            return !(p.x() == 0.0f && p.y() == 0.0f && p.z() == 0.0f);
        }));
    if (skipped > 0)
        FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << keyframe.id << ": " << skipped
                                 << " depth points outside the voxel grid skipped";
    for (const VoxelKey& k : free) {
        VoxelData& v = grid.getVoxel(voxelNumber(k));
        v.occupancy = occupancyUpdate(v.occupancy, kFreeFactorA, kFreeFactorB);
    }
    for (const VoxelKey& k : occupied) {
        VoxelData& v = grid.getVoxel(voxelNumber(k));
        v.occupancy = occupancyUpdate(v.occupancy, kHitFactorA, kHitFactorB);
    }
    changed.reserve(changed.size() + free.size() + occupied.size());
    for (const VoxelKey& k : free) changed.try_emplace(voxelNumber(k), k);
    for (const VoxelKey& k : occupied) changed.try_emplace(voxelNumber(k), k);
}

Eigen::Vector3f samplePosition(const VoxelGrid& grid, const VoxelKey& key) {
    const double h = grid.voxelSize * 0.5;
    const std::uint16_t k[3] = {key.x, key.y, key.z};
    Eigen::Vector3f out;
    for (int a = 0; a < 3; ++a) out[a] = float(double(grid.centre(k[a])) - h);
    return out;
}

std::tuple<Eigen::Vector3f, Eigen::Vector3f, float> sampleAt(VoxelGrid& grid, const Eigen::Vector3f& position) {
    const double h = grid.voxelSize * 0.5;
    Eigen::Vector3f q;
    for (int a = 0; a < 3; ++a) q[a] = float(double(position[a]) + h);
    VoxelKey key;
    if (!grid.keyOf(q, key))
        return {position, Eigen::Vector3f::Zero(), std::numeric_limits<float>::quiet_NaN()};
    const VoxelData& v = grid.getVoxel(voxelNumber(key));
    return {position, v.normal, v.sdf};
}

}  // namespace sr
