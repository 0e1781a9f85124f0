// The sparse voxel grid of the surface reconstruction: occupancies fused from keyframe depth by
// free-space carving, and the signed-distance sample at each voxel's minimum corner.
#pragma once

#include "slam/core/transform.h"
#include "slam/surface/keyframe.h"
#include "slam/surface/voxel_map.h"

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace sr {

// Voxel coordinates; 32768 on an axis is the voxel that starts at the world origin.
struct VoxelKey {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t z = 0;

    bool operator==(const VoxelKey&) const = default;
};

// The voxel number: the three coordinates packed as x | y << 16 | z << 32, so that distinct
// voxels never share a number. Mesh blocks are numbered by their first voxel the same way.
inline std::uint64_t voxelNumber(const VoxelKey& k) {
    return std::uint64_t(k.x) | (std::uint64_t(k.y) << 16) | (std::uint64_t(k.z) << 32);
}
inline VoxelKey voxelKeyOf(std::uint64_t number) {
    return VoxelKey{std::uint16_t(number & 0xFFFFu), std::uint16_t((number >> 16) & 0xFFFFu),
                    std::uint16_t((number >> 32) & 0xFFFFu)};
}

// Voxel number → key.
using VoxelSet = std::unordered_map<std::uint64_t, VoxelKey>;

struct VoxelData {
    // Kept within [0.05, 0.95] once updated.
    float occupancy = 0.5f;
    // World frame; the sample sits at the voxel's minimum corner.
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    // Metres, positive on the camera side of the surface; NaN: never observed.
    float sdf = std::numeric_limits<float>::quiet_NaN();
    float radius = std::numeric_limits<float>::quiet_NaN();
    float weight = std::numeric_limits<float>::quiet_NaN();
};

template <typename D>
struct TridimStruct {
    // Voxel number → record.
    VoxelMap<D> voxels;
    // Voxel side s (metres), 1/s, and s·32768 (the shift that makes coordinates unsigned).
    float cellSize = 0.0f;
    float inverseCellSize = 0.0f;
    float indexOffset = 0.0f;
    // The setting s was rounded from; half of it shifts sample positions (metres).
    double voxelSize = 0.0;

    explicit TridimStruct(double voxelSize_)
        : cellSize(float(voxelSize_)),
          inverseCellSize(float(1.0 / double(float(voxelSize_)))),
          indexOffset(float(double(float(voxelSize_)) * 32768.0)),
          voxelSize(voxelSize_) {}

    // An absent number is inserted with the new-entry values; references stay valid while
    // other entries are added.
    D& getVoxel(std::uint64_t number) { return voxels[number]; }

    // False for a point that is not finite or lies beyond ±32768 voxels of the origin (its
    // coordinates would wrap around).
    bool keyOf(const Eigen::Vector3f& p, VoxelKey& key) const {
        std::uint16_t c[3];
        for (int a = 0; a < 3; ++a) {
            const float f = (p[a] + indexOffset) * inverseCellSize;
            if (!(f >= 0.0f && f < 65536.0f)) return false;
            c[a] = std::uint16_t(std::int32_t(f));
        }
        key = VoxelKey{c[0], c[1], c[2]};
        return true;
    }

    float centre(std::uint16_t k) const { return (float(k) + 0.5f) * cellSize - indexOffset; }

    // Walks each point's ray from origin and fills occupied (the points' voxels) and free (the
    // voxels the rays cross, less the occupied ones). Both maps must be empty on entry. Returns
    // the number of points skipped as out of grid; when the origin is out of grid nothing is
    // filled and every point counts as skipped.
    std::size_t computeOccupancyUpdate(const std::vector<Eigen::Vector3f>& points, const Eigen::Vector3f& origin,
                                       VoxelSet& occupied, VoxelSet& free) const;
};

using VoxelGrid = TridimStruct<VoxelData>;

extern template struct TridimStruct<VoxelData>;

// Folds the keyframe's tangent-plane points, mapped to the world by pose (depth camera to world),
// into the occupancies, holding meshMutex; every updated voxel is added to changed. Out-of-grid
// points are skipped with one WARNING per keyframe.
void integrateKeyframe(VoxelGrid& grid, std::mutex& meshMutex, const Keyframe& keyframe,
                       const fq::Transform_<float>& pose, VoxelSet& changed);

// The Bayesian occupancy step with the factor pair (a, b), clamped to [0.05, 0.95].
float occupancyUpdate(float occupancy, float a, float b);
inline constexpr float kFreeFactorA = 0.6f;
inline constexpr float kFreeFactorB = 0.4f;
// The float just below 0.2.
inline constexpr float kHitFactorA = 0.19999999f;
inline constexpr float kHitFactorB = 0.8f;

// World position of the sample of a voxel: its minimum corner.
Eigen::Vector3f samplePosition(const VoxelGrid& grid, const VoxelKey& key);

// (position, normal, signed distance) of the sample at a sample position; an unseen position is
// created (zero normal, NaN distance). An out-of-grid position gives that answer and creates nothing.
std::tuple<Eigen::Vector3f, Eigen::Vector3f, float> sampleAt(VoxelGrid& grid, const Eigen::Vector3f& position);

}  // namespace sr
