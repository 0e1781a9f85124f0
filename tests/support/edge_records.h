// Builders and readers of the mixed-mode exchange records for tests, fuzz seeds and benchmarks:
// the device's 74872-byte localisation record written field by field at its byte offsets, and
// little-endian reads of the host's 110704-byte reply (header only, standard library only).
//
// The offsets are written out here from the record's layout, not taken from the library's record
// structs, so that a layout fault in the library shows up as a test failure.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace wq::test {

class EdgeDeviceRecord {
public:
    static constexpr std::size_t kSize = 74872;

    EdgeDeviceRecord() : bytes(kSize, 0) {}

    EdgeDeviceRecord& id_first(std::uint32_t v) { return put(0, v); }
    EdgeDeviceRecord& id_second(std::uint64_t v) { return put(8, v); }
    EdgeDeviceRecord& state(std::int32_t v) { return put(16, v); }
    EdgeDeviceRecord& timestamp_us(std::int64_t v) { return put(24, v); }
    // Row by row, as on the wire.
    EdgeDeviceRecord& rotation(const std::array<float, 9>& rows) { return floats(32, rows); }
    EdgeDeviceRecord& translation(const std::array<float, 3>& t) { return floats(68, t); }
    // Camera c (0 or 1) of the raw calibration: rotation row by row, translation, fx fy u0 v0 xi
    // width height.
    EdgeDeviceRecord& calibration_camera(std::size_t c, const std::array<float, 9>& R, const std::array<float, 3>& T,
                                         const std::array<float, 7>& k) {
        const std::size_t at = 80 + 76 * c;
        floats(at, R);
        floats(at + 36, T);
        return floats(at + 48, k);
    }
    // Entry k of used_i3d and used_feature.
    EdgeDeviceRecord& used(std::size_t k, std::int32_t id, std::int32_t feature) {
        put(232 + 4 * k, id);
        return put(64784 + 4 * k, feature);
    }
    EdgeDeviceRecord& used_i3d_size(std::int32_t v) { return put(9448, v); }
    // Feature range of camera c (0-3): cameras 0-1 in range2, 2-3 in range2_pair2.
    EdgeDeviceRecord& feature_range(std::size_t c, std::int32_t begin, std::int32_t end) {
        const std::size_t at = (c < 2 ? 9452 : 37116) + 8 * (c % 2);
        put(at, begin);
        return put(at + 4, end);
    }
    // Feature i of pair 0 (cameras 0-1) or pair 1 (cameras 2-3).
    EdgeDeviceRecord& keypoint(std::size_t pair, std::size_t i, std::uint16_t x, std::uint16_t y) {
        const std::size_t at = (pair == 0 ? 9468 : 37132) + 4 * i;
        put(at, x);
        return put(at + 2, y);
    }
    EdgeDeviceRecord& descriptor(std::size_t pair, std::size_t i, const std::array<std::int16_t, 16>& d) {
        const std::size_t at = (pair == 0 ? 12540 : 40204) + 32 * i;
        for (std::size_t j = 0; j < 16; ++j) put(at + 2 * j, d[j]);
        return *this;
    }
    EdgeDeviceRecord& nb_cameras(std::uint8_t v) { return put(64780, v); }
    EdgeDeviceRecord& used_range(std::size_t c, std::int32_t begin, std::int32_t end) {
        put(74000 + 8 * c, begin);
        return put(74004 + 8 * c, end);
    }
    EdgeDeviceRecord& feature_flag(std::size_t i, std::uint8_t v) { return put(74016 + i, v); }
    EdgeDeviceRecord& motion_values(const std::array<float, 4>& v) { return floats(74784, v); }
    // nb_matches_loc1_left, _loc1_right, _loc2_left, _loc2_right, nb_inliers, nb_local_map_size.
    EdgeDeviceRecord& counters(const std::array<std::int16_t, 6>& v) {
        for (std::size_t k = 0; k < 6; ++k) put(74800 + 2 * k, v[k]);
        return *this;
    }
    EdgeDeviceRecord& candidates(std::uint32_t first, std::uint32_t second) {
        put(74812, first);
        return put(74816, second);
    }
    EdgeDeviceRecord& is_lost_feature(std::uint8_t v) { return put(74820, v); }
    EdgeDeviceRecord& previous_rotation(const std::array<float, 9>& rows) { return floats(74824, rows); }
    EdgeDeviceRecord& previous_translation(const std::array<float, 3>& t) { return floats(74860, t); }

