// The edge configuration and stereo calibration text files: exact text, round trips, the scaled
// fields over every byte value, and files that are cut short or hold a word where a number belongs.
#include "tests/edge/edge_fixture.h"
#include "transport/edge/include/edge_config_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
using FqSlam::calibration_stereo;
using FqSlam::slam_config_hid_t;
using Block = std::array<uint8_t, 48>;

// Saves records to text files and reads them back, comparing whole records as bytes or as floats
// so that no field escapes. The first half covers the 48-byte configuration record, the second the
// stereo calibration. Reads start from a pattern record that differs from the samples, which
// exposes both a field the reader left out and a change made by a file it had to refuse. The
// refusal tests edit the sample texts by line or by word; the fixture gives each test its own
// folder, and notices are captured from standard output.
Block bytesOf(const slam_config_hid_t& config) {
    Block block;
    std::memcpy(block.data(), &config, block.size());
    return block;
}

// Inverse of bytesOf. It lets a test set or compare fields by byte offset, whatever bit fields
// share that byte.
slam_config_hid_t configOf(const Block& block) {
    slam_config_hid_t config;
    std::memcpy(&config, block.data(), block.size());
    return config;
}

// Views the record as a flat row of floats in memory order, which holds only while the record is
// made of floats alone. Index 0 is the first rotation value of camera 0.
std::vector<float> valuesOf(const calibration_stereo& c) {
    std::vector<float> values(sizeof c / sizeof(float));
    std::memcpy(values.data(), &c, sizeof c);
    return values;
}

// The newline is dropped from each line, and one that ends the text adds no empty last line;
// callers put "\n" back when they rebuild a file.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The byte offsets of the record's fields listed from the byte's value.
slam_config_hid_t sampleConfig() {
    // Fields not assigned below are expected as 0 in kSampleText, ENABLE_POSEGRAPH for one, so
    // this relies on a new record starting out zeroed.
    slam_config_hid_t c;
    c.COMPARE_DESCRIPTOR_THRESHOLD = 12.5f;
    c.MAPPING_ADD_P3D_THRESHOLD = 1000;
    c.LOC_INLIER_THRESHOLD = 65535;
    c.EXTRA_CONFIG1 = 16384;
    // 0 does not survive the trip: it is written as 600 and therefore read back as 600.
    c.PLL_CONFIG_MHZ = 0;
    c.IMU_CONFIG_FPS = 400;
    // 32773 in the text. The top bit is set, so a signed 16-bit conversion would print a negative
    // number.
    c.EXTRA_CONFIG4 = 0x8005;
    c.COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES = 1;
    c.MATCH_RADIUS_LOC_1 = 2;
    c.MATCH_RADIUS_LOC_2 = 3;
    c.MAP_MATCHING_PREVIOUS_1 = 4;
    c.MAP_MATCHING_PREVIOUS_2 = 5;
    c.MAP_STEREO_MATCHING = 6;
    c.MINIMUM_INLIER_TO_BE_LOCALIZED = 255;
    c.ENABLE_6_DOF_POST_FILTER = 1;
    c.ENABLE_CIRCULAR_MAP = 1;
    c.ENABLE_CROSS_MATCHING_MAP = 1;
    c.ENABLE_EPIPOLAR_STEREO_MATCH = 1;
    c.DETECTOR_TARGET_FEATURES = 500;
    c.DETECTOR_THRESHOLD_LOWER_LIMIT = 10;
    c.DETECTOR_THRESHOLD_UPPER_LIMIT = 200;
    // Written as a fraction of 256: 205 / 256 = 0.8008 gives "0.8", and 0.8 * 256 = 204.8 rounds
    // back to 205.
    c.INLIER_RATIO = 205;
    c.MOVE_DIST = 30;
    c.MOVE_ANGLE_DEGREE = 15;
    c.DETECTOR_STEP_SIZE = 4;
    // This one is a fraction of 1024: 13 / 1024 = 0.012695 gives "0.0127", which times 1024 is
    // 13.005 and reads back as 13.
    c.DETECTOR_TOLERANCE = 13;
    c.POSE_FILTER_RATIO_ROTATION = 128;
    // 13 / 256 = 0.0508 gives "0.05", and 0.05 * 256 = 12.8 rounds back to 13.
    c.POSE_FILTER_RATIO_TRANSLATION = 13;
    c.NB_KF_IN_LOCALMAP = 7;
    c.NUM_FEATURE_IN_LOCAL_BASE = 1200;
    c.CIRCULAR_BUFFER_SIZE = 300;
    c.NB_OPT_POSE = 8;
    c.NB_OPT_3D_RANGE_SIZE = 9;
    c.NB_ITERATION_MAP_CORRECTION = 10;
    c.NB_ITERATION_COMPUTE_POSE = 11;
    c.CAMERA_TARGET_FPS = 30;
    c.enable_uart = 1;
    c.enable_gamma_correction = 1;
    c.enable_imu_extrapolate = 1;
    c.other_switches = 1;  // bit 6: not in the text
    return c;
}

