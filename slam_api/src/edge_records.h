// The two fixed-size records of the mixed-mode exchange with the device: the device's
// localisation (Export_local_map_info) and the host's local map sent back (Import_local_map_info).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace fq::edge {

// Both records are little-endian with no header, length or checksum: their sizes identify them.
// Rotations are 3×3 floats stored row by row (element (r, c) at 3r + c).
inline constexpr std::size_t kExportSize = 74872;  // device to host
inline constexpr std::size_t kImportSize = 110704; // host to device
inline constexpr std::size_t kMaxFeatures = 768;   // per camera pair
inline constexpr std::size_t kMaxUsedPoints = 2304;
inline constexpr std::size_t kMaxSentPoints = 1152;
inline constexpr std::size_t kDescriptorSize = 16;
// used_i3d values from here on name extra points, below it local-map points.
inline constexpr std::int32_t kFirstExtraPointId = 10000000;
// Descriptor values travel as 16-bit integers, scaled by this.
inline constexpr float kDescriptorScale = 32767.0f;

// The device's record. The host never reads it through this struct (the decoder reads the bytes
// at these offsets); the struct gives the offsets and lets tools build records.
struct Export_local_map_info {
    std::uint32_t id_first;
    std::uint8_t reserved_0[4];
    std::uint64_t id_second;
    std::int32_t state;
    std::uint8_t reserved_1[4];
    std::int64_t timestamp_us;
    float rotation[9];
    float translation[3];
    float calibration[38];  // the first 152 bytes of a CalibrationRawUCM: cameras 0 and 1
    std::int32_t used_i3d[kMaxUsedPoints];
    std::int32_t used_i3d_size;
    std::int32_t range2[2][2];  // [begin, end) of cameras 0 and 1 in keypoints
    std::uint16_t keypoints[kMaxFeatures][2];
    std::int16_t descriptors[kMaxFeatures][kDescriptorSize];
    std::int32_t range2_pair2[2][2];  // cameras 2 and 3
    std::uint16_t keypoints_pair2[kMaxFeatures][2];
    std::int16_t descriptors_pair2[kMaxFeatures][kDescriptorSize];
    std::uint8_t nb_cameras;
    std::uint8_t reserved_2[3];
    std::int32_t used_feature[kMaxUsedPoints];  // feature index of each used_i3d entry
    std::int32_t used_i3d_range[2][2];          // [begin, end) into used_i3d of cameras 0 and 1
    std::uint8_t feature_flags[kMaxFeatures];
    float motion_values[4];
    std::int16_t nb_matches_loc1_left;
    std::int16_t nb_matches_loc1_right;
    std::int16_t nb_matches_loc2_left;
    std::int16_t nb_matches_loc2_right;
    std::int16_t nb_inliers;
    std::int16_t nb_local_map_size;
    std::uint32_t nb_candidat_1;
    std::uint32_t nb_candidat_2;
    std::uint8_t is_lost_feature;
    std::uint8_t reserved_3[3];
    float previous_rotation[9];
    float previous_translation[3];
};

// The host's answer; the encoder clears it whole before filling it, reserved bytes included.
struct Import_local_map_info {
    std::uint32_t id_first;
    std::uint8_t reserved_0[4];
    std::uint64_t id_second;
    std::uint32_t state;
    std::uint32_t nb_points;
    float points[kMaxSentPoints][3];
    std::uint32_t point_ids[kMaxSentPoints];
    std::int16_t descriptors[kMaxSentPoints][kDescriptorSize];
    std::uint32_t ranges[2][2];
    std::uint32_t nb_more_points;
    float more_points[kMaxSentPoints][3];
    std::uint32_t more_point_ids[kMaxSentPoints];
    std::int16_t more_descriptors[kMaxSentPoints][kDescriptorSize];
    std::uint32_t more_ranges[2][2];
    float rotation[9];
    float translation[3];
    std::uint8_t reserved_1[4];
};

// The structs are copied to and from the wire as they lie in memory.
static_assert(std::endian::native == std::endian::little);

static_assert(sizeof(Export_local_map_info) == kExportSize);
static_assert(offsetof(Export_local_map_info, id_second) == 8);
static_assert(offsetof(Export_local_map_info, state) == 16);
static_assert(offsetof(Export_local_map_info, timestamp_us) == 24);
static_assert(offsetof(Export_local_map_info, rotation) == 32);
static_assert(offsetof(Export_local_map_info, translation) == 68);
static_assert(offsetof(Export_local_map_info, calibration) == 80);
static_assert(offsetof(Export_local_map_info, used_i3d) == 232);
static_assert(offsetof(Export_local_map_info, used_i3d_size) == 9448);
static_assert(offsetof(Export_local_map_info, range2) == 9452);
static_assert(offsetof(Export_local_map_info, keypoints) == 9468);
static_assert(offsetof(Export_local_map_info, descriptors) == 12540);
static_assert(offsetof(Export_local_map_info, range2_pair2) == 37116);
static_assert(offsetof(Export_local_map_info, keypoints_pair2) == 37132);
static_assert(offsetof(Export_local_map_info, descriptors_pair2) == 40204);
static_assert(offsetof(Export_local_map_info, nb_cameras) == 64780);
static_assert(offsetof(Export_local_map_info, used_feature) == 64784);
static_assert(offsetof(Export_local_map_info, used_i3d_range) == 74000);
static_assert(offsetof(Export_local_map_info, feature_flags) == 74016);
static_assert(offsetof(Export_local_map_info, motion_values) == 74784);
static_assert(offsetof(Export_local_map_info, nb_matches_loc1_left) == 74800);
static_assert(offsetof(Export_local_map_info, nb_matches_loc1_right) == 74802);
static_assert(offsetof(Export_local_map_info, nb_matches_loc2_left) == 74804);
static_assert(offsetof(Export_local_map_info, nb_matches_loc2_right) == 74806);
static_assert(offsetof(Export_local_map_info, nb_inliers) == 74808);
static_assert(offsetof(Export_local_map_info, nb_local_map_size) == 74810);
static_assert(offsetof(Export_local_map_info, nb_candidat_1) == 74812);
static_assert(offsetof(Export_local_map_info, nb_candidat_2) == 74816);
static_assert(offsetof(Export_local_map_info, is_lost_feature) == 74820);
static_assert(offsetof(Export_local_map_info, previous_rotation) == 74824);
static_assert(offsetof(Export_local_map_info, previous_translation) == 74860);

static_assert(sizeof(Import_local_map_info) == kImportSize);
static_assert(offsetof(Import_local_map_info, id_second) == 8);
static_assert(offsetof(Import_local_map_info, state) == 16);
static_assert(offsetof(Import_local_map_info, nb_points) == 20);
static_assert(offsetof(Import_local_map_info, points) == 24);
static_assert(offsetof(Import_local_map_info, point_ids) == 13848);
static_assert(offsetof(Import_local_map_info, descriptors) == 18456);
static_assert(offsetof(Import_local_map_info, ranges) == 55320);
static_assert(offsetof(Import_local_map_info, nb_more_points) == 55336);
static_assert(offsetof(Import_local_map_info, more_points) == 55340);
static_assert(offsetof(Import_local_map_info, more_point_ids) == 69164);
static_assert(offsetof(Import_local_map_info, more_descriptors) == 73772);
static_assert(offsetof(Import_local_map_info, more_ranges) == 110636);
static_assert(offsetof(Import_local_map_info, rotation) == 110652);
static_assert(offsetof(Import_local_map_info, translation) == 110688);

}  // namespace fq::edge
