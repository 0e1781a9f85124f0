/*
 * Assigns one LocalBase to another member by member, by copy or by move. Both operators list the
 * members by hand, so a member added to the class must be added to both, or an assigned object
 * silently keeps its old value.
 */
#include "slam/algo/local_base.h"

#include <utility>

// Only the map identifier is set here; update_kfs() compares it with the map's uuid.
LocalBase::LocalBase(std::array<std::uint64_t, 2> map_id_) { local_map.map_id = map_id_; }

LocalBase& LocalBase::operator=(const LocalBase& other) {
    if (this == &other) return *this;
    local_map = other.local_map;
    link_id = other.link_id;
    more_points = other.more_points;
    nb_poses = other.nb_poses;
    nb_p2ds = other.nb_p2ds;
    nb_p3ds = other.nb_p3ds;
    nb_map_extra = other.nb_map_extra;
    poses = other.poses;
    reloc_pose = other.reloc_pose;
    keyframes = other.keyframes;
    jump_count = other.jump_count;
    reloc_mode = other.reloc_mode;
    reloc_inliers = other.reloc_inliers;
    explicit_keyframes = other.explicit_keyframes;
    objects = other.objects;
    return *this;
}

// A vector moved onto itself would lose its elements, hence the test.
LocalBase& LocalBase::operator=(LocalBase&& other) noexcept {
    // Containers are moved below, while counters and the relocation pose are copied and stay
    // readable in `other`.
    if (this == &other) return *this;
    local_map = std::move(other.local_map);
    link_id = other.link_id;
    more_points = std::move(other.more_points);
    nb_poses = other.nb_poses;
    nb_p2ds = other.nb_p2ds;
    nb_p3ds = other.nb_p3ds;
    nb_map_extra = other.nb_map_extra;
    poses = std::move(other.poses);
    reloc_pose = other.reloc_pose;
    keyframes = std::move(other.keyframes);
    jump_count = other.jump_count;
    reloc_mode = other.reloc_mode;
    reloc_inliers = other.reloc_inliers;
    explicit_keyframes = other.explicit_keyframes;
    objects = std::move(other.objects);
    return *this;
}
