// The mixed-mode exchange with the device: the device record decoded into DataFromDevice and a
// localisation result, the host's local base encoded through DataFromHost into the reply record,
// and the diagnostic print of a device record.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/core/frame.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam_api/src/edge_records.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fq {

// A half-open index range [begin, end) of one camera.
struct RangeCameraIndex {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::int32_t camera = 0;

    RangeCameraIndex() = default;
    RangeCameraIndex(std::int32_t begin_, std::int32_t end_, std::int32_t camera_)
        : begin(begin_), end(end_), camera(camera_) {}
    bool operator==(const RangeCameraIndex&) const = default;
};

// Rotation column by column, translation, time in seconds (-1: none). A move exchanges the
// contents with the source.
template <typename T>
struct Pose_ {
    std::array<T, 9> R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<T, 3> t{};
    double time = -1.0;

    Pose_() = default;
    Pose_(const Pose_&) = default;
    Pose_& operator=(const Pose_&) = default;
    Pose_(Pose_&& other) noexcept { swap(other); }
    Pose_& operator=(Pose_&& other) noexcept {
        swap(other);
        return *this;
    }
    void swap(Pose_& other) noexcept {
        std::swap(R, other.R);
        std::swap(t, other.t);
        std::swap(time, other.time);
    }
};

// Appends RangeCameraIndex(start, indices.size(), camera) to ranges when it ends, start being the
// size of indices when it was made.
class AddRange {
public:
    AddRange(std::int32_t camera_, std::vector<RangeCameraIndex>& ranges_, std::vector<std::uint32_t>& indices_)
        : camera(camera_), start(std::int32_t(indices_.size())), ranges(ranges_), indices(indices_) {}
    ~AddRange() { ranges.emplace_back(start, std::int32_t(indices.size()), camera); }
    AddRange(const AddRange&) = delete;
    AddRange& operator=(const AddRange&) = delete;

private:
    std::int32_t camera;
    std::int32_t start;
    std::vector<RangeCameraIndex>& ranges;
    std::vector<std::uint32_t>& indices;
};

inline AddRange add_range(std::int32_t camera, std::vector<RangeCameraIndex>& ranges,
                          std::vector<std::uint32_t>& indices) {
    return AddRange(camera, ranges, indices);
}

}  // namespace fq

// What the device sent, in host layout. A moved-from record is valid but unspecified.
struct DataFromDevice {
    std::uint64_t id_first = 1;
    std::uint64_t id_second = 0;
    std::uint32_t state = 0;
    w::Points2f p2ds;
    w::Descriptors descriptors;
    std::vector<fq::RangeCameraIndex> feature_ranges;  // per camera, over p2ds
    std::vector<fq::RangeCameraIndex> i3d_ranges;      // per camera 0 and 1, over i3ds
    std::vector<std::uint32_t> i3ds;                   // used local-map points
    std::vector<std::uint32_t> i2ds;                   // their feature indices
    std::vector<fq::RangeCameraIndex> more_ranges;     // per camera 0 and 1, over more_i3ds
    std::vector<std::uint32_t> more_i3ds;              // used extra points (identifiers ≥ 10000000)
    std::vector<std::uint32_t> more_i2ds;
    std::int32_t local_map_size = 0;
    std::vector<bool> feature_flags;  // features of cameras 0 and 1
    std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // column by column
    std::array<float, 3> translation{};
    double time = -1.0;  // seconds
    fq::Pose_<float> previous_pose;
    CalibrationRawUCM calibration;
    std::array<double, 4> motion_values{};
};

// The local map to send, in host layout.
struct DataFromHost {
    std::uint64_t id_first = 0;
    std::uint64_t id_second = 0;
    std::uint32_t state = 0;
    w::Points3f points;
    std::vector<std::int32_t> point_ids;
    w::Descriptors descriptors;
    std::vector<fq::RangeCameraIndex> ranges;
    w::Points3f more_points;
    std::vector<std::int32_t> more_point_ids;
    w::Descriptors more_descriptors;
    std::vector<fq::RangeCameraIndex> more_ranges;
    std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // column by column
    std::array<float, 3> translation{};
    double time = -1.0;
};

// Decodes a device record from its bytes (little-endian reads at the record's offsets). False,
// with a logged line, when the record must be dropped: a size other than 74872 bytes, or a
// feature range that is not within 0 ≤ begin ≤ end ≤ 768; the target then holds what was decoded
// before the bad range. Used-point entries outside the used-point arrays or whose feature index
// names no decoded feature are left out, counted in one ERROR line.
bool convert(std::span<const std::uint8_t> record, DataFromDevice& data);
bool convert(const fq::edge::Export_local_map_info& record, DataFromDevice& data);
// Fills a localisation result: pose-valid, the rig built from the raw calibration (no camera,
// with an ERROR line, when that calibration cannot make one).
void convert(const DataFromDevice& data, ResultLoc& result);
// The same, moving the feature and used-point lists out of data.
void convert(DataFromDevice&& data, ResultLoc& result);
// Both steps through a temporary; false when the record is dropped (result then untouched).
bool convert(std::span<const std::uint8_t> record, ResultLoc& result);
bool convert(const fq::edge::Export_local_map_info& record, ResultLoc& result);

// The local base's map state, identifiers, points and extra points, and its reloc_pose.
void convert(const LocalBase& base, DataFromHost& data);
// Clears the record, then at most 1152 points and extra points; ranges only for exactly two
// cameras, each value within [0, 1152]; descriptor values times 32767, truncated toward zero and
// held within ±32767.
void convert(const DataFromHost& data, fq::edge::Import_local_map_info& record);
void convert(const LocalBase& base, fq::edge::Import_local_map_info& record);

// The record's summary, line by line through AsyncCout (records of any other size print one
// line saying so).
void display_info(const fq::edge::Export_local_map_info& record, std::ostream& out = std::cout);
void display_info(std::span<const std::uint8_t> record, std::ostream& out = std::cout);

namespace fq::edge {
// "NO_MAP" .. "RELOC_DONE" for 0 .. 5, "UNDEF" otherwise.
const char* state_name(std::int64_t state);
// Cyan, bold and "[Edg] "; the reset sequence.
std::string header();
std::string creset();
}  // namespace fq::edge
