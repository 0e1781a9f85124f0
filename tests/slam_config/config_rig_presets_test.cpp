// The replay-folder and live-rig presets: camera count from the folder's files, its "cfg" file
// and the environment; marker files of the working directory; live and replay switches.
#include "workdir_fixture.h"

#include "slam/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using config_test::WorkdirTest;
using misc_test::LogLevels;
using misc_test::StderrCapture;

// A relative path, so it lands in the fresh temporary directory the fixture enters. Tests with
// several cases append "_" and the case index, because that directory lasts for the whole test and
// files of one case would otherwise reach the next.
const std::string kFolder = "replay";

// The pre-matcher flag is listed apart from the count because it does not follow it: "cfg 1"
// expects one camera with the matcher on, "cfg after left only" three cameras with it off. Only a
// folder with left.bin and no other image file turns it off.
struct FolderCase {
    const char* name;
    std::vector<const char*> files;
    const char* cfg;  // nullptr: no "cfg" file
    int cameras;
    bool stereo_pre_matcher;
};

using ConfigRigPresets = WorkdirTest;

// The rows fix a precedence. The count is 2 by default, 1 for left.bin alone, and 4 once both
// left2.bin and right2.bin exist, even without the first pair. A "cfg" number then replaces 1 or
// 2, but not the 4 found from files.
TEST_F(ConfigRigPresets, ReplayFolderChoosesCameraCount) {
    const FolderCase cases[] = {
        {"empty folder", {}, nullptr, 2, true},
        {"left only", {"left.bin"}, nullptr, 1, false},
        {"stereo", {"left.bin", "right.bin"}, nullptr, 2, true},
        {"right only", {"right.bin"}, nullptr, 2, true},
        {"four", {"left.bin", "right.bin", "left2.bin", "right2.bin"}, nullptr, 4, true},
        {"second pair only", {"left2.bin", "right2.bin"}, nullptr, 4, true},
        {"half second pair", {"left.bin", "right.bin", "left2.bin"}, nullptr, 2, true},
        {"cfg 3", {"left.bin", "right.bin"}, "3", 3, true},
        {"cfg after left only", {"left.bin"}, "3", 3, false},
        {"cfg ignored with four files", {"left.bin", "right.bin", "left2.bin", "right2.bin"}, "1", 4, true},
        {"cfg with spaces", {"left.bin", "right.bin"}, " 3\n", 3, true},
        {"cfg 1", {}, "1", 1, true},
        {"cfg 4", {}, "4", 4, true},
    };
    for (const FolderCase& k : cases) {
        // The subtraction gives the case index only because k is a reference into the array;
        // looping by value would break it.
        const std::string dir = kFolder + "_" + std::to_string(&k - cases);
        for (const char* f : k.files) write_file(dir + "/" + f);
        if (k.cfg) write_file(dir + "/cfg", k.cfg);

        Config c;
        load_config_mcci(c, dir);
        EXPECT_EQ(c.num_camera, k.cameras) << k.name;
        EXPECT_EQ(c.enable_stereo_pre_matcher, k.stereo_pre_matcher) << k.name;
        // Follows the final count, after "cfg" is applied: left.bin with "3" expects true here
        // although the pre-matcher stays off.
        EXPECT_EQ(c.use_overlapping_stereo, k.cameras >= 2) << k.name;
        EXPECT_EQ(c.replay_path, dir) << k.name;
    }
}

