/*
 * Translates between the fixed-size records exchanged with a device and the structures of the
 * localisation code. Incoming bytes are size-checked, read field by field into a DataFromDevice,
 * and then copied or moved into a ResultLoc. Outgoing, a LocalBase becomes a DataFromHost and then
 * an Import_local_map_info. The byte reader checks nothing itself, so ranges and indexes are
 * tested while decoding: a bad feature range drops the record, a bad used point is only left out.
 * Rotations travel row by row and are held column by column in between. A separate path prints a
 * record's raw values.
 */
#include "slam_api/src/edge_exchange.h"

#include "slam/cameras/camera_system.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/core/rotation.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <iomanip>
#include <limits>

namespace {

using fq::edge::Export_local_map_info;
using fq::edge::Import_local_map_info;
using fq::edge::kDescriptorSize;
using fq::edge::kExportSize;
using fq::edge::kMaxFeatures;
using fq::edge::kMaxSentPoints;
using fq::edge::kMaxUsedPoints;

// Little-endian reads at byte offsets of a record whose size the caller has checked against
// kExportSize; every offset below is a field offset plus an index checked against its array.
class Le {
public:
    // Only the pointer is kept, so the record must outlive the reader.
    explicit Le(const std::uint8_t* bytes_) : bytes(bytes_) {}

    std::uint8_t u8(std::size_t at) const { return bytes[at]; }
    // Put together from single bytes, so neither the host's byte order nor the alignment of the
    // offset matters: the bytes 0x34, 0x12 give 0x1234.
    std::uint16_t u16(std::size_t at) const { return std::uint16_t(bytes[at] | unsigned(bytes[at + 1]) << 8); }
    // The signed readers reuse the unsigned ones and reinterpret the bits, so 0xFFFF reads as -1.
    std::int16_t i16(std::size_t at) const { return std::int16_t(u16(at)); }
    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    }
    std::int32_t i32(std::size_t at) const { return std::int32_t(u32(at)); }
    std::uint64_t u64(std::size_t at) const { return std::uint64_t(u32(at)) | std::uint64_t(u32(at + 4)) << 32; }
    std::int64_t i64(std::size_t at) const { return std::int64_t(u64(at)); }
    float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }

    // begin and end of entry i of an i32[2][2] range table.
    std::pair<std::int32_t, std::int32_t> range(std::size_t at, std::size_t i) const {
        // An entry takes 8 bytes: entry 1 has its begin at at + 8 and its end at at + 12. Nothing
        // is checked here; callers test the pair before using it as an index.
        return {i32(at + 8 * i), i32(at + 8 * i + 4)};
    }
    // A wire rotation (row by row) into column-by-column order.
    void rotation(std::size_t at, std::array<float, 9>& column_major) const {
        // The element in row 0, column 2 is read at byte offset 8 and stored at index 6.
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) column_major[3 * c + r] = f32(at + 4 * (3 * r + c));
    }

private:
    const std::uint8_t* bytes;
};

// The offsets are taken from the struct, so its layout is the wire format: moving or resizing a
// field there changes what is read here.
#define EXPORT_AT(field) offsetof(Export_local_map_info, field)

// The features of one camera pair. False when a range is not within [0, 768].
bool decode_features(const Le& in, DataFromDevice& data, std::int32_t first_camera, std::size_t ranges_at,
                     std::size_t keypoints_at, std::size_t descriptors_at, bool first_pair) {
    // Features are appended camera after camera, and the caller decodes the pairs in order. When
    // the second camera's range is refused, the first camera's features are already in data, so
    // data must not be used after false.
    for (std::int32_t k = 0; k < 2; ++k) {
        const auto [begin, end] = in.range(ranges_at, std::size_t(k));
        // This test bounds every index in the loop below. An empty range with begin equal to end
        // is accepted, and end may equal kMaxFeatures because it is exclusive.
        if (begin < 0 || end > std::int32_t(kMaxFeatures) || begin > end) {
            AsyncCout line(std::cout);
            line << " DataFromDevice: Features range skipped: " << begin << ", " << end;
            line.dump();
            FQ_LOG(fq::log::ERROR) << "DataFromDevice: record dropped, feature range [" << begin << ", " << end
                                   << ") of camera " << first_camera + k << " is not within the " << kMaxFeatures
                                   << " features";
            return false;
        }
        const std::int32_t camera = first_camera + k;
        data.feature_ranges.emplace_back(begin, end, camera);
        for (std::int32_t i = begin; i < end; ++i) {
            // A keypoint is two 16-bit values, 4 bytes in all, so feature 10 has its x at offset
            // 40 and its y at offset 42.
            const std::size_t point_at = keypoints_at + 4 * std::size_t(i);
            data.p2ds.emplace_back(float(in.u16(point_at)), float(in.u16(point_at + 2)));
            const std::size_t descriptor_at = descriptors_at + 2 * kDescriptorSize * std::size_t(i);
            // Only the first pair has feature flags and gets its descriptors scaled back to float;
            // the second pair keeps the raw 16-bit values. This is why feature_flags can be
            // shorter than p2ds.
            if (first_pair) {
                data.feature_flags.push_back(in.u8(EXPORT_AT(feature_flags) + std::size_t(i)) != 0);
                std::array<float, 16> values;
                for (std::size_t j = 0; j < kDescriptorSize; ++j)
                    values[j] = float(in.i16(descriptor_at + 2 * j)) / fq::edge::kDescriptorScale;
                data.descriptors.emplace_back(values);
            } else {
                std::array<std::int16_t, 16> values;
                for (std::size_t j = 0; j < kDescriptorSize; ++j) values[j] = in.i16(descriptor_at + 2 * j);
                data.descriptors.emplace_back(values, false);
            }
        }
    }
    return true;
}