// One key and one value per line. The reader goes by position and not by key, so the order of the
// lines is part of the format.
const char* const kSampleText =
    "COMPARE_DESCRIPTOR_THRESHOLD 12.5\n"
    "MAPPING_ADD_P3D_THRESHOLD 1000\n"
    "LOC_INLIER_THRESHOLD 65535\n"
    "EXTRA_CONFIG1 16384\n"
    "PLL_CONFIG_MHZ 600\n"
    "IMU_CONFIG_FPS 400\n"
    "EXTRA_CONFIG4 32773\n"
    "COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES 1\n"
    "MATCH_RADIUS_LOC_1 2\n"
    "MATCH_RADIUS_LOC_2 3\n"
    "MAP_MATCHING_PREVIOUS_1 4\n"
    "MAP_MATCHING_PREVIOUS_2 5\n"
    "MAP_STEREO_MATCHING 6\n"
    "MINIMUM_INLIER_TO_BE_LOCALIZED 255\n"
    "MAP_CORRECTION_DISABLE 0\n"
    "DETECTOR_TARGET_FEATURES 500\n"
    "DETECTOR_THRESHOLD_LOWER_LIMIT 10\n"
    "DETECTOR_THRESHOLD_UPPER_LIMIT 200\n"
    "ENABLE_6_DOF_POST_FILTER 1\n"
    "ENABLE_POSEGRAPH 0\n"
    "ENABLE_CIRCULAR_MAP 1\n"
    "ENABLE_MAP_CORRECTION 0\n"
    "LOCALIZATION_MATCHING_MODE 0\n"
    "ENABLE_CROSS_MATCHING_MAP 1\n"
    "ENABLE_EPIPOLAR_MATCH3d2d_match2 0\n"
    "ENABLE_EPIPOLAR_STEREO_MATCH 1\n"
    "INLIER_RATIO 0.8\n"
    "MOVE_DIST 30\n"
    "MOVE_ANGLE_DEGREE 15\n"
    "DETECTOR_STEP_SIZE 4\n"
    "DETECTOR_TOLERANCE 0.0127\n"
    "POSE_FILTER_RATIO_ROTATION 0.5\n"
    "POSE_FILTER_RATIO_TRANSLATION 0.05\n"
    "_NB_KF_IN_LOCALMAP 7\n"
    "NUM_FEATURE_IN_LOCAL_BASE 1200\n"
    "CIRCULAR_BUFFER_SIZE 300\n"
    "_NB_OPT_POSE 8\n"
    "_NB_OPT_3D_RANGE_SIZE 9\n"
    "_NB_ITERATION_MAP_CORRECTION 10\n"
    "_NB_ITERATION_COMPUTE_POSE 11\n"
    "CAMERA_TARGET_FPS 30\n"
    "enable_power_saving 0\n"
    "enable_uart 1\n"
    "enable_vsc_feed 0\n"
    "enable_gamma_correction 1\n"
    "enable_ostrel_filter 0\n"
    "enable_imu_extrapolate 1\n"
    "TEMPORARY_CONFIG_DATA 0\n";

