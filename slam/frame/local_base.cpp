#include "slam/frame/local_base.h"

#include <utility>

LocalBase::LocalBase(std::array<std::uint64_t, 2> map_id_) { local_map.map_id = map_id_; }

// One member list for both assignments: with an rvalue every member is moved. Assigning a map to
// itself must change nothing, and a vector moved onto itself would lose its elements.
template <typename Other>
void LocalBase::assign(Other&& other) {
    if (this == &other) return;
    local_map = std::forward<Other>(other).local_map;
    link_id = other.link_id;
    more_points = std::forward<Other>(other).more_points;
    nb_poses = other.nb_poses;
    nb_p2ds = other.nb_p2ds;
    nb_p3ds = other.nb_p3ds;
    nb_map_extra = other.nb_map_extra;
    poses = std::forward<Other>(other).poses;
    reloc_pose = other.reloc_pose;
    keyframes = std::forward<Other>(other).keyframes;
    jump_count = other.jump_count;
    world_correction = other.world_correction;
    reloc_mode = other.reloc_mode;
    reloc_inliers = other.reloc_inliers;
    explicit_keyframes = other.explicit_keyframes;
    objects = std::forward<Other>(other).objects;
    gravity_direction = other.gravity_direction;
    gyro_bias = other.gyro_bias;
    accel_bias = other.accel_bias;
}

LocalBase& LocalBase::operator=(const LocalBase& other) {
    assign(other);
    return *this;
}

LocalBase& LocalBase::operator=(LocalBase&& other) noexcept {
    assign(std::move(other));
    return *this;
}