// The used points of cameras 0 and 1: one range per camera in both range lists, empty for a
// camera whose entries are left out.
void decode_used_points(const Le& in, DataFromDevice& data) {
    // Bad entries are counted and reported in one line at the end, so a damaged record does not
    // flood the log.
    std::size_t bad_ranges = 0;
    std::size_t bad_features = 0;
    const std::size_t features = data.p2ds.size();
    for (std::int32_t camera = 0; camera < 2; ++camera) {
        // The new ranges count positions in the decoded lists, not in the record, since entries
        // are split over two lists and some are dropped. If camera 0 has 5 entries, of which 2 are
        // extra points and 1 is bad, it gets [0, 2) in both lists and camera 1 starts at 2 in
        // both.
        const std::int32_t local_start = std::int32_t(data.i3ds.size());
        const std::int32_t more_start = std::int32_t(data.more_i3ds.size());
        const auto [begin, end] = in.range(EXPORT_AT(used_i3d_range), std::size_t(camera));
        if (begin < 0 || begin > end || end > std::int32_t(kMaxUsedPoints)) {
            ++bad_ranges;
        } else {
            for (std::int32_t k = begin; k < end; ++k) {
                const std::int32_t id = in.i32(EXPORT_AT(used_i3d) + 4 * std::size_t(k));
                const std::int32_t feature = in.i32(EXPORT_AT(used_feature) + 4 * std::size_t(k));
                // Tested against the features decoded before, so that later code can use the
                // stored index on p2ds directly.
                if (feature < 0 || std::size_t(feature) >= features) {
                    ++bad_features;
                    continue;
                }
                // The identifier alone decides between local-map and extra points. Point and
                // feature go to the same pair of lists, which keeps i3ds with i2ds and more_i3ds
                // with more_i2ds at equal length.
                const bool extra = id >= fq::edge::kFirstExtraPointId;
                (extra ? data.more_i3ds : data.i3ds).push_back(std::uint32_t(id));
                (extra ? data.more_i2ds : data.i2ds).push_back(std::uint32_t(feature));
            }
        }
        // Added also after a bad range, where start and end are equal, so both range lists have
        // one entry per camera.
        data.i3d_ranges.emplace_back(local_start, std::int32_t(data.i3ds.size()), camera);
        data.more_ranges.emplace_back(more_start, std::int32_t(data.more_i3ds.size()), camera);
    }
    if (bad_ranges + bad_features > 0)
        FQ_LOG(fq::log::ERROR) << "DataFromDevice: left out " << bad_ranges << " used-point range(s) outside the "
                               << kMaxUsedPoints << " entries and " << bad_features
                               << " used point(s) whose feature index is not one of the " << features
                               << " features";
}

// A view without a copy, valid only as long as the record.
std::span<const std::uint8_t> bytes_of(const Export_local_map_info& record) {
    return {reinterpret_cast<const std::uint8_t*>(&record), sizeof(record)};
}

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain cast would
// give a negative number.
std::int32_t to_i32(std::uint64_t v) {
    return std::int32_t(std::min<std::uint64_t>(v, std::uint64_t(std::numeric_limits<std::int32_t>::max())));
}