// Refused are text, an empty file, numbers just outside 1 to 4, and eleven-digit numbers that do
// not fit a 32-bit int and must not wrap into range. The count chosen from the files survives: 1
// with left.bin alone, otherwise 2.
TEST_F(ConfigRigPresets, MalformedCfgKeepsCameraCountWithWarning) {
    const struct {
        const char* content;
        bool left_only;
    } cases[] = {
        {"abc", false}, {"", false}, {"0", false}, {"5", false}, {"-1", false},
        {"99999999999", false}, {"-99999999999", false}, {"abc", true}, {"7", true},
    };
    for (const auto& k : cases) {
        const std::string dir = kFolder + "_" + std::to_string(&k - cases);
        // Written even for empty content, so the "" row tests an empty file and not an absent one.
        write_file(dir + "/cfg", k.content);
        if (k.left_only) write_file(dir + "/left.bin");
        const int expected = k.left_only ? 1 : 2;

        Config c;
        // Declared outside the block so the text outlives the capture, which is destroyed before
        // the checks below run.
        std::string output;
        {
            LogLevels levels(fq::log::WARNING, fq::log::NONE);
            StderrCapture capture;
            load_config_mcci(c, dir);
            output = capture.text();
        }
        EXPECT_EQ(c.num_camera, expected) << '[' << k.content << ']';
        // The warning names the path and the count kept. The last row, "7" beside left.bin,
        // expects "Invalid camera count in replay_8/cfg, num_camera stays 1".
        const std::string line = "WARNING: Invalid camera count in " + dir + "/cfg, num_camera stays " +
                                 std::to_string(expected) + "\n";
        EXPECT_NE(output.find(line), std::string::npos) << '[' << k.content << "] " << output;
    }
}

TEST_F(ConfigRigPresets, GoodCfgLogsNothing) {
    write_file(kFolder + "/cfg", "3");
    Config c;
    LogLevels levels(fq::log::WARNING, fq::log::NONE);
    StderrCapture capture;
    // The trailing slash is deliberate input: "cfg" must still be found, which the count of 3
    // below confirms.
    load_config_mcci(c, kFolder + "/");
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(c.num_camera, 3);
}

// Presence counts, not value: an empty "quadro" and a "RIGFOUR" of "0" both select four cameras.
// Names are case-sensitive, and the variables also override the single camera of a left-only
// folder.
TEST_F(ConfigRigPresets, EnvironmentSelectsFourCameras) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        bool left_only;
        int cameras;
    } cases[] = {
        {"none", {}, false, 2},
        {"quadro empty", {{"quadro", ""}}, false, 4},
        {"quadro", {{"quadro", "1"}}, false, 4},
        {"RIGFOUR", {{"RIGFOUR", "0"}}, false, 4},
        {"both", {{"quadro", "x"}, {"RIGFOUR", "y"}}, false, 4},
        {"other case", {{"QUADRO", "1"}, {"rigfour", "1"}}, false, 2},
        {"over one camera", {{"quadro", ""}}, true, 4},
    };
    for (const auto& k : cases) {
        for (const auto& [name, value] : k.variables) setenv(name, value, 1);
        // Without left_only this folder is never created, so those rows also show that replaying a
        // missing folder keeps the default of 2 unless a variable is set.
        const std::string dir = kFolder + "_" + std::to_string(&k - cases);
        if (k.left_only) write_file(dir + "/left.bin");

        Config replay;
        load_config_mcci(replay, dir);
        EXPECT_EQ(replay.num_camera, k.cameras) << k.name;
        EXPECT_EQ(replay.use_overlapping_stereo, k.cameras >= 2) << k.name;
        // The variable raises the count from 1 to 4, but the pre-matcher keeps the choice made
        // from the files.
        if (k.left_only) {
            EXPECT_FALSE(replay.enable_stereo_pre_matcher) << k.name;
        }

        Config live;
        load_config_mcci(live, "");
        EXPECT_EQ(live.num_camera, k.cameras) << k.name;

        // The fixture restores the environment only after the whole test, so each case clears its
        // own variables; a leftover "quadro" would turn the 2 expected by "other case" into 4.
        for (const auto& [name, value] : k.variables) unsetenv(name);
        unsetenv("QUADRO");
        unsetenv("rigfour");
    }
}

