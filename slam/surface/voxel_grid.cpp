#include "slam/surface/voxel_grid.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace sr {

namespace {

// Calls visit(c) with the coordinates c[3] (ints) of each voxel a ray from origin (in voxel start)
// to the centre of voxel target crosses, target excluded.
template <typename D, typename Visit>
void walkRay(const TridimStruct<D>& grid, const VoxelKey& start, const VoxelKey& target, const Eigen::Vector3f& origin,
             Visit&& visit) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    const float s = grid.cellSize;
    const std::uint16_t from[3] = {start.x, start.y, start.z};
    const std::uint16_t to[3] = {target.x, target.y, target.z};
    Eigen::Vector3f d;
    for (int a = 0; a < 3; ++a) d[a] = grid.centre(to[a]) - origin[a];
    d /= d.norm();
    int step[3];
    float tMax[3];
    float tDelta[3];
    int steps = 0;
    for (int a = 0; a < 3; ++a) {
        steps += std::abs(int(to[a]) - int(from[a]));
        if (d[a] > 0.0f) {
            step[a] = 1;
        } else if (d[a] < 0.0f) {
            step[a] = -1;
        } else {
            step[a] = 0;
            tMax[a] = tDelta[a] = kLargest;
            continue;
        }
        tDelta[a] = s / std::abs(d[a]);
        tMax[a] = ((float(from[a]) + 0.5f) * s - grid.indexOffset + float(step[a]) * s * 0.5f - origin[a]) / d[a];
    }
    // Coordinates as ints wrapped to 16 bits, as the keys wrap.
    int cur[3] = {from[0], from[1], from[2]};
    // The walk may pass beside its target through rounding: it ends after as many steps as the
    // target is away.
    for (int i = 0; i < steps; ++i) {
        // The axis of the nearest boundary, the lower one on a tie between x and y and z on any
        // tie with z; chosen without branches, as rays turn unpredictably.
        const int near = tMax[1] > tMax[0] ? 0 : 1;
        const int axis = tMax[2] > tMax[near] ? near : 2;
        cur[axis] = (cur[axis] + step[axis]) & 0xFFFF;
        tMax[axis] += tDelta[axis];
        if (cur[0] == int(to[0]) && cur[1] == int(to[1]) && cur[2] == int(to[2])) break;
        visit(cur);
    }
}

// One bit per voxel of a box of voxel coordinates.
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
    // False for coordinates outside the box.
    bool index(const int c[3], std::uint64_t& i) const {
        const std::uint64_t x = std::uint64_t(c[0] - lo_[0]), y = std::uint64_t(c[1] - lo_[1]),
                            z = std::uint64_t(c[2] - lo_[2]);
        if (x >= size_[0] || y >= size_[1] || z >= size_[2]) return false;
        i = (z * size_[1] + y) * size_[0] + x;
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

private:
    int lo_[3] = {0, 0, 0};
    std::uint64_t size_[3] = {0, 0, 0};
    std::vector<std::uint64_t> bits_;
};

VoxelKey keyAt(const int c[3]) { return VoxelKey{std::uint16_t(c[0]), std::uint16_t(c[1]), std::uint16_t(c[2])}; }

template <typename D>
std::size_t fillOccupancyUpdate(const TridimStruct<D>& grid, const std::vector<Eigen::Vector3f>& points,
                                const Eigen::Vector3f& origin, VoxelSet& occupied, VoxelSet& free) {
    VoxelKey c;
    if (!grid.keyOf(origin, c)) return points.size();
    std::size_t skipped = 0;
    std::vector<VoxelKey> keys;
    keys.reserve(points.size());
    int lo[3] = {c.x, c.y, c.z};
    int hi[3] = {c.x, c.y, c.z};
    for (const Eigen::Vector3f& p : points) {
        VoxelKey k;
        if (!grid.keyOf(p, k)) {
            ++skipped;
            continue;
        }
        keys.push_back(k);
        const int v[3] = {k.x, k.y, k.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
    }

    if (!VoxelBits::fits(lo, hi)) {
        for (const VoxelKey& k : keys) occupied.emplace(voxelNumber(k), k);
        for (const auto& [number, t] : occupied)
            if (!(t == c)) walkRay(grid, c, t, origin, [&free](const int k[3]) { free.emplace(voxelNumber(keyAt(k)), keyAt(k)); });
        for (const auto& entry : occupied) free.erase(entry.first);
        return skipped;
    }

    // The box holds the origin and every occupied voxel; a walk passing beside its target may
    // leave it, and what it meets there is free.
    VoxelBits occupiedBits(lo, hi);
    VoxelBits freeBits(lo, hi);
    std::vector<VoxelKey> targets;
    for (const VoxelKey& k : keys) {
        const int at[3] = {k.x, k.y, k.z};
        std::uint64_t i = 0;
        occupiedBits.index(at, i);
        if (occupiedBits.set(i)) targets.push_back(k);
    }
    occupied.reserve(occupied.size() + targets.size());
    for (const VoxelKey& k : targets) occupied.emplace(voxelNumber(k), k);
    std::vector<VoxelKey> crossed;
    for (const VoxelKey& t : targets) {
        if (t == c) continue;
        walkRay(grid, c, t, origin, [&](const int k[3]) {
            std::uint64_t i;
            if (!occupiedBits.index(k, i))
                free.emplace(voxelNumber(keyAt(k)), keyAt(k));
            else if (!occupiedBits.test(i) && freeBits.set(i))
                crossed.push_back(keyAt(k));
        });
    }
    free.reserve(free.size() + crossed.size());
    for (const VoxelKey& k : crossed) free.emplace(voxelNumber(k), k);
    return skipped;
}

}  // namespace

template <typename D>
std::size_t TridimStruct<D>::computeOccupancyUpdate(const std::vector<Eigen::Vector3f>& points,
                                                    const Eigen::Vector3f& origin, VoxelSet& occupied,
                                                    VoxelSet& free) const {
    return fillOccupancyUpdate(*this, points, origin, occupied, free);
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
    std::vector<Eigen::Vector3f> world;
    world.reserve(std::size_t(std::max(keyframe.planes.pointCount, 0)));
    for (const Eigen::Vector3f& p : keyframe.planes.points) {
        if (p.x() == 0.0f && p.y() == 0.0f && p.z() == 0.0f) continue;
        world.push_back(pose.R * p + pose.t);
    }

    std::lock_guard<std::mutex> lock(meshMutex);
    VoxelSet occupied;
    VoxelSet free;
    const std::size_t skipped = grid.computeOccupancyUpdate(world, pose.t, occupied, free);
    if (skipped > 0)
        FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << keyframe.id << ": " << skipped
                                 << " depth points outside the voxel grid skipped";
    for (const auto& [number, key] : free) {
        VoxelData& v = grid.getVoxel(number);
        v.occupancy = occupancyUpdate(v.occupancy, kFreeFactorA, kFreeFactorB);
    }
    for (const auto& [number, key] : occupied) {
        VoxelData& v = grid.getVoxel(number);
        v.occupancy = occupancyUpdate(v.occupancy, kHitFactorA, kHitFactorB);
    }
    changed.insert(free.begin(), free.end());
    changed.insert(occupied.begin(), occupied.end());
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