// A record no file of these tests holds, to see that a refused file leaves it alone.
slam_config_hid_t patternConfig() {
    Block block;
    for (std::size_t i = 0; i < block.size(); ++i) {
        // 7 is odd, so the 48 bytes all differ and a field read into the wrong place shows. The
        // cast keeps the low 8 bits: byte 45 is 0x5A ^ 315 = 0x161, stored as 0x61.
        block[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
    }
    return configOf(block);
}

class EdgeTextFiles : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // One folder per process and test: two test runs on one machine must not share files.
        dir = fs::path(::testing::TempDir()) /
              ("edge_files_" + std::to_string(::getpid()) + "_" + info->name());
        // A folder left by an earlier run that had the same process id would otherwise bring its
        // old files into this test.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // A file that cannot be opened gives an empty string, so a failed save shows up as a text
    // mismatch.
    static std::string contents(const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before a reader opens it.
    static void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

    // Reads `text` as a configuration file into `config`; returns what was written on standard output.
    std::string readConfig(const std::string& text, slam_config_hid_t& config) {
        // configRefusal() builds its notice from this same name; the two must be changed together.
        const std::string file = path("slam_calibration_data.txt");
        write(file, text);
        StreamCapture out(std::cout);
        FqSlam::read_slam_config_from_file(config, file);
        return out.text();
    }
    std::string readCalibration(const std::string& text, calibration_stereo& calibration) {
        const std::string file = path("calibration.txt");
        write(file, text);
        // Capturing starts after the file is written and ends on return, so the result holds the
        // reader's output alone and std::cout gets its own buffer back.
        StreamCapture out(std::cout);
        FqSlam::read_stereo_calibration_from_file(calibration, file);
        return out.text();
    }
    std::string configRefusal() const {
        return "slam config file " + path("slam_calibration_data.txt") + " is incomplete or invalid, record unchanged\n";
    }
    std::string calibrationRefusal() const {
        return " WARNING: The calibration file \"" + path("calibration.txt") + "\" is incomplete or invalid !\n";
    }
};

// ---- configuration file ------------------------------------------------------------------------------

TEST_F(EdgeTextFiles, ConfigIsWrittenAsTabledAndReadBack) {
    const std::string file = path("slam_calibration_data.txt");
    FqSlam::save_slam_config_to_file(sampleConfig(), file);
    EXPECT_EQ(contents(file), kSampleText);

    // Starting from the pattern, not from zeros, makes a skipped field visible even where the
    // sample's value is 0.
    slam_config_hid_t back = patternConfig();
    StreamCapture out(std::cout);
    FqSlam::read_slam_config_from_file(back, file);
    EXPECT_EQ(out.text(), "");
    slam_config_hid_t expected = sampleConfig();
    expected.PLL_CONFIG_MHZ = 600;   // written as 600
    expected.other_switches = 0;     // byte 45 is rebuilt from its six switches
    // The pattern's byte 45 is 0x61, with bit 6 set. Expecting that bit to be 0 shows the byte is
    // built anew and not merged with what the record held.
    Block expectedBytes = bytesOf(expected);
    const Block pattern = bytesOf(patternConfig());
    expectedBytes[46] = pattern[46];  // TEMPORARY_CONFIG_DATA is dropped on reading
    expectedBytes[47] = pattern[47];
    EXPECT_EQ(bytesOf(back), expectedBytes);
}

TEST_F(EdgeTextFiles, ConfigKeysAreNotCompared) {
    std::string text;
    int n = 0;
    for (const std::string& line : linesOf(kSampleText)) {
        text += "MISSPELT_" + std::to_string(n++) + line.substr(line.find(' ')) + "\n";
    }
    slam_config_hid_t fromMisspelt = patternConfig();
    slam_config_hid_t fromSample = patternConfig();
    EXPECT_EQ(readConfig(text, fromMisspelt), "");
    EXPECT_EQ(readConfig(kSampleText, fromSample), "");
    // The two results are compared with each other because bytes 46 and 47 keep the pattern in
    // both and would not match sampleConfig().
    EXPECT_EQ(bytesOf(fromMisspelt), bytesOf(fromSample));
}

// Each scaled byte is written rounded to the text's decimals; reading gives that text's value
// × scale to the nearest integer, and a value rounded up to 1.0 stays the top byte, never 0.
TEST_F(EdgeTextFiles, ScaledFieldsReadBackTheTextsValueForEveryByte) {
    struct Scaled {
        const char* key;
        std::size_t offset;
        double scale;
        // False where the text is coarser than the byte. POSE_FILTER_RATIO_TRANSLATION 14 is 14 /
        // 256 = 0.0547, written "0.05", and 0.05 * 256 = 12.8 reads back as 13.
        bool exact;  // the text's decimals keep every byte
    };
    const Scaled fields[] = {{"INLIER_RATIO", 28, 256, false},
                             {"DETECTOR_TOLERANCE", 32, 1024, true},
                             {"POSE_FILTER_RATIO_ROTATION", 33, 256, false},
                             {"POSE_FILTER_RATIO_TRANSLATION", 34, 256, false}};
    const std::string file = path("slam_calibration_data.txt");
    for (const Scaled& field : fields) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE(testing::Message() << field.key << " " << value);
            Block block{};
            block[field.offset] = static_cast<uint8_t>(value);
            FqSlam::save_slam_config_to_file(configOf(block), file);
            // Stays negative if no line has the key, which the ASSERT_GE below turns into a
            // failure instead of a comparison with a made-up value.
            double text = -1;
            for (const std::string& line : linesOf(contents(file))) {
                // The match must be at position 0, and the space after the key keeps a longer key
                // with the same start from matching.
                if (line.rfind(std::string(field.key) + " ", 0) == 0) {
                    text = std::stod(line.substr(line.find(' ') + 1));
                }
            }
            ASSERT_GE(text, 0.0);
            slam_config_hid_t back = patternConfig();
            FqSlam::read_slam_config_from_file(back, file);
            const int read = bytesOf(back)[field.offset];
            // The expectation comes from the text and not from `value`, since rounding in the text
            // may already have moved it. The cap matters at the top: a text of 1 gives 256, which
            // has to read as 255.
            EXPECT_EQ(read, std::min(std::floor(text * field.scale + 0.5), 255.0));
            // A small byte may be written as 0 and then rightly reads as 0: 1 / 256 = 0.0039
            // becomes 0 with two decimals. Any other text must not, least of all 256 wrapping
            // round in a byte.
            if (text > 0) {
                EXPECT_GT(read, 0);
            }
            if (field.exact) {
                EXPECT_EQ(read, value);
            }
        }
    }
}

