// Config presets that touch neither the working directory nor the environment: window and
// threshold scaling, camera-count ratios, host detection, accelerometer and camera switches.
#include "misc_test_support.h"

#include "slam/config/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the Config calls that set matcher windows, pixel thresholds, camera-dependent counts and
// detector settings. The scaling tests start from a two-camera record, run a preset and compare
// the result with a row of kScaleCases through expect_scaled, so explicit factors, image widths
// and the narrow window are held to one table. The presets write absolute values, not multiples of
// what is stored, so the last call decides. Fields a preset reads, such as num_camera, light_mode
// and descriptor_type, must be set before it runs. The remaining tests cover host detection,
// single switches and the camera name match.
struct Windows {
    int x;
    int y;
};

// The label names the matcher in a failure message. One ScaleCase row passes through here six
// times, so the position of the failed check would not tell which matcher was wrong.
void expect_windows(const w::PointsMatcherConfig& m, Windows expected, const std::string& what) {
    EXPECT_EQ(m.window_x, expected.x) << what;
    EXPECT_EQ(m.window_y, expected.y) << what;
}

// A record as the session start has it before the size presets: two cameras.
Config two_camera_config() {
    Config c;
    // The presets derive ratio and min_inlier_to_be_localized from this count, here 0.2 and 12.
    // Left at its default, the ratio would come out infinite.
    c.num_camera = 2;
    return c;
}

struct ScaleCase {
    const char* name;
    double h;
    double v;
    Windows init, loc, loc2, r3d, epipolar;
    double compute_pose, init_threshold, incremental, epipolar_distance;
};

// Windows truncate toward zero; pixel thresholds follow h only.
const ScaleCase kScaleCases[] = {
    {"1280x800", 2.0, 2.0, {120, 120}, {24, 24}, {8, 8}, {12, 12}, {200, 200}, 8.0, 8.0, 16.0, 0.28},
    {"640x480", 1.0, 1.0, {60, 60}, {12, 12}, {4, 4}, {6, 6}, {100, 100}, 4.0, 4.0, 8.0, 0.14},
    {"half", 0.5, 0.5, {30, 30}, {6, 6}, {2, 2}, {3, 3}, {50, 50}, 2.0, 2.0, 4.0, 0.07},
    {"h=0.3", 0.3, 0.3, {18, 18}, {3, 3}, {1, 1}, {1, 1}, {30, 30}, 1.2, 1.2, 2.4, 0.042},
    {"800 wide", 1.25, 1.25, {75, 75}, {15, 15}, {5, 5}, {7, 7}, {125, 125}, 5.0, 5.0, 10.0, 0.175},
    {"h!=v", 2.0, 0.5, {120, 30}, {24, 6}, {8, 2}, {12, 3}, {200, 50}, 8.0, 8.0, 16.0, 0.28},
};

void expect_scaled(const Config& c, const ScaleCase& k) {
    expect_windows(c.init_matcher, k.init, std::string(k.name) + " init");
    // The stereo matcher has no column of its own because its window must equal that of the init
    // matcher.
    expect_windows(c.stereo_matcher, k.init, std::string(k.name) + " stereo");
    expect_windows(c.loc_matcher, k.loc, std::string(k.name) + " loc");
    expect_windows(c.loc_matcher2, k.loc2, std::string(k.name) + " loc2");
    expect_windows(c.r3d_matcher, k.r3d, std::string(k.name) + " r3d");
    expect_windows(c.epipolar_matcher, k.epipolar, std::string(k.name) + " epipolar");
    EXPECT_DOUBLE_EQ(c.COMPUTE_POSE_THRESHOLD, k.compute_pose) << k.name;
    EXPECT_DOUBLE_EQ(c.INIT_THRESHOLD, k.init_threshold) << k.name;
    EXPECT_DOUBLE_EQ(c.INCREMENTAL_THRESHOLD, k.incremental) << k.name;
    EXPECT_DOUBLE_EQ(c.epipolar_distance, k.epipolar_distance) << k.name;
    // The factors are stored as well as applied, so they must always be those of the latest
    // preset, even when they were derived from an image width.
    EXPECT_DOUBLE_EQ(c.horizontal_factor, k.h) << k.name;
    EXPECT_DOUBLE_EQ(c.vertical_factor, k.v) << k.name;
}