// When both markers of a pair exist, "inv_image" beats "do_not_inv_image" and
// "enable_gaussian_blur" beats "disable_gaussian_blur".
TEST_F(ConfigRigPresets, MarkerFilesSwitchImageInversionBlurAndImu) {
    const struct {
        std::vector<const char*> markers;
        bool inv_image;
        bool smooth;
        bool imu;
    } cases[] = {
        {{}, true, false, true},
        {{"do_not_inv_image"}, false, false, true},
        {{"inv_image"}, true, false, true},
        {{"do_not_inv_image", "inv_image"}, true, false, true},
        {{"disable_gaussian_blur"}, true, false, true},
        {{"enable_gaussian_blur"}, true, true, true},
        {{"enable_gaussian_blur", "disable_gaussian_blur"}, true, true, true},
        {{"disable_imu"}, true, false, false},
        {{"do_not_inv_image", "enable_gaussian_blur", "disable_imu"}, false, true, false},
    };
    for (const auto& k : cases) {
        for (const char* m : k.markers) write_file(m);
        Config c;
        // Both start opposite to the result expected without markers, so the first row fails if
        // the preset merely leaves them alone.
        c.inv_image = false;
        c.smooth = true;
        load_config_mcci(c, "");
        EXPECT_EQ(c.inv_image, k.inv_image) << &k - cases;
        EXPECT_EQ(c.smooth, k.smooth) << &k - cases;
        EXPECT_EQ(c.enable_imu_sensor, k.imu) << &k - cases;
        // Marker names are fixed and all cases share one directory, so a marker left behind would
        // change the following rows.
        for (const char* m : k.markers) std::filesystem::remove(m);
    }
}

// Directories bearing the marker names: a bare existence test would wrongly switch off inversion
// and the IMU.
TEST_F(ConfigRigPresets, MarkerThatIsNotARegularFileIsIgnored) {
    std::filesystem::create_directory("do_not_inv_image");
    std::filesystem::create_directory("disable_imu");
    Config c;
    load_config_mcci(c, "");
    EXPECT_TRUE(c.inv_image);
    EXPECT_TRUE(c.enable_imu_sensor);
}

// The folder argument alone selects the mode: an empty path means live, and the four switches
// checked first flip together with it.
TEST_F(ConfigRigPresets, ReplayAndLiveSwitches) {
    Config live;
    load_config_mcci(live, "");
    EXPECT_TRUE(live.live);
    EXPECT_TRUE(live.parallel_mapping);
    EXPECT_TRUE(live.enable_low_latency);
    EXPECT_TRUE(live.asynchronous_online_loop_closure);
    EXPECT_EQ(live.replay_path, "");

    write_file(kFolder + "/left.bin");
    write_file(kFolder + "/right.bin");
    Config replay;
    load_config_mcci(replay, kFolder);
    EXPECT_FALSE(replay.live);
    EXPECT_FALSE(replay.parallel_mapping);
    EXPECT_FALSE(replay.enable_low_latency);
    EXPECT_FALSE(replay.asynchronous_online_loop_closure);

    // Settings every rig gets.
    for (const Config* c : {&live, &replay}) {
        EXPECT_FALSE(c->y_only);
        EXPECT_EQ(c->width, 640);
        EXPECT_EQ(c->height, 400);
        EXPECT_EQ(c->tof_width, 224);
        EXPECT_EQ(c->tof_height, 172);
        EXPECT_EQ(c->camera_name, "name");
        EXPECT_TRUE(c->use_slam);
        EXPECT_EQ(c->server_address, "127.0.0.1");
        EXPECT_EQ(c->descriptor_type, 0);
        // The detector has its own unsigned size fields, which must agree with the image size
        // checked above.
        EXPECT_EQ(c->loc_detection.width, 640u);
        EXPECT_EQ(c->loc_detection.height, 400u);
        EXPECT_DOUBLE_EQ(c->odo_weight, 50.0);
        EXPECT_EQ(c->nb_lm_iteration_compute_pose, 5u);
        EXPECT_EQ(c->nb_lm_iteration_incremental, 10u);
        EXPECT_DOUBLE_EQ(c->proche_en_proche_epipolar_distance, 8.0);
        EXPECT_FALSE(c->optimise_ext);
        EXPECT_FALSE(c->optimise_int);
    }
}

