// Anchor3D: a region of the map (sphere or cylinder) that gathers the map points inside it, is
// finalised into a self-contained point set with descriptors and a patch index, and keeps a shift
// that places those points in the drifting map; the process-wide anchor lists and identifiers.
#pragma once

#include "slam/core/descriptor_facd.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class LocalBase;
class PatchesIndex;
class ResultLoc;
class Solution;

// 0 sphere, 1 and 2 plane (a cylinder around the anchor's second local axis); other values gather
// nothing.
enum AnchorType : std::int32_t { ANCHOR_SPHERE = 0, ANCHOR_PLANE = 1, ANCHOR_PLANE2 = 2 };

// A stored point: map coordinates when the anchor was finalised ("anchor-local"), and the
// descriptors of its observations.
struct Anchor3dPoint {
    Eigen::Vector3d p3d = Eigen::Vector3d::Zero();
    w::Descriptors descriptors;
};

namespace w {

using PixelU16 = std::array<std::uint16_t, 2>;
using AnchorPixelPair = std::pair<PixelU16, PixelU16>;  // (anchor pixel, frame pixel)
using AnchorPixelPairs = std::vector<AnchorPixelPair>;
using P3dPair = std::pair<Eigen::Vector3d, Eigen::Vector3d>;
using P3dPairs = std::vector<P3dPair, Eigen::aligned_allocator<P3dPair>>;

// Copies of the published lists, each taken under s_mutex_anchor3d.
AnchorPixelPairs get_pairs_obs();
P3dPairs getpair3d3d();
P3dPairs getcorrectedp3ds();

}  // namespace w

// Threads: anchors are changed on the mapping worker. update holds s_mutex_anchor3d while it
// corrects the shift and writes the published lists; the accessors above read them under it.
// gen_id is safe from any thread (its own mutex). The two are never held together.
class Anchor3D {
public:
    Anchor3D();
    // pose: identity rotation, the centre as translation; shift identity; nothing gathered.
    Anchor3D(AnchorType type_, const Eigen::Vector3d& centre, double radius_, double param_, std::int32_t id_);
    // Copies share the patch index.
    Anchor3D(const Anchor3D&) = default;
    Anchor3D& operator=(const Anchor3D&) = default;
    Anchor3D(Anchor3D&&) = default;
    Anchor3D& operator=(Anchor3D&&) = default;

    // Process-wide identifiers 1, 2, …
    static std::int32_t gen_id();

    std::int32_t get_id() const { return id; }
    // Inserts the id; a new id also appends the point, without descriptors.
    void add(const Eigen::Vector3d& p, std::int32_t point_id);
    // Forgets the gathered ids and points; descriptors and index stay.
    void clear();
    bool empty() const { return points.empty(); }
    std::size_t size() const { return points.size(); }
    // How many gathered ids the set (or the list, duplicates once) contains.
    std::size_t count_retrieve(const std::set<std::uint64_t>& ids) const;
    std::size_t count_retrieve(const std::vector<std::uint64_t>& ids) const;

    bool is_inside(const Eigen::Vector3d& p) const;
    bool is_inside_a_sphere(const Eigen::Vector3d& p) const;
    bool is_inside_a_plane(const Eigen::Vector3d& p) const;

    // shift ∘ pose, and a stored point placed in the map by shift.
    fq::Transform_<double> shift_pose() const;
    Eigen::Vector3d shifted_p3d(const Eigen::Vector3d& p) const;

    // A new patch index over row_descriptors.
    void build_index();
    // Stores the gathered points at their current map positions with the descriptors of their
    // observations, and indexes them. Ids past the map's points (a map reset or reduction since
    // they were gathered) are skipped with one WARNING; an anchor left without descriptors gets an
    // index without rows and a WARNING.
    void finalize(const Solution& map);
    // Gathering: adds the local map's points inside the region, or finalises as lost when more
    // than 25 gathered points all left the local map. Tracking: corrects shift against the frame
    // (reprojection when found; descriptor index, image matching and reprojection when lost).
    // A solver NAN_ERROR propagates with the anchor mutex released. Defined with the drift
    // corrections, in localisation/anchor_drift.cpp.
    void update(const Solution& map, const LocalBase& local, const ResultLoc& result);

    // The anchor record: little-endian fixed-width fields, 250 bytes for an empty anchor.
    static std::string serialize_to_string(const Anchor3D& anchor);
    std::pair<std::shared_ptr<std::uint8_t[]>, std::uint64_t> get_raw_data() const;

    AnchorType type = ANCHOR_SPHERE;
    fq::Transform_<double> pose;
    fq::Transform_<double> shift;
    double radius = 0.0;
    double param = 0.0;  // stored and serialised only
    std::int32_t id = 0;
    bool initialized = false;
    bool lost = false;
    std::shared_ptr<PatchesIndex> patch_index;
    std::set<std::uint64_t> p3d_ids;
    std::vector<std::int32_t> point_of_row;  // per row of row_descriptors, its point in points
    w::Descriptors row_descriptors;
    std::vector<Anchor3dPoint> points;

private:
    // Region distance of the anchor's type; negative for a type that gathers nothing.
    double region_distance(const Eigen::Vector3d& p) const;
    // update's gathering: adds the listed map points inside the region; ids past the map's points
    // are skipped with one WARNING.
    void gather(const Solution& map, const std::vector<std::uint64_t>& ids);
};

// The process-wide anchor state: the lists the drift corrections publish and their mutex.
namespace anchor_state {
std::mutex& mutex();
w::AnchorPixelPairs& pairs_obs();
w::P3dPairs& pair_p3dp3d();
w::P3dPairs& corrected_p3d();
}  // namespace anchor_state