TEST(ConfigPresets, DefaultVslamConfigScalesWindowsAndThresholds) {
    for (const ScaleCase& k : kScaleCases) {
        Config c = two_camera_config();
        c.set_default_vslam_config(k.h, k.v);
        expect_scaled(c, k);

        // The factor-independent part of the preset.
        EXPECT_DOUBLE_EQ(c.descriptor_score, 0.4);
        EXPECT_EQ(c.loc_match_size, 12);
        EXPECT_DOUBLE_EQ(c.reprojection_quantile, 0.75);
        EXPECT_EQ(c.min_inlier_to_be_re_localized, 30u);
        EXPECT_EQ(c.r3d_min_inlier_3d, 2u);
        EXPECT_EQ(c.loc_min_inlier_3d, 2u);
        EXPECT_EQ(c.nb_opt_key_frames, 10u);
        EXPECT_EQ(c.nb_ransac_iteration, 50u);
        EXPECT_DOUBLE_EQ(c.odo_weight, 50.0);
        EXPECT_EQ(c.nb_lm_iteration_compute_pose, 5u);
        EXPECT_EQ(c.nb_lm_iteration_incremental, 10u);
        EXPECT_EQ(c.min_localization_before_adding_keyframe, 2);
        EXPECT_EQ(c.min_images_before_adding_keyframe, 2);
        // Six inliers per camera, so 12 for the two cameras of this record; the ratio below is 0.4
        // / 2 for the same reason.
        EXPECT_EQ(c.min_inlier_to_be_localized, 12u);
        EXPECT_DOUBLE_EQ(c.ratio, 0.2);
        // Without light_mode the preset does not write this angle, so 0.4 is what a fresh record
        // holds.
        EXPECT_DOUBLE_EQ(c.max_angle_between_keyframe, 0.4);
    }
}

// One factor, width / 640, serves both axes: 1280 gives 2 and 800 gives 1.25. The height is stored
// but scales nothing, which is why 640x480 and 640x400 expect the same row.
TEST(ConfigPresets, UpdateResolutionScalesByWidthOnly) {
    const struct {
        int width, height;
        const ScaleCase& expected;
    } cases[] = {
        {1280, 800, kScaleCases[0]},
        {640, 480, kScaleCases[1]},
        {640, 400, kScaleCases[1]},
        {800, 600, kScaleCases[4]},
    };
    for (const auto& k : cases) {
        Config c = two_camera_config();
        c.update_resolution(k.width, k.height);
        expect_scaled(c, k.expected);
        EXPECT_EQ(c.width, k.width);
        EXPECT_EQ(c.height, k.height);
        // The two detector records hold their own copy of the image size, so both have to follow a
        // change of resolution.
        for (const ConfigDetection* d : {&c.loc_detection, &c.init_detection}) {
            EXPECT_EQ(d->width, unsigned(k.width));
            EXPECT_EQ(d->height, unsigned(k.height));
        }
    }
}

TEST(ConfigPresets, MatchersTakeScoreAndDescriptorType) {
    Config c = two_camera_config();
    c.descriptor_type = 3;
    c.descriptor_score = 0.9;  // overwritten by the preset before the matchers read it
    c.update_resolution(640, 400);
    for (const w::PointsMatcherConfig* m : {&c.init_matcher, &c.loc_matcher, &c.loc_matcher2,
                                            &c.r3d_matcher, &c.epipolar_matcher,
                                            &c.stereo_matcher}) {
        // The score is a double in Config and a float in the matcher, so it is compared with the
        // float nearest to 0.4.
        EXPECT_FLOAT_EQ(m->min_score, 0.4f);
        EXPECT_EQ(m->descriptor_type, 3u);
        // The bounds nobody scales keep their defaults.
        EXPECT_EQ(m->reserved_1, std::numeric_limits<int>::min());
        EXPECT_EQ(m->reserved_2, std::numeric_limits<int>::min());
    }
}

// The ratio is 0.4 / cameras and the inlier count 6 * cameras: three cameras give 0.1333 and 18.
// The width of 1280 means a factor of 2, which must not enter either value.
TEST(ConfigPresets, CameraCountSetsRatioAndInlierCount) {
    const struct {
        int cameras;
        double ratio;
        std::uint64_t inliers;
    } cases[] = {
        {1, 0.4, 6},
        {2, 0.2, 12},
        {3, 0.4 / 3, 18},
        {4, 0.1, 24},
    };
    for (const auto& k : cases) {
        Config c;
        c.num_camera = k.cameras;
        c.update_resolution(1280, 800);
        EXPECT_DOUBLE_EQ(c.ratio, k.ratio) << k.cameras;
        EXPECT_EQ(c.min_inlier_to_be_localized, k.inliers) << k.cameras;
    }

    // No camera: nothing fails, the ratio is infinite and no inlier is asked for.
    Config none;
    none.update_resolution(640, 400);
    EXPECT_TRUE(std::isinf(none.ratio));
    // std::isinf accepts both signs, so the sign is checked separately.
    EXPECT_GT(none.ratio, 0.0);
    EXPECT_EQ(none.min_inlier_to_be_localized, 0u);
}

