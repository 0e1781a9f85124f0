#include "slam/map/solution.h"

#include "slam/geometry/projection.h"

#include <stdexcept>

std::size_t Solution::accurate_count_p3d_inliers(std::size_t i3d, double threshold) const {
    if (i3d >= i3d_to_i2d.size()) throw std::out_of_range("Solution::accurate_count_p3d_inliers: i3d out of range");
    std::size_t count = 0;
    for (const std::int32_t i2d : i3d_to_i2d[i3d]) {
        const w::Range& range = i2d_to_range(i2d);
        if (range.camera >= ncam())
            throw std::out_of_range("Solution::accurate_count_p3d_inliers: camera out of range");
        // The point the observation is linked to; with consistent tables that is i3d itself.
        const std::int32_t j = i2d_to_i3d.at(static_cast<std::size_t>(i2d));
        if (j < 0) continue;
        if (static_cast<std::size_t>(j) >= p3ds.size())
            throw std::out_of_range("Solution::accurate_count_p3d_inliers: linked point out of range");
        const Residual res = residual(camera_pose(range), p3ds[j], p2ds.at(static_cast<std::size_t>(i2d)));
        if (res.valid && threshold > res.squared_error) ++count;
    }
    return count;
}