TEST_F(EdgeTextFiles, ConfigValuesOutsideTheirFieldAreTruncatedOrRefused) {
    // Gives the sample text with one value replaced. A key that is not in the sample changes
    // nothing, so a misspelt key in the tables below would test the plain sample.
    const auto withValue = [](const std::string& key, const std::string& value) {
        std::string text;
        for (const std::string& line : linesOf(kSampleText)) {
            text += (line.rfind(key + " ", 0) == 0 ? key + " " + value : line) + "\n";
        }
        return text;
    };
    struct Accepted {
        const char* key;
        const char* value;
        // Only this one byte of the record is compared. For wider fields the offsets assume
        // little-endian order: 0x1170 has its low byte 0x70 at 6, and 0x447A0000 has its high byte
        // 0x44 at 3.
        std::size_t offset;
        uint8_t byte;
    };
    // Byte 23 holds eight switches, the first in the text in the lowest bit. The sample sets bits
    // 0, 2, 5 and 7, which is 0xA5; turning on ENABLE_POSEGRAPH adds bit 1 and gives 0xA7.
    const Accepted accepted[] = {
        {"LOC_INLIER_THRESHOLD", "70000", 6, 0x70},     // 70000 = 0x11170: low 16 bits
        {"MOVE_DIST", "300", 29, 44},                    // low 8 bits
        {"ENABLE_POSEGRAPH", "2", 23, 0xA7},             // any value but 0 sets the switch
        {"INLIER_RATIO", "1.0", 28, 255},                // exactly one over the byte
        {"INLIER_RATIO", "0.9999", 28, 255},             // rounds to 256
        {"DETECTOR_TOLERANCE", "0.2495", 32, 255},       // 255.488
        {"POSE_FILTER_RATIO_ROTATION", "-0", 33, 0},
        {"COMPARE_DESCRIPTOR_THRESHOLD", "1e3", 3, 0x44},  // 1000.0f = 0x447A0000
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.value);
        slam_config_hid_t config = patternConfig();
        EXPECT_EQ(readConfig(withValue(c.key, c.value), config), "");
        EXPECT_EQ(bytesOf(config)[c.offset], c.byte);
    }
    // Whole numbers take digits only: no sign, fraction or hex prefix, and no number too long to
    // parse, though 70000 above is merely truncated. A ratio may overshoot the byte by one, but
    // 1.01 * 256 rounds to 259. TEMPORARY_CONFIG_DATA is checked even though its value is dropped.
    const std::pair<const char*, const char*> refused[] = {
        {"LOC_INLIER_THRESHOLD", "-1"},       {"LOC_INLIER_THRESHOLD", "1.5"},
        {"MOVE_DIST", "+3"},                  {"MOVE_DIST", "0x10"},
        {"ENABLE_POSEGRAPH", "yes"},          {"INLIER_RATIO", "1.01"},
        {"INLIER_RATIO", "-0.1"},             {"INLIER_RATIO", "nan"},
        {"DETECTOR_TOLERANCE", "inf"},        {"POSE_FILTER_RATIO_TRANSLATION", "0.5x"},
        {"MAP_CORRECTION_DISABLE", "x"},      {"TEMPORARY_CONFIG_DATA", "-"},
        {"COMPARE_DESCRIPTOR_THRESHOLD", "1,5"}, {"MAPPING_ADD_P3D_THRESHOLD", "99999999999999999999999"},
    };
    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(testing::Message() << key << " " << value);
        slam_config_hid_t config = patternConfig();
        EXPECT_EQ(readConfig(withValue(key, value), config), configRefusal());
        // The whole record is compared: fields on the good lines before the bad one must not have
        // been stored either.
        EXPECT_EQ(bytesOf(config), bytesOf(patternConfig()));
    }
}