TEST(ConfigPresets, LightModeWidensKeyframeAngle) {
    Config c = two_camera_config();
    c.light_mode = true;
    c.set_default_vslam_config(1.0, 1.0);
    EXPECT_DOUBLE_EQ(c.max_angle_between_keyframe, 1.0);

    Config plain = two_camera_config();
    // 0.7 is neither the default 0.4 nor the light-mode 1.0, so finding it afterwards shows that
    // the preset left the field alone.
    plain.max_angle_between_keyframe = 0.7;
    plain.set_default_vslam_config(1.0, 1.0);
    EXPECT_DOUBLE_EQ(plain.max_angle_between_keyframe, 0.7);
}

TEST(ConfigPresets, DefaultVslamConfigReturnsIndependentCopy) {
    Config c = two_camera_config();
    Config copy = c.set_default_vslam_config(2.0, 2.0);
    EXPECT_EQ(copy.init_matcher.window_x, 120);
    EXPECT_DOUBLE_EQ(copy.COMPUTE_POSE_THRESHOLD, 8.0);
    copy.init_matcher.window_x = 1;
    EXPECT_EQ(c.init_matcher.window_x, 120);
}

TEST(ConfigPresets, LastWindowPresetWins) {
    Config wide_then_size = two_camera_config();
    wide_then_size.set_wide_matching_window();
    // The wide window stands for a factor of 2.5: 60 * 2.5 = 150, and the pose threshold is 4 *
    // 2.5 = 10.
    expect_windows(wide_then_size.init_matcher, {150, 150}, "wide");
    EXPECT_DOUBLE_EQ(wide_then_size.COMPUTE_POSE_THRESHOLD, 10.0);
    wide_then_size.update_resolution(640, 400);
    expect_scaled(wide_then_size, kScaleCases[1]);

    Config size_then_narrow = two_camera_config();
    size_then_narrow.update_resolution(1280, 800);
    size_then_narrow.set_narrow_matching_window();
    // Narrow means a factor of 0.5 from the base sizes, not half of the current ones: the init
    // window becomes 30, where halving the 120 of the 1280 preset would give 60.
    expect_scaled(size_then_narrow, kScaleCases[2]);
    // The image size stays that of update_resolution.
    EXPECT_EQ(size_then_narrow.width, 1280);
    // After a narrow or wide preset the factors can no longer be worked out from the stored width.
    EXPECT_EQ(size_then_narrow.loc_detection.width, 1280u);
}

struct HostDetectionCase {
    int type;
    DetectorType mode;
    bool logs_error;
};