// Limits a range end to the table size: -1 becomes 0 and anything above kMaxSentPoints becomes
// kMaxSentPoints.
std::uint32_t to_wire_range(std::int32_t v) {
    return std::uint32_t(std::clamp<std::int32_t>(v, 0, std::int32_t(kMaxSentPoints)));
}

std::int16_t to_wire_descriptor(float value) {
    const float scaled = value * fq::edge::kDescriptorScale;
    // Only NaN differs from itself. It has to be caught here because clamp lets it through and
    // converting it to an integer is undefined.
    if (!(scaled == scaled)) return 0;
    // Values beyond ±1.0 are held at ±kDescriptorScale, and the conversion drops the fraction
    // towards zero.
    return std::int16_t(std::clamp(scaled, -fq::edge::kDescriptorScale, fq::edge::kDescriptorScale));
}

// Points, identifiers, descriptors and, for exactly two cameras, ranges of one point set.
template <std::size_t N>
std::uint32_t encode_points(const w::Points3f& points, const std::vector<std::int32_t>& ids,
                            const w::Descriptors& descriptors, const std::vector<fq::RangeCameraIndex>& ranges,
                            float (&out_points)[N][3], std::uint32_t (&out_ids)[N],
                            std::int16_t (&out_descriptors)[N][kDescriptorSize], std::uint32_t (&out_ranges)[2][2]) {
    // Points beyond the array are dropped. Where identifiers or descriptors are fewer than the
    // points, the remaining slots keep the zeros the caller has put into the record.
    const std::size_t n = std::min(points.size(), N);
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) out_points[i][k] = points[i][k];
        if (i < ids.size()) out_ids[i] = std::uint32_t(ids[i]);
        if (i < descriptors.size())
            for (std::size_t j = 0; j < kDescriptorSize; ++j)
                out_descriptors[i][j] = to_wire_descriptor(descriptors[i].values[j]);
    }
    // With any other number of ranges the table stays zero.
    if (ranges.size() == 2) {
        for (std::size_t c = 0; c < 2; ++c) {
            out_ranges[c][0] = to_wire_range(ranges[c].begin);
            out_ranges[c][1] = to_wire_range(ranges[c].end);
        }
    }
    // The number of points written, which can be lower than points.size().
    return std::uint32_t(n);
}

}  // namespace

namespace fq::edge {

// The state is the index into the table, so the order of the names matters: 4 gives
// LOC_WAITING_RELOC, while -1 and 6 give UNDEF.
const char* state_name(std::int64_t state) {
    static const char* const names[] = {"NO_MAP",   "NO_MAP_TRYING_ORIENTATION", "NEW_MAP_INIT",
                                        "NEW_MAP",  "LOC_WAITING_RELOC",         "RELOC_DONE"};
    return state >= 0 && state < 6 ? names[state] : "UNDEF";
}

// Leaves the colour switched on; creset() has to follow at the end of the text.
std::string header() { return couleur.cyan() + couleur.bold() + "[Edg] "; }
std::string creset() { return couleur.reset(); }

}  // namespace fq::edge