TEST_F(EdgeTextFiles, ConfigCutShortOrWithAWordForANumberLeavesTheRecord) {
    const std::vector<std::string> lines = linesOf(kSampleText);
    // Ties the loops below to the full text; a line added to or removed from the sample has to be
    // counted here too.
    ASSERT_EQ(lines.size(), 48u);
    // Runs from an empty file to one that lacks only its last line; the complete text is left out
    // because it would be accepted.
    for (std::size_t kept = 0; kept < lines.size(); ++kept) {
        SCOPED_TRACE(testing::Message() << "cut after " << kept << " lines");
        std::string text;
        for (std::size_t i = 0; i < kept; ++i) {
            text += lines[i] + "\n";
        }
        slam_config_hid_t config = patternConfig();
        EXPECT_EQ(readConfig(text, config), configRefusal());
        EXPECT_EQ(bytesOf(config), bytesOf(patternConfig()));
        // The key of the next line alone.
        text += lines[kept].substr(0, lines[kept].find(' ')) + "\n";
        // The same record is used again, which is sound because the check above has just shown
        // that it still holds the pattern.
        EXPECT_EQ(readConfig(text, config), configRefusal());
        EXPECT_EQ(bytesOf(config), bytesOf(patternConfig()));
    }
    for (std::size_t bad = 0; bad < lines.size(); ++bad) {
        SCOPED_TRACE(testing::Message() << "x on line " << bad);
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The key stays and only the value becomes "x", so the number of words is right and
            // the refusal must come from the value.
            text += (i == bad ? lines[i].substr(0, lines[i].find(' ')) + " x" : lines[i]) + "\n";
        }
        slam_config_hid_t config = patternConfig();
        EXPECT_EQ(readConfig(text, config), configRefusal());
        EXPECT_EQ(bytesOf(config), bytesOf(patternConfig()));
    }
}