TEST(ConfigPresets, EnableHostDetectionChoosesModeAndCopiesSettings) {
    // Type 2 is the one value here that logs an error, and it still leaves a usable mode, DFast.
    // The types 0, 6 and 7 end in DFast too, but silently.
    const HostDetectionCase cases[] = {
        {2, DFast, true},
        {3, static_cast<DetectorType>(1), false},
        {4, AprilTagCorner0, false},
        {5, AprilTagCorner1, false},
        {10, DFast2, false},
        {7, DFast, false},
        {0, DFast, false},
        {6, DFast, false},
    };
    for (const HostDetectionCase& k : cases) {
        Config c = two_camera_config();
        c.update_resolution(848, 800);
        c.y_only = true;
        // Only loc_detection receives the angles. Finding them in init_detection further down
        // shows that it was copied from loc_detection after this point.
        c.loc_detection.camera_rotation.angles = {0.0f, 0.5f};
        std::string error_output;
        Config* returned = nullptr;
        {
            // The WARNING level still lets the error line through. The text has to be fetched
            // inside this block, while the capture exists.
            misc_test::LogLevels levels(fq::log::WARNING, fq::log::NONE);
            misc_test::StderrCapture capture;
            // The numeric arguments all differ, so two of them swapped on the way into the record
            // would fail a check below.
            returned = &c.enable_host_detection(k.type, 2, true, 11, 300, 8, 16, 0.1, 0.9, 0.2,
                                                0.8, true, true, static_cast<CameraSensor>(3));
            error_output = capture.text();
        }
        EXPECT_EQ(returned, &c) << k.type;
        EXPECT_EQ(c.loc_detection.mode(), k.mode) << k.type;
        const bool logged =
            error_output.find("ERROR:  ORB DETECTOR NOT SUPPORTED\n") != std::string::npos;
        EXPECT_EQ(logged, k.logs_error) << k.type << ": " << error_output;
        if (!k.logs_error) {
            // Types that log no error must write nothing at all, not just omit the one message.
            EXPECT_EQ(error_output, "") << k.type;
        }

        EXPECT_TRUE(c.enable_host_detector);
        EXPECT_TRUE(c.multithreaded_detection);
        // y_only was set to true before the call, so false here is the work of
        // enable_host_detection.
        EXPECT_FALSE(c.y_only);

        const ConfigDetection& d = c.loc_detection;
        EXPECT_EQ(d.camera_sensor, static_cast<CameraSensor>(3));
        EXPECT_EQ(d.blur, 2);
        EXPECT_TRUE(d.detector_flag);
        EXPECT_EQ(d.threshold, 11);
        EXPECT_EQ(d.target, 300);
        EXPECT_EQ(d.tile_capacity, 8);
        EXPECT_EQ(d.horizontal_tiles, 16);
        EXPECT_DOUBLE_EQ(d.min_x, 0.1);
        EXPECT_DOUBLE_EQ(d.max_x, 0.9);
        EXPECT_DOUBLE_EQ(d.min_y, 0.2);
        EXPECT_DOUBLE_EQ(d.max_y, 0.8);
        EXPECT_TRUE(d.sub_pixel);
        EXPECT_EQ(d.width, 848u);

        // The initialisation detector is the same detector with three times the target.
        const ConfigDetection& init = c.init_detection;
        // 3 * 300 = 900; the other settings checked here equal those of loc_detection.
        EXPECT_EQ(init.target, 900);
        EXPECT_EQ(init.mode(), k.mode);
        EXPECT_EQ(init.threshold, 11);
        EXPECT_EQ(init.width, 848u);
        EXPECT_EQ(init.camera_rotation.angles, (std::vector<float>{0.0f, 0.5f}));
    }

    Config single = two_camera_config();
    // The counterpart with the switches off, showing that the flags follow the arguments and are
    // not simply turned on by the call.
    single.enable_host_detection(4, 0, false, 7, 200, 6, 20, -1, -1, -1, -1, false, false,
                                 CameraSensorDefault);
    EXPECT_FALSE(single.multithreaded_detection);
    EXPECT_FALSE(single.loc_detection.detector_flag);
}

TEST(ConfigPresets, SmallSwitches) {
    Config c;
    // Both accelerometer flags are true in a default record, so the two false values below are
    // real changes.
    c.disable_accel();
    EXPECT_DOUBLE_EQ(c.gravity_force, 0.0);
    EXPECT_FALSE(c.use_accel);
    EXPECT_FALSE(c.loc_use_accel);

    c.set_low_speed();
    EXPECT_DOUBLE_EQ(c.max_distance_between_keyframe, 0.45);

    c.use_refine_p3d = false;
    EXPECT_EQ(c.get_refine_p3d_sample_rate(), 25);

    ConfigDetection d;
    d.target = 321;
    d.camera_rotation.angles = {0.25f};
    const ConfigDetection moved = d.set_icam(3);
    EXPECT_EQ(moved.icam, 3);
    EXPECT_EQ(moved.target, 321);
    EXPECT_FLOAT_EQ(moved.camera_rotation.angle(0), 0.25f);
    // set_icam leaves its own object untouched: the new index appears only in the result, together
    // with the copied target and angles.
    EXPECT_EQ(d.icam, 0);
}

TEST(ConfigPresets, McciCameraNameMatchesExactly) {
    const struct {
        const char* name;
        bool mcci;
    } cases[] = {
        {"MCCI(r) Video Demo Firmware", true},
        {"MCCI(r) Video Demo Firmware ", false},
        {"MCCI(r) Video Demo Firmwar", false},
        {"mcci(r) video demo firmware", false},
        {"", false},
    };
    for (const auto& k : cases) {
        Config c;
        c.camera_name = k.name;
        // The brackets make the trailing space of the second name visible in a failure message.
        EXPECT_EQ(c.is_mcci_camera(), k.mcci) << '[' << k.name << ']';
    }
}

}  // namespace
