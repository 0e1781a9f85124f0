/*
 * Collects the map points inside a sphere or cylinder, turns them into a searchable set with
 * descriptors, and writes that set as a byte record. gather and add fill p3d_ids; finalize then
 * rebuilds points, row_descriptors and point_of_row from those ids and ends with build_index, so
 * the index covers the rows just written. serialize_to_string reads the resulting state and
 * get_raw_data copies its output. The lists shared by the whole process are function statics
 * behind one mutex, while identifiers come from a counter with a mutex of its own.
 */
#include "slam/map/anchor3d.h"

#include "slam/impl/log/logger.h"
#include "slam/map/patches_index.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>

namespace anchor_state {

// Function-local statics are built once, on first use, even when several threads arrive together.
// The list references returned below carry no lock of their own, so code that touches a list must
// hold this mutex for as long as it uses the reference.
std::mutex& mutex() {
    static std::mutex m;
    return m;
}
w::AnchorPixelPairs& pairs_obs() {
    static w::AnchorPixelPairs list;
    return list;
}
w::P3dPairs& pair_p3dp3d() {
    static w::P3dPairs list;
    return list;
}
w::P3dPairs& corrected_p3d() {
    static w::P3dPairs list;
    return list;
}

}  // namespace anchor_state

namespace w {

// The return value is copied before the lock_guard is destroyed, so the whole copy happens under
// the mutex. std::mutex is not recursive: a thread that already holds it must not call this or the
// next two getters.
AnchorPixelPairs get_pairs_obs() {
    std::lock_guard lock(anchor_state::mutex());
    return anchor_state::pairs_obs();
}
P3dPairs getpair3d3d() {
    std::lock_guard lock(anchor_state::mutex());
    return anchor_state::pair_p3dp3d();
}
P3dPairs getcorrectedp3ds() {
    std::lock_guard lock(anchor_state::mutex());
    return anchor_state::corrected_p3d();
}

}  // namespace w

namespace {

std::mutex& id_mutex() {
    static std::mutex m;
    return m;
}
// Next identifier to hand out; gen_id reads and increments it under id_mutex.
std::int32_t general_id = 1;

// Logs one WARNING for the first stale id of a pass.
struct StaleIds {
    const char* where;
    // Belongs to one local StaleIds object, so each finalize or gather call can warn again, while
    // further stale ids in the same call are skipped silently.
    bool reported = false;
    void skip(std::uint64_t id, std::size_t count) {
        if (reported) return;
        reported = true;
        FQ_LOG(fq::log::WARNING) << where << ": map point " << id << " not in the map (" << count
                                 << " points); stale anchor ids skipped";
    }
};

// Little-endian fixed-width fields written at a cursor into a buffer sized beforehand.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(char* out_) : out(out_) {}
    template <typename T>
    void put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        std::memcpy(out, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(out, out + sizeof(T));
        out += sizeof(T);
    }
    // Being a non-template overload, this wins over put(T) for a transform, which would otherwise
    // hit the static_assert. It writes 12 doubles, 96 bytes.
    void put(const fq::Transform_<double>& T) {
        put_array(T.R.data(), 9);  // column-major
        put_array(T.t.data(), 3);
    }
    void put(const w::DescriptorFACD& d) {
        put_array(d.values.data(), d.values.size());
        put(d.norm);
    }
    template <typename T>
    void put_array(const T* values, std::size_t n) {
        if (n == 0) return;  // an empty vector's data() may be null
        // Memory already has the record's byte order here, so one block copy gives the same bytes
        // as the value-by-value branch.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, values, n * sizeof(T));
            out += n * sizeof(T);
        } else {
            for (std::size_t k = 0; k < n; ++k) put(values[k]);
        }
    }
    char* position() const { return out; }

private:
    char* out;
};

// Type 4, pose 96, shift 96, radius 8, param 8, id 4 and two flag bytes: 218. The four 8-byte
// counts are added in serialize_to_string.
constexpr std::size_t kFixedFields = 218;
constexpr std::size_t kAnchorDescriptorBytes = 68;  // 16 values and the norm

}  // namespace

