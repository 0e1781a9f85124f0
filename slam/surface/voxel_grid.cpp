#include "slam/surface/voxel_grid.h"

#include "slam/impl/log/logger.h"

#include <cstdlib>
#include <limits>

namespace sr {

template <typename D>
std::size_t TridimStruct<D>::computeOccupancyUpdate(const std::vector<Eigen::Vector3f>& points,
                                                    const Eigen::Vector3f& origin, VoxelSet& occupied,
                                                    VoxelSet& free) const {
    VoxelKey c;
    if (!keyOf(origin, c)) return points.size();
    std::size_t skipped = 0;
    for (const Eigen::Vector3f& p : points) {
        VoxelKey k;
        if (!keyOf(p, k)) {
            ++skipped;
            continue;
        }
        occupied.emplace(voxelNumber(k), k);
    }

    constexpr float kLargest = std::numeric_limits<float>::max();
    const float s = cellSize;
    const std::uint16_t start[3] = {c.x, c.y, c.z};
    for (const auto& [number, t] : occupied) {
        if (t == c) continue;
        const std::uint16_t target[3] = {t.x, t.y, t.z};
        Eigen::Vector3f d;
        for (int a = 0; a < 3; ++a) d[a] = centre(target[a]) - origin[a];
        d /= d.norm();
        int step[3];
        float tMax[3];
        float tDelta[3];
        int steps = 0;
        for (int a = 0; a < 3; ++a) {
            steps += std::abs(int(target[a]) - int(start[a]));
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
            tMax[a] = ((float(start[a]) + 0.5f) * s - indexOffset + float(step[a]) * s * 0.5f - origin[a]) / d[a];
        }
        std::uint16_t cur[3] = {start[0], start[1], start[2]};
        // The walk may pass beside its target through rounding: it ends after as many steps as
        // the target is away.
        for (int i = 0; i < steps; ++i) {
            int axis;
            if (tMax[1] > tMax[0])
                axis = tMax[2] > tMax[0] ? 0 : 2;
            else
                axis = tMax[2] > tMax[1] ? 1 : 2;
            cur[axis] = std::uint16_t(cur[axis] + step[axis]);
            tMax[axis] += tDelta[axis];
            const VoxelKey k{cur[0], cur[1], cur[2]};
            if (k == t) break;
            free.emplace(voxelNumber(k), k);
        }
    }
    for (const auto& entry : occupied) free.erase(entry.first);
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
