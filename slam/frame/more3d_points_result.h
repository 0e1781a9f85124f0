// More3dPointsResult: what localisation found among the extra stereo 3-D points of one frame (the
// inlier count and the (3-D id, 2-D index, flag) observations per camera).
#pragma once

#include "slam/core/range.h"

#include <cstdint>
#include <vector>

struct More3dPointsResult {
    struct Obs {
        std::int32_t i3d = 0;
        std::int32_t i2d = 0;
        std::uint8_t flag = 0;
    };

    std::uint32_t nb_inliers = 0;
    std::vector<w::Range> ranges;
    std::vector<Obs> obs;

    void add(std::int32_t i3d, std::int32_t i2d, bool flag) { obs.push_back({i3d, i2d, std::uint8_t(flag)}); }
    std::vector<std::int32_t> i2ds() const;
    std::vector<std::int32_t> i3ds() const;
};
