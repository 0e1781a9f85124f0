// More3dPointsId: the identifier of one extra stereo 3-D point, wrapped so that it is not mixed up
// with the map's point indices.
#pragma once

#include <cstdint>

struct More3dPointsId {
    std::int32_t id = 0;

    More3dPointsId() = default;
    explicit More3dPointsId(std::int32_t id_) : id(id_) {}

    std::int32_t to_int() const { return id; }
    bool operator==(const More3dPointsId&) const = default;
};
