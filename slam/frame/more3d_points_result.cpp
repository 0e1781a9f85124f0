/*
 * Splits the collected observations into parallel lists of 2-D and 3-D indices; entry k of both
 * comes from observation k.
 */
#include "slam/frame/more3d_points_result.h"

std::vector<std::int32_t> More3dPointsResult::i2ds() const {
    std::vector<std::int32_t> out;
    out.reserve(obs.size());
    for (const Obs& o : obs) out.push_back(o.i2d);
    return out;
}

std::vector<std::int32_t> More3dPointsResult::i3ds() const {
    std::vector<std::int32_t> out;
    out.reserve(obs.size());
    for (const Obs& o : obs) out.push_back(o.i3d);
    return out;
}
