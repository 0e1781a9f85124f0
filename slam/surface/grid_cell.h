// sr::GridCell: the integer cell of a point in a uniform 3-D hash grid, for neighbour searches over
// points anywhere in space (far-off and huge coordinates clamped, neighbours kept neighbours).
#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sr {

struct GridCell {
    std::int64_t x = 0, y = 0, z = 0;
    bool operator==(const GridCell& o) const { return x == o.x && y == o.y && z == o.z; }
    GridCell offset(std::int64_t dx, std::int64_t dy, std::int64_t dz) const { return GridCell{x + dx, y + dy, z + dz}; }
};

struct GridCellHash {
    std::size_t operator()(const GridCell& k) const {
        std::uint64_t h = std::uint64_t(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= std::uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= std::uint64_t(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return std::size_t(h ^ (h >> 31));
    }
};

// floor(v / cellSize) per axis, clamped to ±2^50 (clamping never parts two neighbouring cells).
// The point must be finite.
inline GridCell gridCellOf(const Eigen::Vector3f& p, double cellSize) {
    auto axis = [cellSize](float v) {
        constexpr double kLimit = double(std::int64_t(1) << 50);
        const double c = std::floor(double(v) / cellSize);
        return std::int64_t(c < -kLimit ? -kLimit : c > kLimit ? kLimit : c);
    };
    return GridCell{axis(p.x()), axis(p.y()), axis(p.z())};
}

}  // namespace sr
