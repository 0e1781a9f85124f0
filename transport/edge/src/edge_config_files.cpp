/*
 * Saves and loads the SLAM configuration and the stereo calibration as text. The SLAM record is
 * handled as a block of bytes, and the kFields table drives both directions: valueText() prints a
 * field from the block and readField() parses one back into it. The calibration has a fixed
 * sequence of words, written directly and read through Words. Both readers fill a working copy and
 * assign it to the caller's object only when the whole file has parsed, so a missing, short or
 * malformed file leaves that object unchanged.
 */
#include "transport/edge/include/edge_config_files.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <string>
#include <system_error>

namespace FqSlam {

namespace {

using Block = std::array<uint8_t, sizeof(slam_config_hid_t)>;

enum class Kind {
    Float,    // float32, "%.1f"
    U16,      // decimal, low 16 bits kept
    U8,       // decimal, low 8 bits kept
    Pll,      // U16, written as 600 when 0
    Switch,   // one bit of a byte, 0 or 1; any value but 0 sets it
    Scaled,   // one byte holding value × scale
    Dropped,  // written as 0, read and dropped
};

// One line of the text file and the place of its value in the block. Offsets are byte positions in
// slam_config_hid_t, so a change to that record's layout has to be followed in the table.
struct Field {
    const char* key;
    Kind kind;
    int offset = 0;
    int param = 0;     // Switch: the bit; Scaled: the scale
    int decimals = 0;  // Scaled: decimals of value / scale in the text
};

// The text file's lines in order.
constexpr Field kFields[] = {
    {"COMPARE_DESCRIPTOR_THRESHOLD", Kind::Float, 0},
    {"MAPPING_ADD_P3D_THRESHOLD", Kind::U16, 4},
    {"LOC_INLIER_THRESHOLD", Kind::U16, 6},
    {"EXTRA_CONFIG1", Kind::U16, 8},
    {"PLL_CONFIG_MHZ", Kind::Pll, 10},
    {"IMU_CONFIG_FPS", Kind::U16, 12},
    {"EXTRA_CONFIG4", Kind::U16, 14},
    {"COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES", Kind::U8, 16},
    {"MATCH_RADIUS_LOC_1", Kind::U8, 17},
    {"MATCH_RADIUS_LOC_2", Kind::U8, 18},
    {"MAP_MATCHING_PREVIOUS_1", Kind::U8, 19},
    {"MAP_MATCHING_PREVIOUS_2", Kind::U8, 20},
    {"MAP_STEREO_MATCHING", Kind::U8, 21},
    {"MINIMUM_INLIER_TO_BE_LOCALIZED", Kind::U8, 22},
    {"MAP_CORRECTION_DISABLE", Kind::Dropped},
    {"DETECTOR_TARGET_FEATURES", Kind::U16, 24},
    {"DETECTOR_THRESHOLD_LOWER_LIMIT", Kind::U8, 26},
    {"DETECTOR_THRESHOLD_UPPER_LIMIT", Kind::U8, 27},
    {"ENABLE_6_DOF_POST_FILTER", Kind::Switch, 23, 0},
    {"ENABLE_POSEGRAPH", Kind::Switch, 23, 1},
    {"ENABLE_CIRCULAR_MAP", Kind::Switch, 23, 2},
    {"ENABLE_MAP_CORRECTION", Kind::Switch, 23, 3},
    {"LOCALIZATION_MATCHING_MODE", Kind::Switch, 23, 4},
    {"ENABLE_CROSS_MATCHING_MAP", Kind::Switch, 23, 5},
    {"ENABLE_EPIPOLAR_MATCH3d2d_match2", Kind::Switch, 23, 6},
    {"ENABLE_EPIPOLAR_STEREO_MATCH", Kind::Switch, 23, 7},
    {"INLIER_RATIO", Kind::Scaled, 28, 256, 1},
    {"MOVE_DIST", Kind::U8, 29},
    {"MOVE_ANGLE_DEGREE", Kind::U8, 30},
    {"DETECTOR_STEP_SIZE", Kind::U8, 31},
    {"DETECTOR_TOLERANCE", Kind::Scaled, 32, 1024, 4},
    {"POSE_FILTER_RATIO_ROTATION", Kind::Scaled, 33, 256, 1},
    {"POSE_FILTER_RATIO_TRANSLATION", Kind::Scaled, 34, 256, 2},
    {"_NB_KF_IN_LOCALMAP", Kind::U8, 35},
    {"NUM_FEATURE_IN_LOCAL_BASE", Kind::U16, 36},
    {"CIRCULAR_BUFFER_SIZE", Kind::U16, 38},
    {"_NB_OPT_POSE", Kind::U8, 40},
    {"_NB_OPT_3D_RANGE_SIZE", Kind::U8, 41},
    {"_NB_ITERATION_MAP_CORRECTION", Kind::U8, 42},
    {"_NB_ITERATION_COMPUTE_POSE", Kind::U8, 43},
    {"CAMERA_TARGET_FPS", Kind::U8, 44},
    {"enable_power_saving", Kind::Switch, 45, 0},
    {"enable_uart", Kind::Switch, 45, 1},
    {"enable_vsc_feed", Kind::Switch, 45, 2},
    {"enable_gamma_correction", Kind::Switch, 45, 3},
    {"enable_ostrel_filter", Kind::Switch, 45, 4},
    {"enable_imu_extrapolate", Kind::Switch, 45, 5},
    {"TEMPORARY_CONFIG_DATA", Kind::Dropped},
};

// Low byte first: 0x58 followed by 0x02 gives 0x0258 = 600.
uint16_t u16At(const Block& block, int offset) {
    return static_cast<uint16_t>(block[offset] | block[offset + 1] << 8);
}

// printf's "%.<decimals>f" in the C locale, whatever the process's locale.
std::string fixed(double value, int decimals) {
    char text[512];  // the largest float with one decimal needs 42
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

std::string valueText(const Field& field, const Block& block) {
    switch (field.kind) {
        case Kind::Float: {
            float value = 0.f;
            // Copied out, since reading a float through a pointer into the byte array would break
            // the aliasing rules.
            std::memcpy(&value, block.data() + field.offset, sizeof value);
            return fixed(value, 1);
        }
        case Kind::U16:
            return std::to_string(u16At(block, field.offset));
        case Kind::Pll: {
            const uint16_t mhz = u16At(block, field.offset);
            // A stored 0 is printed as 600, so saving and reading back turns 0 into 600.
            return std::to_string(mhz == 0 ? 600 : mhz);
        }
        case Kind::U8:
            return std::to_string(block[field.offset]);
        case Kind::Switch:
            // With 0x0A in the byte, bits 1 and 3 print as 1 and the others as 0.
            return (block[field.offset] >> field.param) & 1 ? "1" : "0";
        case Kind::Scaled:
            // The few decimals make this lossy: 200 / 256 = 0.78125 is written as 0.8, which reads
            // back as 204.8, rounded to 205.
            return fixed(static_cast<double>(block[field.offset]) / field.param, field.decimals);
        case Kind::Dropped:
            return "0";
    }
    return "0";
}

// The whole word must be a number: "1.5x" stops before the end and fails. from_chars ignores the
// locale, so the decimal separator is always a point.
bool parseFloat(const std::string& word, float& value) {
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// An unsigned decimal, digits only.
bool parseUnsigned(const std::string& word, uint64_t& value) {
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    // Trailing characters fail the end check, and a number beyond 64 bits fails through the error
    // code. Narrowing to the field's width is left to readField().
    return ec == std::errc() && ptr == end && !word.empty() && word[0] != '-';
}

// value × scale to the nearest integer (halves up); exactly one over the byte is kept as 255, so
// a value written rounded up ("1.0") comes back as the byte's top. NaN or a scaled value outside
// 0..256 does not fit.
bool scaledByte(float value, int scale, uint8_t& byte) {
    const double scaled = double{value} * scale;
    if (std::isnan(scaled) || scaled < 0.0 || scaled > 256.0) {
        return false;
    }
    // 0.5 × 256 gives 128. 1.0 × 256 gives exactly 256, which would wrap to 0 in a byte without
    // the limit.
    byte = static_cast<uint8_t>(std::min(std::floor(scaled + 0.5), 255.0));
    return true;
}

// Reads one key and one value. The key is not compared with the field's: position alone decides
// where a value goes, so the file's lines must keep the table's order.
bool readField(std::istream& in, const Field& field, Block& block) {
    std::string key;
    std::string word;
    if (!(in >> key >> word)) {
        return false;
    }
    uint64_t number = 0;
    switch (field.kind) {
        case Kind::Float: {
            float value = 0.f;
            if (!parseFloat(word, value)) {
                return false;
            }
            std::memcpy(block.data() + field.offset, &value, sizeof value);
            return true;
        }
        case Kind::Scaled: {
            float value = 0.f;
            return parseFloat(word, value) && scaledByte(value, field.param, block[field.offset]);
        }
        case Kind::U16:
        case Kind::Pll:
            if (!parseUnsigned(word, number)) {
                return false;
            }
            // Higher bits are cut off: 70000 = 0x11170 is stored as 70 11, which is 4464.
            block[field.offset] = static_cast<uint8_t>(number);
            block[field.offset + 1] = static_cast<uint8_t>(number >> 8);
            return true;
        case Kind::U8:
            if (!parseUnsigned(word, number)) {
                return false;
            }
            block[field.offset] = static_cast<uint8_t>(number);
            return true;
        case Kind::Switch:
            if (!parseUnsigned(word, number)) {
                return false;
            }
            if (number != 0) {
                // Bits are only set here, never cleared, as several switches share the byte. The
                // caller must zero it before the first of them is read.
                block[field.offset] |= static_cast<uint8_t>(1u << field.param);
            }
            return true;
        case Kind::Dropped:
            // The value is not stored, but it still has to be a valid number for the file to be
            // accepted.
            return parseUnsigned(word, number);
    }
    return false;
}

// Whitespace-separated words of a calibration file.
class Words {
public:
    // Holds a reference, so the stream must outlive this object.
    explicit Words(std::istream& in) : m_in(in) {}
    bool skip() {
        std::string word;
        return static_cast<bool>(m_in >> word);
    }
    bool number(float& value) {
        std::string word;
        return static_cast<bool>(m_in >> word) && parseFloat(word, value);
    }
    // Stops at the first word that is not a number, leaving the values before it already written.
    bool numbers(float* values, int count) {
        for (int i = 0; i < count; ++i) {
            if (!number(values[i])) {
                return false;
            }
        }
        return true;
    }
    bool drop(int count) {
        float ignored = 0.f;
        for (int i = 0; i < count; ++i) {
            if (!number(ignored)) {
                return false;
            }
        }
        return true;
    }

private:
    std::istream& m_in;
};

// The && chain fixes the reading order and ends it at the first failure. Labels are skipped
// without being compared. The 11 dropped numbers are the zeros the writer puts between intrinsics
// and size; the zero after the height is left to the caller.
bool readCamera(Words& words, calibration_stereo::camera& camera) {
    return words.skip()  // "R="
           && words.numbers(camera.rotation, 9) && words.skip()  // "T="
           && words.numbers(camera.translation, 3) && words.numbers(camera.intrinsics, 5) && words.drop(11) &&
           words.number(camera.width) && words.number(camera.height);
}

}  // namespace

void save_slam_config_to_file(const slam_config_hid_t& config, const std::string& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        std::cout << "Can not find the /data/config/ directory\n";
        return;
    }
    Block block{};
    // The copy lets the table address the record by byte offset.
    std::memcpy(block.data(), &config, block.size());
    for (const Field& field : kFields) {
        out << field.key << ' ' << valueText(field, block) << '\n';
    }
}

void read_slam_config_from_file(slam_config_hid_t& config, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cout << "slam config slam_calibration_data.txt file not found!!!" << std::endl;
        return;
    }
    Block block{};
    // Starting from the caller's record keeps the present value of any byte that no field covers.
    std::memcpy(block.data(), &config, block.size());
    // Both switch bytes are rebuilt from the file's switches alone.
    block[23] = 0;
    block[45] = 0;
    for (const Field& field : kFields) {
        if (!readField(in, field, block)) {
            std::cout << "slam config file " << path << " is incomplete or invalid, record unchanged" << std::endl;
            return;
        }
    }
    // Reached only when every field was read.
    std::memcpy(&config, block.data(), block.size());
}

void save_stereo_calibration_to_file(const calibration_stereo& calibration, const std::string& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        return;
    }
    // Keeps the decimal point a point whatever the global locale, as parseFloat() requires. The
    // stream's default precision applies, so about six significant digits survive: 0.123456789 is
    // written as 0.123457.
    out.imbue(std::locale::classic());
    out << "2\n";
    for (const calibration_stereo::camera& camera : calibration.cameras) {
        out << "R=\n";
        for (int row = 0; row < 3; ++row) {
            out << "  " << camera.rotation[3 * row] << ' ' << camera.rotation[3 * row + 1] << ' '
                << camera.rotation[3 * row + 2] << '\n';
        }
        out << "T= ";
        for (float t : camera.translation) {
            out << t << ' ';
        }
        out << "\n\n";
        for (float v : camera.intrinsics) {
            out << v << ' ';
        }
        // Placeholders that keep the word count readCamera() expects.
        for (int i = 0; i < 11; ++i) {
            out << "0 ";
        }
        // The final 0 is the trailing number that the reader drops after each camera.
        out << camera.width << ' ' << camera.height << " 0\n";
    }
}

void read_stereo_calibration_from_file(calibration_stereo& calibration, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cout << " WARNING: The calibration file \"" << path << "\" was not found !" << std::endl;
        return;
    }
    // Parsing works on a copy, because a failure in the second camera would otherwise leave the
    // first one already replaced.
    calibration_stereo read = calibration;
    Words words(in);
    // The camera count, then each camera and its trailing number.
    if (!(words.skip() && readCamera(words, read.cameras[0]) && words.drop(1) && readCamera(words, read.cameras[1]) &&
          words.drop(1))) {
        std::cout << " WARNING: The calibration file \"" << path << "\" is incomplete or invalid !" << std::endl;
        return;
    }
    calibration = read;
}

}  // namespace FqSlam