    // A plausible stereo calibration: 640 × 480 unified cameras 10 cm apart, axes of the body.
    EdgeDeviceRecord& stereo_calibration() {
        const std::array<float, 9> I{1, 0, 0, 0, 1, 0, 0, 0, 1};
        calibration_camera(0, I, {-0.05f, 0, 0}, {280, 280, 320, 240, 0.6f, 640, 480});
        return calibration_camera(1, I, {0.05f, 0, 0}, {280, 280, 320, 240, 0.6f, 640, 480});
    }

    const std::uint8_t* data() const { return bytes.data(); }
    std::size_t size() const { return bytes.size(); }

    std::vector<std::uint8_t> bytes;

private:
    template <typename T>
    EdgeDeviceRecord& put(std::size_t at, T value) {
        using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                     std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        const U u = std::bit_cast<U>(value);
        for (std::size_t b = 0; b < sizeof(T); ++b) bytes.at(at + b) = std::uint8_t(u >> (8 * b));
        return *this;
    }
    template <std::size_t N>
    EdgeDeviceRecord& floats(std::size_t at, const std::array<float, N>& v) {
        for (std::size_t k = 0; k < N; ++k) put(at + 4 * k, v[k]);
        return *this;
    }
};

// Little-endian reads of the host's reply at the offsets of its layout.
class EdgeHostRecord {
public:
    static constexpr std::size_t kSize = 110704;
    static constexpr std::size_t kPoints = 24, kPointIds = 13848, kDescriptors = 18456, kRanges = 55320,
                                 kNbMorePoints = 55336, kMorePoints = 55340, kMorePointIds = 69164,
                                 kMoreDescriptors = 73772, kMoreRanges = 110636, kRotation = 110652,
                                 kTranslation = 110688;

    explicit EdgeHostRecord(const std::uint8_t* bytes_) : bytes(bytes_) {}

    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    }
    std::uint64_t u64(std::size_t at) const { return std::uint64_t(u32(at)) | std::uint64_t(u32(at + 4)) << 32; }
    std::int16_t i16(std::size_t at) const { return std::int16_t(std::uint16_t(bytes[at] | bytes[at + 1] << 8)); }
    float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }

    std::uint32_t id_first() const { return u32(0); }
    std::uint64_t id_second() const { return u64(8); }
    std::uint32_t state() const { return u32(16); }
    std::uint32_t nb_points() const { return u32(20); }
    std::uint32_t nb_more_points() const { return u32(kNbMorePoints); }
    // more = false: the local-map points; true: the extra points.
    float point(bool more, std::size_t i, std::size_t k) const { return f32((more ? kMorePoints : kPoints) + 12 * i + 4 * k); }
    std::uint32_t point_id(bool more, std::size_t i) const { return u32((more ? kMorePointIds : kPointIds) + 4 * i); }
    std::int16_t descriptor(bool more, std::size_t i, std::size_t j) const {
        return i16((more ? kMoreDescriptors : kDescriptors) + 32 * i + 2 * j);
    }
    // Camera c, value 0 (begin) or 1 (end).
    std::uint32_t range(bool more, std::size_t c, std::size_t v) const {
        return u32((more ? kMoreRanges : kRanges) + 8 * c + 4 * v);
    }
    float rotation(std::size_t k) const { return f32(kRotation + 4 * k); }  // row by row
    float translation(std::size_t k) const { return f32(kTranslation + 4 * k); }

private:
    const std::uint8_t* bytes;
};

}  // namespace wq::test