// Only a replay lacking 2d_points.bin forces DFast, threshold 7 and target 250, even when 400
// features are asked for. Elsewhere the caller's mode and threshold stay, and the target is
// nb_features if positive, otherwise 250: 400 gives 400, while 0 and -5 give 250.
TEST_F(ConfigRigPresets, DetectorOfReplayWithoutRecordedPoints) {
    const struct {
        const char* name;
        bool replay;
        bool points_file;
        int nb_features;
        DetectorType mode;
        int threshold;
        int target;
    } cases[] = {
        {"replay without points", true, false, 400, DFast, 7, 250},
        {"replay with points", true, true, 400, UFast, 9, 400},
        {"replay with points, no count", true, true, 0, UFast, 9, 250},
        {"live", false, false, 400, UFast, 9, 400},
        {"live, no count", false, false, 0, UFast, 9, 250},
        {"live, negative count", false, false, -5, UFast, 9, 250},
    };
    for (const auto& k : cases) {
        const std::string dir = kFolder + "_" + std::to_string(&k - cases);
        write_file(dir + "/left.bin");
        write_file(dir + "/right.bin");
        if (k.points_file) write_file(dir + "/2d_points.bin");
        Config c;
        c.nb_features = k.nb_features;
        // Mode and threshold differ from the forced DFast and 7, so kept and overwritten values
        // can be told apart.
        c.loc_detection.detector_mode = UFast;
        c.loc_detection.threshold = 9;
        // Live rows write the same files but pass an empty path, so the folder plays no part in
        // them.
        load_config_mcci(c, k.replay ? dir : "");
        EXPECT_EQ(c.loc_detection.mode(), k.mode) << k.name;
        EXPECT_EQ(c.loc_detection.threshold, k.threshold) << k.name;
        EXPECT_EQ(c.loc_detection.target, k.target) << k.name;
    }
}

TEST_F(ConfigRigPresets, AutoLoadConfig) {
    Config c;
    auto_load_config(c, "");
    // Differs from the "name" that load_config_mcci sets when called directly.
    EXPECT_EQ(c.camera_name, "FqSlam Camera");
    EXPECT_TRUE(c.live);
    EXPECT_EQ(c.num_camera, 2);

    setenv("quadro", "", 1);
    Config four;
    auto_load_config(four, "");
    EXPECT_EQ(four.num_camera, 4);
    unsetenv("quadro");
}

// Any non-empty name tried here is refused, even a single space or the name auto_load_config
// itself assigns. The record must be unchanged after the throw.
TEST_F(ConfigRigPresets, AutoLoadConfigRefusesNamedDevice) {
    Config c;
    // Distinctive values, so a preset applied before the throw would show up in the dump
    // comparison.
    c.camera_name = "before";
    c.width = 17;
    std::ostringstream before;
    c.disp(before);

    for (const char* name : {"cam", " ", "FqSlam Camera"}) {
        try {
            auto_load_config(c, name);
            // Without this, a call that returned normally would pass unnoticed.
            ADD_FAILURE() << "no error for " << name;
        } catch (const std::runtime_error& e) {
            // The braces are literal characters of the expected message.
            EXPECT_STREQ(e.what(), "Unable_to_find_a_video_camera{} 2");
        }
        std::ostringstream after;
        c.disp(after);
        EXPECT_EQ(after.str(), before.str()) << name;
    }
}

TEST_F(ConfigRigPresets, DevLevelLines) {
    write_file(kFolder + "/left.bin");
    write_file("disable_imu");
    Config c;
    c.output_trajectory = "traj.csv";
    c.imu_file = "imu.bin";
    c.calibration_file = "calib.txt";
    std::string output;
    {
        LogLevels levels(fq::log::DEV, fq::log::NONE);
        StderrCapture capture;
        // Both loads go into one capture: the first logs an empty input directory, the second
        // "replay".
        auto_load_config(c, "");
        load_config_mcci(c, kFolder);
        output = capture.text();
    }
    // Each line is searched for separately, so their order is free. The sensor flag must appear
    // both as true and as false within the two loads.
    const char* const lines[] = {
        "DEV: auto_load_config: \n",
        "DEV:  config.input_directory \n",
        "DEV:  config.input_directory replay\n",
        "DEV:  config.output_trajectory traj.csv\n",
        "DEV:  config.imu_file imu.bin\n",
        "DEV:  config.enable_imu_sensor true\n",
        "DEV:  config.enable_imu_sensor false\n",
        "DEV:  config.enable_imu_fusion true\n",
        "DEV:  IMU IS DISABLED\n",
        "DEV:  calibration file : calib.txt\n",
    };
    for (const char* line : lines)
        EXPECT_NE(output.find(line), std::string::npos) << line << "\nin\n" << output;
    // The disable_imu marker is present during both loads, so neither may report the IMU as
    // enabled.
    EXPECT_EQ(output.find("IMU IS ENABLED"), std::string::npos);
}

}  // namespace
