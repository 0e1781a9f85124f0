// LocalBase: the local map one frame is localised against (the map entries seen from the chosen
// keyframes with the rig, the extra stereo points, the map counts and the keyframe poses).
#pragma once

#include "slam/cameras/multi_cameras.h"
#include "slam/core/frame.h"
#include "slam/core/range.h"
#include "slam/core/transform.h"
#include "slam/frame/more3d_points_id.h"
#include "slam/map/constraint_objects.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace w {
using Points3f = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;
}

// Map entries, one per (2-D observation, 3-D point) pair, grouped by camera through `ranges`.
struct LocalMap {
    std::uint64_t link_seq = 1;     // carried into the local map sent to the device in mixed mode
    std::uint64_t link_handle = 0;  // opaque device handle carried the same way, never dereferenced
    std::array<std::uint64_t, 2> map_id{};
    w::Descriptors descriptors;            // observation descriptor of each entry
    w::Points3f p3ds;                      // world point of each entry
    std::vector<std::uint64_t> i3ds;       // map index of each entry's point
    std::vector<w::Range> ranges;          // per camera: pose 0, camera, entry slice
    fq::MultiCameras_<float> cameras;
    w::Points2f p2ds;                      // keyframe-image observation of each entry
    // Working members of the frame localisation, rewritten by every call: per entry whether it
    // projects into its camera and is still unmatched, and its predicted pixel.
    std::vector<bool> flags;
    w::Points2f projections;
};

// Extra stereo points around the pose, filled by the mapping side.
struct LocalMore3dPoints {
    w::Points3f p3ds;
    std::vector<More3dPointsId> ids;
    std::vector<bool> flags;
    w::Descriptors descriptors;
    std::vector<w::Range> ranges;
};

// Copies are deep. Moves take every vector and the objects, leaving the source's vectors empty;
// self copy and self move leave the map unchanged.
class LocalBase {
public:
    explicit LocalBase(std::array<std::uint64_t, 2> map_id_ = {});
    LocalBase(const LocalBase& other) = default;
    LocalBase(LocalBase&& other) noexcept = default;
    LocalBase& operator=(const LocalBase& other);
    LocalBase& operator=(LocalBase&& other) noexcept;
    ~LocalBase() = default;

    LocalMap local_map;
    std::uint32_t link_id = 0;  // mixed-mode exchange code
    LocalMore3dPoints more_points;
    std::uint32_t nb_poses = 0;      // map counts when the local map was built
    std::uint32_t nb_p2ds = 0;
    std::uint32_t nb_p3ds = 0;
    std::uint32_t nb_map_extra = 0;
    w::Poses poses;  // poses of `keyframes`, same order
    w::PoseT reloc_pose;
    std::vector<std::uint32_t> keyframes;
    std::uint32_t jump_count = 0;
    // With a jump onto a map corrected by loop closure: the motion of the world frame that the
    // correction made around the re-anchored frame (the mean motion of its local keyframes, which
    // takes the frame's former pose near reloc_pose). The front end moves its prediction and the
    // inertial state by it instead of starting them again.
    std::optional<fq::Transform_<double>> world_correction;
    // Kind of the last re-anchoring: 0 none, 1/3/4 relocalisation, 5 loop-detection jump,
    // 6 relocalised on a map adopted from loop closure, 8 parallel motion initialisation. A
    // frame's result also takes 10 when the front end follows a jump of the local map.
    std::int32_t reloc_mode = 0;
    std::uint32_t reloc_inliers = 0;
    std::uint8_t explicit_keyframes = 0;
    ConstraintObjects objects;
    // The map's gravity estimate when the local map was built (unit, map frame).
    Eigen::Vector3d gravity_direction = Eigen::Vector3d::UnitY();
    // The bias window's estimates at the map's newest keyframe then: corrections on top of the
    // biases measured at rest (gyroscope rad/s, accelerometer m/s²), zero without estimates. They
    // go with gravity_direction: the window estimates both together.
    Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();
    Eigen::Vector3d accel_bias = Eigen::Vector3d::Zero();

private:
    template <typename Other>
    void assign(Other&& other);
};