TEST_F(EdgeTextFiles, ConfigFilesThatCannotBeOpened) {
    StreamCapture out(std::cout);
    FqSlam::save_slam_config_to_file(sampleConfig(), path("missing/slam_calibration_data.txt"));
    // The notice names a fixed directory, not the path that was passed in.
    EXPECT_EQ(out.text(), "Can not find the /data/config/ directory\n");
    EXPECT_FALSE(fs::exists(path("missing")));

    // Drops the save's notice so that the next comparison sees only what the read prints.
    out.clear();
    slam_config_hid_t config = patternConfig();
    FqSlam::read_slam_config_from_file(config, path("absent.txt"));
    // This text is fixed as well: the file asked for was absent.txt.
    EXPECT_EQ(out.text(), "slam config slam_calibration_data.txt file not found!!!\n");
    EXPECT_EQ(bytesOf(config), bytesOf(patternConfig()));
}

// ---- stereo calibration file ---------------------------------------------------------------------------

calibration_stereo sampleCalibration() {
    calibration_stereo c;
    c.cameras[0] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.1f, -2.f, 3.f}, {100.5f, 200.25f, 320.f, 240.f, 0.f}, 640.f, 480.f};
    // Differs from camera 0 in each group of values, so swapped cameras would show. The rotation
    // is not symmetric, so a transposed matrix would too. The translation covers both exponent
    // forms: 1e-07 and 1.23457e+07.
    c.cameras[1] = {{0, -1, 0, 1, 0, 0, 0, 0, 1}, {1e-7f, 12345678.f, -0.5f}, {1, 2, 3, 4, 5}, 1280.f, 720.f};
    return c;
}

// The long line of each camera has 19 numbers: the five values, eleven zeros, the two sizes and a
// final 0. The space that ends each T= line and the empty line after it are part of the exact
// text.
const char* const kCalibrationText =
    "2\n"
    "R=\n"
    "  1 0 0\n"
    "  0 1 0\n"
    "  0 0 1\n"
    "T= 0.1 -2 3 \n"
    "\n"
    "100.5 200.25 320 240 0 0 0 0 0 0 0 0 0 0 0 0 640 480 0\n"
    "R=\n"
    "  0 -1 0\n"
    "  1 0 0\n"
    "  0 0 1\n"
    "T= 1e-07 1.23457e+07 -0.5 \n"
    "\n"
    "1 2 3 4 5 0 0 0 0 0 0 0 0 0 0 0 1280 720 0\n";

calibration_stereo patternCalibration() {
    calibration_stereo c;
    std::vector<float> values = valuesOf(c);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Runs -1000, -1001 and so on. These are exact in a float, so == is reliable, all differ,
        // and none occurs in the sample.
        values[i] = -1000.f - static_cast<float>(i);
    }
    std::memcpy(static_cast<void*>(&c), values.data(), sizeof c);
    return c;
}

TEST_F(EdgeTextFiles, CalibrationIsWrittenAsTabledAndReadBack) {
    const std::string file = path("calibration.txt");
    FqSlam::save_stereo_calibration_to_file(sampleCalibration(), file);
    EXPECT_EQ(contents(file), kCalibrationText);

    calibration_stereo back = patternCalibration();
    StreamCapture out(std::cout);
    FqSlam::read_stereo_calibration_from_file(back, file);
    EXPECT_EQ(out.text(), "");
    calibration_stereo expected = sampleCalibration();
    // 12345678 is written as 1.23457e+07. Both numbers are below 2^24, so the float holds them
    // exactly and the comparison can be exact.
    expected.cameras[1].translation[1] = 12345700.f;  // six significant digits
    EXPECT_EQ(valuesOf(back), valuesOf(expected));
}

TEST_F(EdgeTextFiles, RandomCalibrationsRoundTripToSixSignificantDigits) {
    // The fixed seed gives the same values on each run with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(20241217);
    std::uniform_real_distribution<float> mantissa(1.f, 10.f);
    std::uniform_int_distribution<int> exponent(-8, 8);
    std::bernoulli_distribution negative(0.5);
    const std::string file = path("calibration.txt");
    for (int round = 0; round < 50; ++round) {
        calibration_stereo original;
        std::vector<float> values = valuesOf(original);
        for (float& v : values) {
            // The mantissa is at least 1, so no value is 0 and the relative tolerance below never
            // shrinks to nothing. Magnitudes run from 1e-8 to about 1e9.
            v = mantissa(random) * std::pow(10.f, static_cast<float>(exponent(random))) * (negative(random) ? -1.f : 1.f);
        }
        std::memcpy(static_cast<void*>(&original), values.data(), sizeof original);
        FqSlam::save_stereo_calibration_to_file(original, file);
        calibration_stereo back = patternCalibration();
        FqSlam::read_stereo_calibration_from_file(back, file);
        const std::vector<float> read = valuesOf(back);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Six significant digits are off by at most half a unit in the sixth. That is worst
            // for a mantissa near 1: 0.000005 / 1 = 5e-6, with a little room added.
            EXPECT_NEAR(read[i], values[i], 5.01e-6 * std::fabs(values[i])) << "value " << i << " of round " << round;
        }
    }
}

