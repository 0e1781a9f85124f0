#include "slam/geometry/projection.h"
#include "slam/map/solution.h"

#include <stdexcept>

std::size_t Solution::accurate_count_p3d_inliers(std::size_t i3d, double threshold) const {
    if (i3d >= i3d_to_i2d.size() || i3d >= p3ds.size())
        throw std::out_of_range("Solution::accurate_count_p3d_inliers: point index out of range");
    std::size_t count = 0;
    for (const std::int32_t i2d : i3d_to_i2d[i3d]) {
        // Throws when no range holds the observation.
        const w::Range& range = i2d_to_range(i2d);
        if (range.camera >= cameras.size())
            throw std::out_of_range("Solution::accurate_count_p3d_inliers: range camera index out of range");
        // The observation is tested against the point it links to, which a map breaking the link
        // rules may not have: such an observation does not pass.
        const std::int32_t linked = i2d_to_i3d.at(static_cast<std::size_t>(i2d));
        if (linked < 0 || static_cast<std::size_t>(linked) >= p3ds.size()) continue;
        const Residual res = residual(camera_pose(range), p3ds[linked], p2ds.at(static_cast<std::size_t>(i2d)));
        if (res.valid && threshold > res.squared_error) ++count;
    }
    return count;
}
