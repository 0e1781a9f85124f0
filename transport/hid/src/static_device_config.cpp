// The static device configuration: block codec, text form, and the engine's exchanges.
#include "transport/hid/src/static_config_codec.h"

#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <variant>

namespace FqSlam {

namespace log = wq::hid::log;
using Config = StaticDeviceConfig;

namespace detail {

namespace {

// Both switches, in decodeStaticDeviceConfig and encodeStaticDeviceConfig, need a case for each
// value here. The text functions ignore the encoding and go by the type of the member pointer.
enum class Encoding {
    Float32,     // float bits; read back rounded to one decimal
    Unsigned,    // u8 or u16 as it is
    Scaled,      // value x scale in a u8 or u16, read back rounded to `decimals`
    Truncated,   // float truncated toward zero into a u8
    NmsRange,    // bits 0..13 of the word at offset 14
    AccRange,    // bits 14..15 of the word at offset 14: 2, 4, 8, 16 g as 0..3
    Switch,      // one bit of the byte at `offset`
    // Decodes as 0 and is skipped by the encoder, but still has its line in the text form, so a
    // value typed there is parsed and then not sent.
    HostOnly,    // not in the block
};

// One table row drives all four conversions: decode, encode, write text and parse text. Row order
// fixes the line order of the text file, so moving a row changes how existing files are read. The
// array size must match the number of rows, since a spare element would have a null key and a null
// member pointer.
struct Field {
    const char* key;
    // The alternative must suit the encoding, because the codec fetches it with std::get, which
    // throws on a mismatch: float for Float32, Scaled and Truncated, bool for Switch, int for the
    // rest.
    std::variant<float Config::*, int Config::*, bool Config::*> member;
    Encoding encoding;
    int offset = 0;
    int width = 1;          // bytes of an integer field
    int bit = 0;            // Switch
    float scale = 1.f;      // Scaled
    float decimals = 1.f;   // Scaled: 10 keeps one decimal, 100 two
    bool truncate = false;  // Scaled: toward zero instead of to nearest
};

Field u8(const char* key, int Config::*member, int offset) { return {key, member, Encoding::Unsigned, offset, 1}; }
Field u16(const char* key, int Config::*member, int offset) { return {key, member, Encoding::Unsigned, offset, 2}; }
// Width and scale together set the largest storable value, about 256 / scale for one byte and
// 65536 / scale for two: 1.0 at scale 256, 0.25 at 1024, and 4.0 for the two-byte field at 16384.
Field scaled(const char* key, float Config::*member, int offset, int width, float scale, float decimals,
             bool truncate = false) {
    return {key, member, Encoding::Scaled, offset, width, 0, scale, decimals, truncate};
}
Field sw(const char* key, bool Config::*member, int offset, int bit) {
    return {key, member, Encoding::Switch, offset, 1, bit};
}

// In the order of the record and of the text file.
const std::array<Field, 49> kFields{{
    {"COMPARE_DESCRIPTOR_THRESHOLD", &Config::COMPARE_DESCRIPTOR_THRESHOLD, Encoding::Float32, 0, 4},
    u16("MAPPING_ADD_P3D_THRESHOLD", &Config::MAPPING_ADD_P3D_THRESHOLD, 4),
    u16("LOC_INLIER_THRESHOLD", &Config::LOC_INLIER_THRESHOLD, 6),
    scaled("EPIPOLAR_DISTANCE", &Config::EPIPOLAR_DISTANCE, 8, 2, 16384.f, 100.f, true),
    u16("PLL_CONFIG_MHZ", &Config::PLL_CONFIG_MHZ, 10),
    u16("IMU_CONFIG_FPS", &Config::IMU_CONFIG_FPS, 12),
    {"NON_MAX_SUPRESSION_RANGE", &Config::NON_MAX_SUPRESSION_RANGE, Encoding::NmsRange, 14, 2},
    u8("COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES", &Config::COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES, 16),
    u8("MATCH_RADIUS_LOC_1", &Config::MATCH_RADIUS_LOC_1, 17),
    u8("MATCH_RADIUS_LOC_2", &Config::MATCH_RADIUS_LOC_2, 18),
    u8("MAP_MATCHING_PREVIOUS_1", &Config::MAP_MATCHING_PREVIOUS_1, 19),
    u8("MAP_MATCHING_PREVIOUS_2", &Config::MAP_MATCHING_PREVIOUS_2, 20),
    u8("MAP_STEREO_MATCHING", &Config::MAP_STEREO_MATCHING, 21),
    u8("MINIMUM_INLIER_TO_BE_LOCALIZED", &Config::MINIMUM_INLIER_TO_BE_LOCALIZED, 22),
    {"MAP_CORRECTION_DISABLE", &Config::MAP_CORRECTION_DISABLE, Encoding::HostOnly},
    u16("DETECTOR_TARGET_FEATURES", &Config::DETECTOR_TARGET_FEATURES, 24),
    u8("DETECTOR_THRESHOLD_LOWER_LIMIT", &Config::DETECTOR_THRESHOLD_LOWER_LIMIT, 26),
    u8("DETECTOR_THRESHOLD_UPPER_LIMIT", &Config::DETECTOR_THRESHOLD_UPPER_LIMIT, 27),
    sw("ENABLE_6_DOF_POST_FILTER", &Config::ENABLE_6_DOF_POST_FILTER, 23, 0),
    sw("ENABLE_POSEGRAPH", &Config::ENABLE_POSEGRAPH, 23, 1),
    sw("ENABLE_CIRCULAR_MAP", &Config::ENABLE_CIRCULAR_MAP, 23, 2),
    sw("ENABLE_MAP_CORRECTION", &Config::ENABLE_MAP_CORRECTION, 23, 3),
    sw("LOCALIZATION_MATCHING_MODE", &Config::LOCALIZATION_MATCHING_MODE, 23, 4),
    sw("ENABLE_CROSS_MATCHING_MAP", &Config::ENABLE_CROSS_MATCHING_MAP, 23, 5),
    sw("ENABLE_EPIPOLAR_MATCH3d2d_match2", &Config::ENABLE_EPIPOLAR_MATCH3d2d_match2, 23, 6),
    sw("ENABLE_EPIPOLAR_STEREO_MATCH", &Config::ENABLE_EPIPOLAR_STEREO_MATCH, 23, 7),
    scaled("INLIER_RATIO", &Config::INLIER_RATIO, 28, 1, 256.f, 10.f),
    {"MOVE_DIST", &Config::MOVE_DIST, Encoding::Truncated, 29, 1},
    {"MOVE_ANGLE_DEGREE", &Config::MOVE_ANGLE_DEGREE, Encoding::Truncated, 30, 1},
    u8("DETECTOR_STEP_SIZE", &Config::DETECTOR_STEP_SIZE, 31),
    scaled("DETECTOR_TOLERANCE", &Config::DETECTOR_TOLERANCE, 32, 1, 1024.f, 100.f),
    scaled("POSE_FILTER_RATIO_ROTATION", &Config::POSE_FILTER_RATIO_ROTATION, 33, 1, 256.f, 10.f),
    scaled("POSE_FILTER_RATIO_TRANSLATION", &Config::POSE_FILTER_RATIO_TRANSLATION, 34, 1, 256.f, 100.f),
    u8("_NB_KF_IN_LOCALMAP", &Config::NB_KF_IN_LOCALMAP, 35),
    u16("_NUM_FEATURE_IN_LOCAL_BASE", &Config::NUM_FEATURE_IN_LOCAL_BASE, 36),
    u16("_CIRCULAR_BUFFER_SIZE", &Config::CIRCULAR_BUFFER_SIZE, 38),
    u8("_NB_OPT_POSE", &Config::NB_OPT_POSE, 40),
    u8("_NB_OPT_3D_RANGE_SIZE", &Config::NB_OPT_3D_RANGE_SIZE, 41),
    u8("_NB_ITERATION_MAP_CORRECTION", &Config::NB_ITERATION_MAP_CORRECTION, 42),
    u8("_NB_ITERATION_COMPUTE_POSE", &Config::NB_ITERATION_COMPUTE_POSE, 43),
    u8("CAMERA_TARGET_FPS", &Config::CAMERA_TARGET_FPS, 44),
    sw("enable_power_saving", &Config::enable_power_saving, 45, 0),
    sw("enable_uart", &Config::enable_uart, 45, 1),
    sw("enable_vsc_feed", &Config::enable_vsc_feed, 45, 2),
    sw("enable_gamma_correction", &Config::enable_gamma_correction, 45, 3),
    sw("enable_ostrel_filter", &Config::enable_ostrel_filter, 45, 4),
    sw("enable_imu_extrapolate", &Config::enable_imu_extrapolate, 45, 5),
    sw("enable_lyapunov_lost", &Config::enable_lyapunov_lost, 45, 6),
    {"ACC_RANGE", &Config::ACC_RANGE, Encoding::AccRange, 14, 2},
}};

// Serves as the encoder's exclusive limit and, less one, as the decoder's mask 0x3FFF. Both keep
// this field out of bits 14 and 15, which belong to ACC_RANGE.
constexpr int kNmsRangeLimit = 1 << 14;

// Starts at the highest byte and shifts it up as lower ones join, so bytes 0x64, 0x80 with width 2
// give 0x8064. Widths up to 4 fit the result.
uint32_t getLE(const StaticConfigBlock& block, int offset, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | block[static_cast<std::size_t>(offset + i)];
    }
    return value;
}

// Overwrites the bytes and drops any bits of the value above the width, so callers check the range
// first, and fields that share a word must merge with its current content.
void putLE(StaticConfigBlock& block, int offset, int width, uint32_t value) {
    for (int i = 0; i < width; ++i) {
        block[static_cast<std::size_t>(offset + i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Knows one-byte and two-byte fields only; a width other than 1 gets the 16-bit limit.
uint32_t widthMax(int width) { return width == 1 ? 0xFFu : 0xFFFFu; }

// The raw field value of a scaled or truncated float; false when it cannot be stored.
bool toRaw(const Field& field, float value, uint32_t& raw) {
    // NaN needs its own test because it compares false with everything, including the check for
    // negatives.
    if (std::isnan(value) || value < 0.f) {
        return false;
    }
    const double scaledValue = static_cast<double>(value) * (field.encoding == Encoding::Scaled ? field.scale : 1.0);
    const bool truncate = field.encoding == Encoding::Truncated || field.truncate;
    // With INLIER_RATIO 0.7, 0.7 x 256 = 179.2 is stored as 179. The truncated EPIPOLAR_DISTANCE
    // turns 0.01 x 16384 = 163.84 into 163. The read rounds both back to 0.7 and 0.01.
    const double n = truncate ? std::trunc(scaledValue) : std::floor(scaledValue + 0.5);
    const double max = widthMax(field.width);
    // Lets a scaled field hold its full range: 1.0 x 256 = 256 is one too many for a byte, is
    // stored as 255, and reads back as 1.0. Truncated fields get no such allowance, so 255.9 is
    // stored as 255 while 256 is refused.
    if (field.encoding == Encoding::Scaled && n == max + 1) {
        raw = static_cast<uint32_t>(max);  // what the read makes of the top raw values
        return true;
    }
    // Infinity ends here too. The test must come before the cast, since converting an out-of-range
    // double to an integer is undefined.
    if (!(n <= max)) {
        return false;
    }
    raw = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

StaticDeviceConfig decodeStaticDeviceConfig(const StaticConfigBlock& block) {
    Config config;
    for (const Field& field : kFields) {
        // Switches read their single byte in their own case below, and host-only fields have no
        // place in the block to read from.
        const uint32_t raw = field.encoding == Encoding::Switch || field.encoding == Encoding::HostOnly
                                 ? 0
                                 : getLE(block, field.offset, field.width);
        switch (field.encoding) {
        case Encoding::Float32: {
            float value = 0.f;
            std::memcpy(&value, &raw, sizeof value);
            // The block holds the exact float bits but the record gets one decimal, so 12.34 comes
            // back as 12.3 and a read followed by a send can change the stored bits.
            config.*std::get<float Config::*>(field.member) = std::roundf(10.f * value) / 10.f;
            break;
        }
        case Encoding::Unsigned:
            config.*std::get<int Config::*>(field.member) = static_cast<int>(raw);
            break;
        case Encoding::Scaled:
            // Rounding hides the step size of the raw value: 179 / 256 x 10 = 6.99 becomes 7, then
            // 0.7. Decimals beyond the field's own are lost, so 0.75 in a one-decimal field is
            // stored as 192 and returns as 0.8.
            config.*std::get<float Config::*>(field.member) =
                std::roundf(static_cast<float>(raw) / field.scale * field.decimals) / field.decimals;
            break;
        case Encoding::Truncated:
            config.*std::get<float Config::*>(field.member) = static_cast<float>(raw);
            break;
        case Encoding::NmsRange:
            config.*std::get<int Config::*>(field.member) = static_cast<int>(raw & (kNmsRangeLimit - 1));
            break;
        case Encoding::AccRange:
            // The raw value has 16 bits, so the shift leaves 0 to 3: 0x8064 >> 14 is 2, and 2 << 2
            // gives 8 g.
            config.*std::get<int Config::*>(field.member) = 2 << (raw >> 14);
            break;
        case Encoding::Switch:
            config.*std::get<bool Config::*>(field.member) =
                ((block[static_cast<std::size_t>(field.offset)] >> field.bit) & 1) != 0;
            break;
        case Encoding::HostOnly:
            config.*std::get<int Config::*>(field.member) = 0;
            break;
        }
    }
    return config;
}

bool encodeStaticDeviceConfig(const StaticDeviceConfig& config, StaticConfigBlock& block, std::string& badKey) {
    // Built aside so that the caller's block stays untouched on failure. The zero start matters as
    // well: switches and the shared word at offset 14 are ORed in, and bits without a field are
    // sent as 0.
    StaticConfigBlock out{};
    for (const Field& field : kFields) {
        bool fits = true;
        switch (field.encoding) {
        case Encoding::Float32: {
            const float value = config.*std::get<float Config::*>(field.member);
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            putLE(out, field.offset, 4, bits);
            break;
        }
        case Encoding::Unsigned: {
            const int value = config.*std::get<int Config::*>(field.member);
            // The sign is tested first because the cast would turn a negative value into a large
            // unsigned one.
            fits = value >= 0 && static_cast<uint32_t>(value) <= widthMax(field.width);
            if (fits) {
                putLE(out, field.offset, field.width, static_cast<uint32_t>(value));
            }
            break;
        }
        case Encoding::Scaled:
        case Encoding::Truncated: {
            uint32_t raw = 0;
            fits = toRaw(field, config.*std::get<float Config::*>(field.member), raw);
            if (fits) {
                putLE(out, field.offset, field.width, raw);
            }
            break;
        }
        case Encoding::NmsRange: {
            const int value = config.*std::get<int Config::*>(field.member);
            fits = value >= 0 && value < kNmsRangeLimit;
            if (fits) {
                // ORs into the word instead of replacing it, so this field and ACC_RANGE can be
                // encoded in either order. Range 100 with 8 g gives 0x0064 | 0x8000 = 0x8064.
                putLE(out, field.offset, 2, getLE(out, field.offset, 2) | static_cast<uint32_t>(value));
            }
            break;
        }
        case Encoding::AccRange: {
            const int range = config.*std::get<int Config::*>(field.member);
            const uint32_t code = range == 4 ? 1 : range == 8 ? 2 : range == 16 ? 3 : 0;  // else 2 g
            putLE(out, field.offset, 2, getLE(out, field.offset, 2) | code << 14);
            break;
        }
        case Encoding::Switch:
            if (config.*std::get<bool Config::*>(field.member)) {
                out[static_cast<std::size_t>(field.offset)] |= static_cast<uint8_t>(1u << field.bit);
            }
            break;
        case Encoding::HostOnly:
            break;
        }
        // Stops at the first field that does not fit, in table order, so later bad values are not
        // reported until this one is corrected.
        if (!fits) {
            badKey = field.key;
            return false;
        }
    }
    block = out;
    return true;
}

std::string staticDeviceConfigText(const StaticDeviceConfig& config) {
    std::ostringstream out;
    // Keeps the decimal point a '.' and integers free of grouping whatever the global locale is;
    // parseWhole accepts no other form.
    out.imbue(std::locale::classic());
    for (const Field& field : kFields) {
        out << field.key << ' ';
        std::visit([&](auto member) {
            if constexpr (std::is_same_v<decltype(member), bool Config::*>) {
                out << ((config.*member) ? 1 : 0);
            } else {
                out << config.*member;
            }
        }, field.member);
        out << '\n';
    }
    out << "TEMPORARY_CONFIG_DATA 0";
    return out.str();
}

namespace {

template <typename T>
bool parseWhole(const std::string& word, T& value) {
    // from_chars stops at the first character it cannot use, so comparing its stop with the end
    // rejects "12x", and also "3.0" for an integer. It ignores the locale and takes no leading
    // '+'.
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    return error == std::errc() && stop == end;
}

}  // namespace

bool parseStaticDeviceConfigText(std::istream& in, StaticDeviceConfig& config) {
    // Works on a copy so that a failure halfway leaves the caller's record as it was.
    Config parsed = config;
    std::string key;
    std::string word;
    for (const Field& field : kFields) {
        // Fields are matched by position alone, so swapped lines put values in the wrong members
        // without an error here. Reading ends after the last table row, leaving the closing
        // TEMPORARY_CONFIG_DATA line unread.
        if (!(in >> key >> word)) {
            return false;
        }
        const bool ok = std::visit([&](auto member) {
            if constexpr (std::is_same_v<decltype(member), bool Config::*>) {
                int value = 0;
                if (!parseWhole(word, value) || (value != 0 && value != 1)) {
                    return false;
                }
                parsed.*member = value == 1;
                return true;
            } else {
                // Checks the syntax and the range of the C++ type only. A value such as -5 passes
                // here and is refused later by encodeStaticDeviceConfig.
                return parseWhole(word, parsed.*member);
            }
        }, field.member);
        if (!ok) {
            return false;
        }
    }
    config = parsed;
    return true;
}

}  // namespace detail

// ---- the engine's exchanges -----------------------------------------------------------------

namespace {
// Request or reply header (3 bytes) plus the block.
constexpr int kStaticConfigReportBytes = 3 + static_cast<int>(detail::kStaticConfigBlockSize);
}  // namespace

bool HID_Private::readStaticDeviceConfig(StaticDeviceConfig* config) {
    static constexpr uint8_t kRequest[] = {0x02, 0x1B, 0x98};
    // Held from the request through its reply, so that another exchange under the same mutex
    // cannot come between them. backupStaticDeviceConfig therefore calls this method without
    // taking the lock.
    std::lock_guard lock(m_exchangeMutex);
    if (m_reportLength < kStaticConfigReportBytes) {
        log::error("HID report length {} cannot carry the static configuration", m_reportLength);
        return false;
    }
    std::array<uint8_t, 128> reply{};
    // The null test comes first, so nothing is written to the device when there is nowhere to put
    // the result. On any failure the caller's record is left alone.
    if (!config || !write(kRequest, sizeof kRequest) || !read(reply.data(), m_reportLength)) {
        return false;
    }
    // The reply header is not examined.
    detail::StaticConfigBlock block{};
    std::copy_n(reply.begin() + 3, block.size(), block.begin());
    *config = detail::decodeStaticDeviceConfig(block);
    return true;
}

bool HID_Private::sendStaticDeviceConfig(const StaticDeviceConfig& config) {
    detail::StaticConfigBlock block{};
    std::string badKey;
    // Encoding comes before the lock and the write, so a record with one bad field sends nothing
    // at all.
    if (!detail::encodeStaticDeviceConfig(config, block, badKey)) {
        log::error("Invalid static configuration value for {}, nothing sent", badKey);
        return false;
    }
    std::array<uint8_t, kStaticConfigReportBytes> request{0x02, 0x1B, 0x97};
    // The block fills bytes 3 to 50, directly after the three header bytes, in the same position
    // where readStaticDeviceConfig takes it from the reply.
    std::copy(block.begin(), block.end(), request.begin() + 3);
    std::lock_guard lock(m_exchangeMutex);
    if (m_reportLength < kStaticConfigReportBytes) {
        log::error("HID report length {} cannot carry the static configuration", m_reportLength);
        return false;
    }
    std::array<uint8_t, 128> reply{};
    const bool written = write(request.data(), static_cast<int>(request.size()));
    // The reply's content is not looked at: true means that the write and the read both succeeded.
    return written && read(reply.data(), m_reportLength);
}

bool HID_Private::backupStaticDeviceConfig(const std::string& path) {
    StaticDeviceConfig config;
    // Reads the device before opening the file, because opening truncates it; a failed read leaves
    // an earlier backup intact.
    if (!readStaticDeviceConfig(&config)) {
        return false;
    }
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        log::error("Unable to open file: {}", path);
        return false;
    }
    out << detail::staticDeviceConfigText(config);
    // Closing flushes the buffered text, so a write error such as a full disk shows in the stream
    // state tested next. Left to the destructor, it would go unnoticed.
    out.close();
    if (!out) {
        log::error("Unable to write file: {}", path);
        return false;
    }
    log::info("Static configuration saved to: {}", path);
    return true;
}

bool HID_Private::changeStaticDeviceConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        log::error("Unable to open file: {}", path);
        return false;
    }
    StaticDeviceConfig config;
    // The whole file must parse before anything is sent, and each table field is overwritten, so
    // no value of the fresh record reaches the device in its place.
    if (!detail::parseStaticDeviceConfigText(in, config)) {
        log::error("Invalid static configuration file: {}", path);
        return false;
    }
    in.close();
    log::info("Static configuration read from: {}", path);
    // Range errors surface here, and sendStaticDeviceConfig has already logged the key concerned.
    if (!sendStaticDeviceConfig(config)) {
        return false;
    }
    log::warn("Static configuration sent. You must replug the device for the changes to take effect.");
    return true;
}

}  // namespace FqSlam