// The words of the text with the n-th replaced.
std::string withWord(const std::string& text, std::size_t n, const std::string& word) {
    std::string result;
    std::size_t index = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // White space is copied as it stands, so the line layout survives and only the chosen word
        // differs.
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            result += text[i++];
            continue;
        }
        const std::size_t end = text.find_first_of(" \n", i);
        // Words count from 0, and the index moves on whether or not the word is replaced. In a
        // last word with no space after it, `end` is npos and substr stops at the end of the text.
        result += index++ == n ? word : text.substr(i, end - i);
        i = end == std::string::npos ? text.size() : end;
    }
    return result;
}

TEST_F(EdgeTextFiles, CalibrationCutShortOrWithAWordForANumberLeavesTheRecord) {
    const std::vector<std::string> lines = linesOf(kCalibrationText);
    // The longest cut keeps 14 of the 15 lines, so camera 0 is complete and only camera 1's long
    // line is missing; camera 0 must still not be stored.
    for (std::size_t kept = 0; kept < lines.size(); ++kept) {
        SCOPED_TRACE(testing::Message() << "cut after " << kept << " lines");
        std::string text;
        for (std::size_t i = 0; i < kept; ++i) {
            text += lines[i] + "\n";
        }
        calibration_stereo calibration = patternCalibration();
        EXPECT_EQ(readCalibration(text, calibration), calibrationRefusal());
        EXPECT_EQ(valuesOf(calibration), valuesOf(patternCalibration()));
    }

    // Splitting with >> gives the same words in the same order as withWord(), so n means the same
    // word in both.
    std::istringstream words(kCalibrationText);
    std::vector<std::string> all;
    for (std::string w; words >> w;) {
        all.push_back(w);
    }
    for (std::size_t n = 0; n < all.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "x as word " << n << " (" << all[n] << ")");
        // The leading 2 counts as a label too: with "x" in its place the file is still read in
        // full.
        const bool label = n == 0 || all[n] == "R=" || all[n] == "T=";
        calibration_stereo calibration = patternCalibration();
        const std::string printed = readCalibration(withWord(kCalibrationText, n, "x"), calibration);
        if (label) {
            EXPECT_EQ(printed, "");  // labels are skipped, not compared
            // 1 is camera 0's first rotation value; the pattern has -1000 there, so this shows the
            // file was really read.
            EXPECT_EQ(valuesOf(calibration)[0], 1.f);
        } else {
            // This also covers the run of zeros and the final 0 of the long lines: they too must
            // be numbers.
            EXPECT_EQ(printed, calibrationRefusal());
            EXPECT_EQ(valuesOf(calibration), valuesOf(patternCalibration()));
        }
    }
}

TEST_F(EdgeTextFiles, CalibrationFilesThatCannotBeOpened) {
    StreamCapture out(std::cout);
    FqSlam::save_stereo_calibration_to_file(sampleCalibration(), path("missing/calibration.txt"));
    // Unlike the configuration writer, this one prints nothing when the file cannot be created.
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(fs::exists(path("missing")));

    calibration_stereo calibration = patternCalibration();
    FqSlam::read_stereo_calibration_from_file(calibration, path("absent.txt"));
    // Here the notice does carry the path that was passed in, and its wording differs from the one
    // for an incomplete file.
    EXPECT_EQ(out.text(), " WARNING: The calibration file \"" + path("absent.txt") + "\" was not found !\n");
    EXPECT_EQ(valuesOf(calibration), valuesOf(patternCalibration()));
}

}  // namespace
}  // namespace wq::test