Anchor3D::Anchor3D() = default;

Anchor3D::Anchor3D(AnchorType type_, const Eigen::Vector3d& centre, double radius_, double param_, std::int32_t id_)
    : type(type_), pose(Eigen::Matrix3d::Identity(), centre), radius(radius_), param(param_), id(id_) {}

std::int32_t Anchor3D::gen_id() {
    std::lock_guard lock(id_mutex());
    return general_id++;
}

// The cast through int64 sign-extends, so -1 becomes the largest 64-bit value, which finalize
// skips as stale. Until finalize, points stand in insertion order whereas p3d_ids is sorted, so
// the two must not be paired by position.
void Anchor3D::add(const Eigen::Vector3d& p, std::int32_t point_id) {
    if (p3d_ids.insert(std::uint64_t(std::int64_t(point_id))).second) points.push_back(Anchor3dPoint{p, {}});
}

void Anchor3D::clear() {
    p3d_ids.clear();
    points.clear();
}

std::size_t Anchor3D::count_retrieve(const std::set<std::uint64_t>& ids) const {
    std::size_t n = 0;
    for (std::uint64_t id_ : p3d_ids) n += ids.count(id_);
    return n;
}

std::size_t Anchor3D::count_retrieve(const std::vector<std::uint64_t>& ids) const {
    return count_retrieve(std::set<std::uint64_t>(ids.begin(), ids.end()));
}

bool Anchor3D::is_inside_a_sphere(const Eigen::Vector3d& p) const { return (p - pose.t).norm() < radius; }

// Dropping the second local coordinate leaves the distance to that axis, so the region has no end
// along it. With identity rotation, centre 0 and radius 2, the point (1, 50, 1) is at 1.41 and
// counts as inside.
bool Anchor3D::is_inside_a_plane(const Eigen::Vector3d& p) const {
    const Eigen::Vector3d q = pose.R.transpose() * (p - pose.t);
    return std::sqrt(q[0] * q[0] + q[2] * q[2]) < radius;
}

double Anchor3D::region_distance(const Eigen::Vector3d& p) const {
    switch (type) {
        case ANCHOR_SPHERE:
            return (p - pose.t).norm();
        case ANCHOR_PLANE:
        case ANCHOR_PLANE2: {
            const Eigen::Vector3d q = pose.R.transpose() * (p - pose.t);
            return std::sqrt(q[0] * q[0] + q[2] * q[2]);
        }
    }
    // Callers test d >= 0 as well as d < radius, so this value keeps an unknown type from
    // accepting points.
    return -1.0;
}

bool Anchor3D::is_inside(const Eigen::Vector3d& p) const {
    const double d = region_distance(p);
    return d >= 0.0 && d < radius;
}

fq::Transform_<double> Anchor3D::shift_pose() const { return fq::from_coordinate_system_of(shift, pose); }

Eigen::Vector3d Anchor3D::shifted_p3d(const Eigen::Vector3d& p) const { return shift.R * p + shift.t; }

// Assigns a new index instead of changing the old one, so copies of the anchor made earlier keep
// the index they share.
void Anchor3D::build_index() { patch_index = std::make_shared<PatchesIndex>(row_descriptors); }

