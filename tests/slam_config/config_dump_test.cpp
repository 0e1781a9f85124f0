// The configuration dump against reviewed golden files: a default record, a live rig at
// 640 x 400, and a record holding a two-camera calibration (its block after the first key).
#include "workdir_fixture.h"

#include "slam/calibration/calibration.h"
#include "slam/config/config.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using config_test::WorkdirTest;
using misc_test::read_file;
using misc_test::split_lines;

constexpr std::size_t kKeyCount = 179;

std::string golden(const std::string& name) {
    return read_file(std::string(WQ_TEST_DATA_DIR) + "/config/" + name);
}

std::string dump(const Config& c) {
    std::ostringstream os;
    std::ostream& returned = c.disp(os);
    EXPECT_EQ(&returned, &os);
    return os.str();
}

// The label of a key line: everything up to and including the first "= ".
std::string label_of(const std::string& line) {
    const std::size_t at = line.find("= ");
    return at == std::string::npos ? "<no label: " + line + ">" : line.substr(0, at + 2);
}

std::vector<std::string> labels_of(const std::string& text) {
    std::vector<std::string> labels;
    for (const std::string& line : split_lines(text)) labels.push_back(label_of(line));
    return labels;
}

using ConfigDump = WorkdirTest;

TEST_F(ConfigDump, DefaultRecordMatchesGolden) {
    const std::string expected = golden("default_dump.txt");
    ASSERT_FALSE(expected.empty());
    const Config c;
    EXPECT_EQ(dump(c), expected);

    std::ostringstream via_operator;
    via_operator << c;
    EXPECT_EQ(via_operator.str(), expected);
}

TEST_F(ConfigDump, LiveRigAt640x400MatchesGolden) {
    const std::string expected = golden("live_640x400_dump.txt");
    ASSERT_FALSE(expected.empty());
    Config c;
    auto_load_config(c, "");
    c.update_resolution(640, 400);
    const std::string text = dump(c);
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.find("\nloc_detection =  ConfigDetection 0 640 400 250\n"), std::string::npos);
}

// A two-camera rig as a device reports it: a unified and a Kannala-Brandt camera.
std::shared_ptr<CalibrationXModel> two_camera_calibration() {
    auto calibration = std::make_shared<CalibrationXModel>(2);
    const float ucm[] = {640, 400, 280.5f, 281.25f, 320.5f, 200.25f, 0.75f};
    const float kb[] = {640, 400, 282, 283, 318, 201, 0.1f, -0.02f, 0.003f, -0.0004f};
    const float r0[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float r1[] = {0.999f, 0, 0.0447f, 0, 1, 0, -0.0447f, 0, 0.999f};
    const float t0[] = {0.05f, 0, 0};
    const float t1[] = {-0.05f, 0.001f, 0};
    calibration->setK(0, fq::CameraModelTypeCodes::UCMXI, ucm, -1);
    calibration->setK(1, fq::CameraModelTypeCodes::KBCM, kb, -1);
    calibration->setR(0, r0, 9);
    calibration->setR(1, r1, 9);
    calibration->setT(0, t0, 3);
    calibration->setT(1, t1, 3);
    calibration->set_imu_fisheye_shift_us(1500);
    return calibration;
}

TEST_F(ConfigDump, CalibrationBlockFollowsFirstKey) {
    const std::string expected = golden("two_camera_dump.txt");
    ASSERT_FALSE(expected.empty());
    Config c;
    auto_load_config(c, "");
    c.fisheyes_calibration = two_camera_calibration();
    c.num_camera = 2;
    c.update_resolution(640, 400);
    const std::string text = dump(c);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(split_lines(text).size(), kKeyCount + 19);

    // Colour and ToF calibrations are held but not printed.
    c.tof_calibration = two_camera_calibration();
    c.rgb_calibrations.push_back(two_camera_calibration());
    EXPECT_EQ(dump(c), expected);
}

TEST_F(ConfigDump, KeyLinesInTableOrder) {
    Config c;
    auto_load_config(c, "");
    c.update_resolution(1280, 800);
    const std::string text = dump(c);
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), kKeyCount);
    EXPECT_EQ(text.back(), '\n');

    // Every record prints the same labels in the same order, whatever its values.
    const std::vector<std::string> labels = labels_of(text);
    EXPECT_EQ(labels, labels_of(golden("default_dump.txt")));
    EXPECT_EQ(labels.front(), "app_robot = ");
    EXPECT_EQ(labels.back(), "display_shift_mode = ");

    // Labels keep their own spacing: most carry two spaces before "=", some one.
    std::size_t double_spaced = 0;
    for (const std::string& label : labels) double_spaced += label.ends_with("  = ");
    EXPECT_EQ(double_spaced, 126u);
    EXPECT_EQ(labels[12], "descriptor_score  = ");
    EXPECT_EQ(labels[127], "COMPUTE_POSE_THRESHOLD = ");
}

TEST_F(ConfigDump, ValuesFollowStreamFormat) {
    Config c;
    c.gravity_force = 9.80665123456;
    c.test_mode = "a b";
    std::ostringstream os;
    os << std::setprecision(10);
    c.disp(os);
    const std::string text = os.str();
    EXPECT_NE(text.find("\ngravity_force  = 9.806651235\n"), std::string::npos);
    EXPECT_NE(text.find("\ntest_mode = a b\n"), std::string::npos);
}

}  // namespace