bool convert(std::span<const std::uint8_t> record, DataFromDevice& data) {
    // Cleared first, so nothing of an earlier record remains, whatever the outcome.
    data = DataFromDevice{};
    // Must come before the first read, since the reader has no bounds of its own.
    if (record.size() != kExportSize) {
        FQ_LOG(fq::log::ERROR) << "DataFromDevice: a device record holds " << kExportSize << " bytes, not "
                               << record.size();
        return false;
    }
    const Le in(record.data());
    data.id_second = in.u64(EXPORT_AT(id_second));
    data.state = in.u32(EXPORT_AT(state));
    for (std::size_t k = 0; k < 4; ++k) data.motion_values[k] = in.f32(EXPORT_AT(motion_values) + 4 * k);

    // One allocation per list: the features of the ranges that will be decoded, at most 4 × 768.
    const bool four = in.u8(EXPORT_AT(nb_cameras)) == 4;
    // Ranges that fail the test add nothing here and are refused by decode_features afterwards.
    // Two cameras with [0, 300) and [300, 650) announce 650 features.
    std::size_t announced = 0;
    for (std::size_t c = 0; c < (four ? 4u : 2u); ++c) {
        const auto [begin, end] = in.range(c < 2 ? EXPORT_AT(range2) : EXPORT_AT(range2_pair2), c % 2);
        if (begin >= 0 && begin <= end && end <= std::int32_t(kMaxFeatures)) announced += std::size_t(end - begin);
    }
    data.p2ds.reserve(announced);
    data.descriptors.reserve(announced);
    // Flags exist for the first pair only, hence at most two cameras' worth.
    data.feature_flags.reserve(std::min<std::size_t>(announced, 2 * kMaxFeatures));

    if (!decode_features(in, data, 0, EXPORT_AT(range2), EXPORT_AT(keypoints), EXPORT_AT(descriptors), true))
        return false;
    if (four &&
        !decode_features(in, data, 2, EXPORT_AT(range2_pair2), EXPORT_AT(keypoints_pair2),
                         EXPORT_AT(descriptors_pair2), false))
        return false;

    in.rotation(EXPORT_AT(rotation), data.rotation);
    for (std::size_t k = 0; k < 3; ++k) data.translation[k] = in.f32(EXPORT_AT(translation) + 4 * k);
    // Microseconds to seconds: 2,500,000 becomes 2.5.
    data.time = double(in.i64(EXPORT_AT(timestamp_us))) * 1e-6;
    in.rotation(EXPORT_AT(previous_rotation), data.previous_pose.R);
    for (std::size_t k = 0; k < 3; ++k)
        data.previous_pose.t[k] = in.f32(EXPORT_AT(previous_translation) + 4 * k);

    // The device sends the two cameras of the raw record; its time shift and the rest stay zero.
    std::array<std::uint8_t, CalibrationRawUCM::kSize> raw{};
    std::memcpy(raw.data(), record.data() + EXPORT_AT(calibration), sizeof(Export_local_map_info::calibration));
    data.calibration.from_bytes(raw.data(), raw.size());

    // Has to run after the features are decoded, because each used point's feature index is tested
    // against their number.
    decode_used_points(in, data);
    data.local_map_size = in.i16(EXPORT_AT(nb_local_map_size));
    return true;
}

bool convert(const Export_local_map_info& record, DataFromDevice& data) { return convert(bytes_of(record), data); }

namespace {

// Everything except the lists that the two forms of the conversion copy or move.
void convert_rest(const DataFromDevice& data, ResultLoc& result) {
    // The state and the second identifier return to the link fields from which convert(LocalBase,
    // DataFromHost) takes them.
    result.link_id = data.state;
    result.link_handle = data.id_second;
    result.gyro_norm = data.motion_values[0];
    // Counts local-map points only; the extra points are counted in more_result.
    result.nb_inliers = data.i3ds.size();
    result.pose_set = 1;

    // The result may be one used before, so its range lists are emptied before being filled.
    result.ranges.clear();
    for (const fq::RangeCameraIndex& r : data.feature_ranges)
        result.ranges.emplace_back(0, std::uint64_t(r.camera), std::uint64_t(r.begin), std::uint64_t(r.end));

    // Eigen matrices are column-major by default, which matches the order Le::rotation stores. Row
    // order would give the transpose, that is the inverse rotation.
    result.pose.R = Eigen::Map<const Eigen::Matrix3f>(data.rotation.data()).cast<double>();
    result.pose.t = Eigen::Map<const Eigen::Vector3f>(data.translation.data()).cast<double>();
    result.pose.time = data.time;
    result.previous_pose.R = Eigen::Map<const Eigen::Matrix3f>(data.previous_pose.R.data()).cast<double>();
    result.previous_pose.t = Eigen::Map<const Eigen::Vector3f>(data.previous_pose.t.data()).cast<double>();
    result.previous_pose.time = data.previous_pose.time;

    // The calibration is the device's: values that make no camera leave the result without a rig,
    // which the map module refuses.
    try {
        result.cameras = create_camera_system<float>(convert_calibration(make_calibration(data.calibration)));
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::ERROR) << "DataFromDevice: the device calibration gives no camera rig: " << e.what();
        result.cameras = fq::MultiCameras_<float>();
    }

    result.inlier_ranges.clear();
    for (const fq::RangeCameraIndex& r : data.i3d_ranges)
        result.inlier_ranges.emplace_back(0, std::uint64_t(r.camera), std::uint64_t(r.begin), std::uint64_t(r.end));