void Anchor3D::finalize(const Solution& map) {
    std::cout << " === finalize === " << 147 << std::endl;
    initialized = true;
    points.clear();
    row_descriptors.clear();
    point_of_row.clear();
    StaleIds stale{"Anchor3D::finalize"};
    // The set is walked in ascending order, so points end up sorted by id. Stale ids stay in
    // p3d_ids, which can therefore be larger than points.
    for (std::uint64_t i3d : p3d_ids) {
        if (i3d >= map.p3ds.size()) {
            stale.skip(i3d, map.p3ds.size());
            continue;
        }
        const std::int32_t position = std::int32_t(points.size());
        points.push_back(Anchor3dPoint{map.p3ds[i3d], {}});
        // A point without an observation list is kept, only without descriptors.
        if (i3d >= map.i3d_to_i2d.size()) continue;
        for (std::int32_t i2d : map.i3d_to_i2d[i3d]) {
            if (i2d < 0 || std::size_t(i2d) >= map.descriptors.size()) continue;
            const w::DescriptorFACD& d = map.descriptors[std::size_t(i2d)];
            // Each descriptor is stored twice: under its point and as a row for the index. Both
            // row vectors must grow together, since point_of_row leads from a row back to its
            // point: two points with 2 and 1 descriptors give {0, 0, 1}.
            points.back().descriptors.push_back(d);
            row_descriptors.push_back(d);
            point_of_row.push_back(position);
        }
    }
    std::cout << " Anchor size  " << points.size() << std::endl;
    build_index();
    // Without descriptors the index holds no rows and no search structure.
    if (patch_index->empty()) FQ_LOG(fq::log::WARNING) << " -> sAnchor index is not created";
}

void Anchor3D::gather(const Solution& map, const std::vector<std::uint64_t>& ids) {
    StaleIds stale{"Anchor3D::update"};
    for (std::uint64_t i3d : ids) {
        if (i3d >= map.p3ds.size()) {
            stale.skip(i3d, map.p3ds.size());
            continue;
        }
        const Eigen::Vector3d& p = map.p3ds[i3d];
        const double d = region_distance(p);
        // add ignores ids it already has, so repeated calls with overlapping lists create no
        // duplicates, and a point keeps the position it had when first gathered.
        if (d >= 0.0 && d < radius) add(p, std::int32_t(i3d));
    }
}

std::string Anchor3D::serialize_to_string(const Anchor3D& a) {
    std::size_t descriptors = 0;
    for (const Anchor3dPoint& p : a.points) descriptors += p.descriptors.size();
    // Must equal the bytes put below, because the writer never checks the end of the buffer; a new
    // field needs a change in both places. The 32 bytes per point are three doubles and the
    // descriptor count.
    const std::size_t size = kFixedFields + 8 + 8 * a.p3d_ids.size() + 8 + 4 * a.point_of_row.size() + 8 +
                             kAnchorDescriptorBytes * a.row_descriptors.size() + 8 + 32 * a.points.size() +
                             kAnchorDescriptorBytes * descriptors;
    std::string out(size, '\0');
    // The variable w does not disturb w::DescriptorFACD below: name lookup before :: ignores
    // variables.
    LittleEndianWriter w(out.data());
    w.put(std::int32_t(a.type));
    w.put(a.pose);
    w.put(a.shift);
    w.put(a.radius);
    w.put(a.param);
    w.put(a.id);
    w.put(std::uint8_t(a.initialized ? 1 : 0));
    w.put(std::uint8_t(a.lost ? 1 : 0));
    w.put(std::uint64_t(a.p3d_ids.size()));
    for (std::uint64_t i : a.p3d_ids) w.put(i);
    w.put(std::uint64_t(a.point_of_row.size()));
    w.put_array(a.point_of_row.data(), a.point_of_row.size());
    w.put(std::uint64_t(a.row_descriptors.size()));
    for (const w::DescriptorFACD& d : a.row_descriptors) w.put(d);
    w.put(std::uint64_t(a.points.size()));
    for (const Anchor3dPoint& p : a.points) {
        w.put_array(p.p3d.data(), 3);
        w.put(std::uint64_t(p.descriptors.size()));
        for (const w::DescriptorFACD& d : p.descriptors) w.put(d);
    }
    return out;
}

// The bytes are a snapshot that no longer depends on the anchor and live as long as some copy of
// the returned pointer.
std::pair<std::shared_ptr<std::uint8_t[]>, std::uint64_t> Anchor3D::get_raw_data() const {
    const std::string record = serialize_to_string(*this);
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[record.size()]);
    std::memcpy(bytes.get(), record.data(), record.size());
    return {bytes, record.size()};
}