    result.more_result.ranges.clear();
    result.more_result.obs.clear();
    // Bounded by the shorter list, because a DataFromDevice filled by other code need not have
    // lists of equal length.
    const std::size_t extra = std::min(data.more_i3ds.size(), data.more_i2ds.size());
    for (const fq::RangeCameraIndex& r : data.more_ranges) {
        auto view = w::add_range(0, std::uint64_t(r.camera), result.more_result.ranges, result.more_result.obs);
        // Together the limits keep k inside both lists even when a range starts below 0 or ends
        // past them.
        for (std::int32_t k = std::max(r.begin, 0); k < r.end && std::size_t(k) < extra; ++k)
            result.more_result.add(std::int32_t(data.more_i3ds[k]), std::int32_t(data.more_i2ds[k]), true);
    }
    // Taken after the loop, so it counts the observations of all cameras.
    result.more_result.nb_inliers = std::uint32_t(result.more_result.obs.size());
    result.local_map_p3d_count = std::int16_t(data.local_map_size);
}

}  // namespace

// Leaves data unchanged, at the cost of copying the lists.
void convert(const DataFromDevice& data, ResultLoc& result) {
    convert_rest(data, result);
    result.p2ds = data.p2ds;
    result.descriptors = data.descriptors;
    result.i3ds = data.i3ds;
    result.i2ds = data.i2ds;
    result.feature_available = data.feature_flags;
}

// convert_rest must come first: it reads the size of i3ds and the extra points, and the lists are
// emptied by the moves that follow.
void convert(DataFromDevice&& data, ResultLoc& result) {
    convert_rest(data, result);
    result.p2ds = std::move(data.p2ds);
    result.descriptors = std::move(data.descriptors);
    result.i3ds = std::move(data.i3ds);
    result.i2ds = std::move(data.i2ds);
    result.feature_available = std::move(data.feature_flags);
}

// Decodes into a temporary, so a refused record leaves the result untouched.
bool convert(std::span<const std::uint8_t> record, ResultLoc& result) {
    DataFromDevice data;
    if (!convert(record, data)) return false;
    convert(std::move(data), result);
    return true;
}

bool convert(const Export_local_map_info& record, ResultLoc& result) { return convert(bytes_of(record), result); }

void convert(const LocalBase& base, DataFromHost& data) {
    data = DataFromHost{};
    data.state = base.link_id;
    data.id_first = base.local_map.link_seq;
    data.id_second = base.local_map.link_handle;

    data.points = base.local_map.p3ds;
    data.point_ids.reserve(base.local_map.i3ds.size());
    // Only the low 32 bits of an identifier travel: 2^32 + 5 is sent as 5.
    for (std::uint64_t i3d : base.local_map.i3ds) data.point_ids.push_back(std::int32_t(std::uint32_t(i3d)));
    data.descriptors = base.local_map.descriptors;
    for (const w::Range& r : base.local_map.ranges)
        data.ranges.emplace_back(to_i32(r.first), to_i32(r.end), to_i32(r.camera));

    data.more_points = base.more_points.p3ds;
    data.more_point_ids.reserve(base.more_points.ids.size());
    for (const More3dPointsId& id : base.more_points.ids) data.more_point_ids.push_back(id.to_int());
    data.more_descriptors = base.more_points.descriptors;
    for (const w::Range& r : base.more_points.ranges)
        data.more_ranges.emplace_back(to_i32(r.first), to_i32(r.end), to_i32(r.camera));

    // Copied in storage order; the record writer below expects column by column.
    for (std::size_t k = 0; k < 9; ++k) data.rotation[k] = float(base.reloc_pose.R.data()[k]);
    for (std::size_t k = 0; k < 3; ++k) data.translation[k] = float(base.reloc_pose.t[k]);
    data.time = base.reloc_pose.time;
}

void convert(const DataFromHost& data, Import_local_map_info& record) {
    // Clears padding and unused slots too. encode_points relies on it, as it writes only the slots
    // it has values for.
    std::memset(&record, 0, sizeof(record));
    record.id_first = std::uint32_t(data.id_first);
    record.id_second = data.id_second;
    record.state = data.state;
    // The count returned is the number actually stored, so it fits the arrays of the record.
    record.nb_points = encode_points(data.points, data.point_ids, data.descriptors, data.ranges, record.points,
                                     record.point_ids, record.descriptors, record.ranges);
    record.nb_more_points =
        encode_points(data.more_points, data.more_point_ids, data.more_descriptors, data.more_ranges,
                      record.more_points, record.more_point_ids, record.more_descriptors, record.more_ranges);
    // Back to the row order of the wire: index 6 in data, row 0 and column 2, goes to index 2.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) record.rotation[3 * r + c] = data.rotation[3 * c + r];
    for (std::size_t k = 0; k < 3; ++k) record.translation[k] = data.translation[k];
}

void convert(const LocalBase& base, Import_local_map_info& record) {
    DataFromHost data;
    convert(base, data);
    convert(data, record);
}

void display_info(const Export_local_map_info& record, std::ostream& out) { display_info(bytes_of(record), out); }

// Prints what the record says without judging it, so values that the decoder would refuse still
// show up. Only the size is required to be right.
void display_info(std::span<const std::uint8_t> record, std::ostream& out) {
    AsyncCout line(out);
    if (record.size() != kExportSize) {
        line << fq::edge::header() << "Receive packet from edge buffer of" << record.size() << "bytes, not"
             << kExportSize << fq::edge::creset();
        line.dump();
        return;
    }
    const Le in(record.data());
    const std::size_t t_at = EXPORT_AT(translation);
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = in.f32(EXPORT_AT(rotation) + 4 * std::size_t(3 * r + c));
    const Eigen::Vector3d angles = w::rotation_to_eulerZYX(R);
    // The end of camera 1's range is shown as the number of 3D points: with [0, 40) and [40, 70)
    // it gives 70.
    const std::int32_t used_end = in.range(EXPORT_AT(used_i3d_range), 1).second;

    line << fq::edge::header() << "Receive packet from edge buffer " << fq::edge::state_name(in.i32(EXPORT_AT(state)))
         << " [#" << in.u32(EXPORT_AT(id_first)) << "," << in.u64(EXPORT_AT(id_second)) << "], with " << used_end
         << " 3D points" << ", T=[" << in.f32(t_at) << "," << in.f32(t_at + 4) << "," << in.f32(t_at + 8)
         << "], angle=[" << std::setprecision(5) << angles[0] << "," << angles[1] << "," << angles[2] << "]"
         << fq::edge::creset();
    line.dump();

    const auto [b0, e0] = in.range(EXPORT_AT(range2), 0);
    const auto [b1, e1] = in.range(EXPORT_AT(range2), 1);
    line << " raw_data_from_device.range2                 [" << b0 << "," << e0 << "],[" << b1 << "," << e1 << "]";
    line.dump();

    const std::int32_t used_size = in.i32(EXPORT_AT(used_i3d_size));
    // The 64-bit value type holds the signed 16-bit and unsigned 32-bit counters alike without
    // loss.
    const std::pair<const char*, std::int64_t> counters[] = {
        {" raw_data_from_device.nb_matches_loc1_left  ", in.i16(EXPORT_AT(nb_matches_loc1_left))},
        {" raw_data_from_device.nb_matches_loc1_right ", in.i16(EXPORT_AT(nb_matches_loc1_right))},
        {" raw_data_from_device.nb_matches_loc2_left  ", in.i16(EXPORT_AT(nb_matches_loc2_left))},
        {" raw_data_from_device.nb_matches_loc2_right ", in.i16(EXPORT_AT(nb_matches_loc2_right))},
        {" raw_data_from_device.nb_inliers            ", in.i16(EXPORT_AT(nb_inliers))},
        {" raw_data_from_device.used_i3d_size         ", used_size},
        {" raw_data_from_device.used_i3d_range.data   ", used_end},
        {" raw_data_from_device.nb_local_map_size     ", in.i16(EXPORT_AT(nb_local_map_size))},
        {" raw_data_from_device.nb_candidat_1         ", in.u32(EXPORT_AT(nb_candidat_1))},
        {" raw_data_from_device.nb_candidat_2         ", in.u32(EXPORT_AT(nb_candidat_2))},
    };
    for (const auto& [label, value] : counters) {
        line << label << value;
        line.dump();
    }

    const unsigned lost = in.u8(EXPORT_AT(is_lost_feature));
    line << " raw_data_from_device.is_lost_feature       " << lost << " : "
         << (lost != 0 ? "localization failed" : "not enough features");
    line.dump();

    // The size comes straight from the record and bounds the loop below, so it is limited to the
    // table: -3 becomes 0.
    const std::size_t used = std::size_t(std::clamp<std::int32_t>(used_size, 0, std::int32_t(kMaxUsedPoints)));
    // Splits at the same identifier as decode_used_points, but over the raw table, so entries the
    // decoder leaves out are counted here as well.
    std::size_t n_local = 0;
    for (std::size_t k = 0; k < used; ++k)
        if (in.i32(EXPORT_AT(used_i3d) + 4 * k) < fq::edge::kFirstExtraPointId) ++n_local;
    const std::size_t n_extra = used - n_local;
    line << " raw inlier and more                        " << n_local << " + " << n_extra
         << (n_local + n_extra != 0 ? "" : " égale la tête à toto");
    line.dump();
}
