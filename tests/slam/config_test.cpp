// The settings records: defaults and text forms of the matcher and detector records, the
// rotation angles, copy and move of Config, the adaptive reprojection threshold and the shared
// gyroscope coefficient.
#include "slam/calibration/calibration.h"
#include "slam/config/config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pins down the defaults, printed texts and value semantics of the settings records. filled_config
// builds a record that differs from the defaults, change_copy alters a copy of it in place, and
// expect_original then shows whether the source kept its values; the same check serves the move
// test. Strings, maps, vectors and nested records must be separate in each copy, while
// calibrations are held by shared pointers and stay common to all copies. The last tests cover the
// clamping of the reprojection threshold and a coefficient that is shared by the whole process and
// therefore has to be put back.
template <typename T>
std::string text_of(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(ConfigRecords, MatcherDefaultsAndText) {
    const w::PointsMatcherConfig m;
    EXPECT_FLOAT_EQ(m.min_score, 0.8f);
    EXPECT_EQ(m.window_x, INT_MAX);
    EXPECT_EQ(m.window_y, INT_MAX);
    EXPECT_EQ(m.reserved_1, INT_MIN);
    EXPECT_EQ(m.reserved_2, INT_MIN);
    EXPECT_TRUE(m.list_1.empty());
    EXPECT_TRUE(m.list_2.empty());
    EXPECT_FALSE(m.sort_by_score);
    EXPECT_EQ(m.descriptor_type, 0u);
    // Five fields are printed: score, both windows and the two reserved values. The lists,
    // sort_by_score and descriptor_type do not appear, as the second record shows by setting the
    // first two and printing no trace of them.
    EXPECT_EQ(text_of(m), "0.8 2147483647 2147483647 -2147483648 -2147483648");

    w::PointsMatcherConfig other;
    other.min_score = 0.45f;
    other.window_x = 12;
    other.window_y = -3;
    other.list_1 = {1, 2};
    other.sort_by_score = true;
    EXPECT_EQ(text_of(other), "0.45 12 -3 -2147483648 -2147483648");
}

TEST(ConfigRecords, DetectionDefaultsAndText) {
    const ConfigDetection d;
    EXPECT_EQ(d.camera_sensor, CameraSensorDefault);
    EXPECT_EQ(d.icam, 0);
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.height, 0u);
    EXPECT_EQ(d.target, 500);
    EXPECT_EQ(d.tile_capacity, 6);
    EXPECT_EQ(d.horizontal_tiles, 20);
    for (double bound : {d.min_x, d.max_x, d.min_y, d.max_y}) EXPECT_DOUBLE_EQ(bound, -1.0);
    EXPECT_EQ(d.threshold, 7);
    EXPECT_EQ(d.mode(), EFast);
    EXPECT_FALSE(d.detector_flag);
    EXPECT_FALSE(d.sub_pixel);
    EXPECT_EQ(d.blur, 0);
    EXPECT_EQ(d.thread_hint, -1);
    EXPECT_TRUE(d.camera_rotation.angles.empty());
    EXPECT_EQ(d.init_option, 0);
    EXPECT_EQ(d.descriptor_mode, 0);
    // The text begins with a space and gives icam, width, height and target in that order. No
    // other detector setting is printed.
    EXPECT_EQ(text_of(d), " ConfigDetection 0 0 0 500");

    ConfigDetection e;
    e.icam = 2;
    e.width = 1280;
    e.height = 800;
    // As a 32-bit unsigned number, -1 reads 4294967295.
    e.target = -1;  // printed as unsigned, like width and height
    EXPECT_EQ(text_of(e), " ConfigDetection 2 1280 800 4294967295");
}

// Any index outside the list yields 0, negative ones included, so a caller may ask for a camera
// that has no angle. The results are compared exactly because a stored angle is returned without
// arithmetic.
TEST(ConfigRecords, RotationAngleOfMissingCameraIsZero) {
    const DescriptorCameraRotation none;
    EXPECT_EQ(none.angle(0), 0.0f);

    const DescriptorCameraRotation two({0.5f, -1.25f});
    const struct {
        int camera;
        float angle;
    } cases[] = {{0, 0.5f}, {1, -1.25f}, {2, 0.0f}, {100, 0.0f}, {-1, 0.0f}, {INT_MIN, 0.0f}};
    for (const auto& k : cases) EXPECT_EQ(two.angle(k.camera), k.angle) << k.camera;
}

// A record whose texts, maps, vectors, matchers and detector settings all differ from the
// defaults, holding calibrations.
Config filled_config() {
    // Each kind of member that could be copied wrongly is filled: strings, maps of vectors, nested
    // records with vectors of their own, and shared pointers, both single and in a vector.
    Config c;
    c.test_mode = "original";
    c.device_uuid = "device-1";
    c.tags["36h11"].push_back({4, 0.16});
    c.pose_tags["41h12"].push_back({7, 0.1, fq::Transform_<double>()});
    c.init_matcher.window_x = 60;
    c.loc_matcher.list_1 = {1, 2, 3};
    c.loc_detection.camera_rotation.angles = {0.0f, 0.3f};
    c.init_detection.camera_rotation.angles = {0.1f};
    c.fisheyes_calibration = std::make_shared<CalibrationXModel>(2);
    c.tof_calibration = std::make_shared<CalibrationXModel>(1);
    c.rgb_calibrations.push_back(std::make_shared<CalibrationXModel>(1));
    return c;
}

// Expects a copy of filled_config, since it indexes elements that must exist: the first 36h11 tag
// and the second rotation angle. It writes into existing elements as well as adding and clearing,
// so storage shared with the source would show up there. The fisheyes and tof pointers are left
// alone because the copy test compares them afterwards.
void change_copy(Config& copy) {
    copy.test_mode = "changed";
    copy.device_uuid = "device-2";
    copy.tags["36h11"][0].size = 0.5;
    copy.tags["16h5"].push_back({1, 1.0});
    copy.pose_tags.clear();
    copy.init_matcher.window_x = 1;
    copy.loc_matcher.list_1.push_back(4);
    copy.loc_detection.camera_rotation.angles[1] = 2.0f;
    copy.init_detection.camera_rotation.angles.clear();
    copy.rgb_calibrations.clear();
}

void expect_original(const Config& c) {
    EXPECT_EQ(c.test_mode, "original");
    EXPECT_EQ(c.device_uuid, "device-1");
    // One entry means that the 16h5 tag added to the copy did not reach this map. The assertion
    // ends only this helper; the calling test goes on.
    ASSERT_EQ(c.tags.size(), 1u);
    // at() is needed because the record is const, and operator[] of a map may insert.
    EXPECT_DOUBLE_EQ(c.tags.at("36h11")[0].size, 0.16);
    EXPECT_EQ(c.pose_tags.size(), 1u);
    EXPECT_EQ(c.init_matcher.window_x, 60);
    EXPECT_EQ(c.loc_matcher.list_1, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(c.loc_detection.camera_rotation.angle(1), 0.3f);
    EXPECT_EQ(c.init_detection.camera_rotation.angles.size(), 1u);
    EXPECT_EQ(c.rgb_calibrations.size(), 1u);
}

TEST(ConfigRecords, CopiesAreIndependentButShareCalibrations) {
    const Config original = filled_config();

    Config constructed(original);
    change_copy(constructed);
    expect_original(original);

    // Assignment is tested apart from construction because the two are separate operations, and a
    // member could be lost in just one of them.
    Config assigned;
    assigned = original;
    change_copy(assigned);
    expect_original(original);

    // Both copies point at the very calibration objects of the original.
    EXPECT_EQ(constructed.fisheyes_calibration.get(), original.fisheyes_calibration.get());
    EXPECT_EQ(assigned.tof_calibration.get(), original.tof_calibration.get());
    // The three owners are original, constructed and assigned. change_copy clears only the rgb
    // list of a copy, so the fisheyes pointer still counts in each.
    EXPECT_EQ(original.fisheyes_calibration.use_count(), 3);

    // A matcher or detector copied on its own is independent too.
    w::PointsMatcherConfig matcher(original.loc_matcher);
    matcher.list_2.push_back(9);
    EXPECT_TRUE(original.loc_matcher.list_2.empty());
    ConfigDetection detection = original.loc_detection;
    detection.camera_rotation.angles.push_back(1.0f);
    EXPECT_EQ(original.loc_detection.camera_rotation.angles.size(), 2u);
}

TEST(ConfigRecords, MoveKeepsValuesAndCalibrations) {
    Config source = filled_config();
    // A raw pointer identifies the object across both moves without adding an owner, which the
    // count at the end depends on.
    CalibrationXModel* const fisheyes = source.fisheyes_calibration.get();

    Config moved(std::move(source));
    // Only the destination is examined; the moved-from record is not read again.
    expect_original(moved);
    EXPECT_EQ(moved.fisheyes_calibration.get(), fisheyes);

    Config target;
    target = std::move(moved);
    expect_original(target);
    EXPECT_EQ(target.fisheyes_calibration.get(), fisheyes);
    // One owner is left, so source and moved both gave up their pointers. A move that fell back to
    // copying would leave a higher count.
    EXPECT_EQ(target.fisheyes_calibration.use_count(), 1);

    w::PointsMatcherConfig m;
    m.window_y = 8;
    m.list_1 = {5};
    m.descriptor_type = 2;
    w::PointsMatcherConfig m2;
    // Move assignment of a matcher on its own, with a number, a list and the unprinted descriptor
    // type as samples.
    m2 = std::move(m);
    EXPECT_EQ(m2.window_y, 8);
    EXPECT_EQ(m2.list_1, (std::vector<std::int32_t>{5}));
    EXPECT_EQ(m2.descriptor_type, 2u);
}

// The members the session start writes, unprinted ones included, travel with every copy.
TEST(ConfigRecords, SessionStartMembersAreCopied) {
    // The values are chosen to differ from the defaults, for example 2.0 against 3.0 for
    // max_translation_speed and false against true for add_lost_kf. A member forgotten in the copy
    // would fall back to its default and fail below. A member added to this list needs its check
    // in the second half too.
    Config c;
    c.localizer_switch = true;
    c.output_prefix = "/tmp/run_";
    c.output_index = 3;
    c.light_mode = true;
    c.filter_bad_motion = true;
    c.max_translation_speed = 2.0;
    c.max_rotation_speed = 7.0;
    c.add_lost_kf = false;
    c.disable_relocalization = true;
    c.cslam_reset_map = true;
    c.loc_with_ransac = true;
    c.detect_static_device = true;
    c.disable_reloc_when_static = true;
    c.low_speed_test = true;
    c.imu_setting = true;
    c.imu_init_parameter_a = 0.4;
    c.imu_init_parameter_b = 0.9;
    c.imu_init_parameter_c = 0.03;
    c.imu_init_parameter_d = 0.02;
    c.imu_init_threshold = 50.0;
    c.use_imu_init_threshold = true;
    c.front_end_parameter = 2.0;
    c.use_algo4 = true;
    c.delay_slam_init = 0.5;
    c.jump_on_map_time = 4.0;
    c.slam_thread_hint = 1;
    c.mapping_thread_hint = 2;
    c.detector_thread_hints = {3, 4, 5};
    c.search_features_loc = true;
    c.search_features_map = true;
    c.imu_constraint_value = 1.5;
    c.enable_localization = false;
    // The two detector records are set one by one, and init_option only in the second, so a copy
    // that filled one from the other would be noticed.
    c.loc_detection.descriptor_mode = 1;
    c.init_detection.descriptor_mode = 1;
    c.init_detection.init_option = 2;

    // The copy is const, so the checks cannot alter what they read.
    const Config copy = c;
    EXPECT_TRUE(copy.localizer_switch);
    EXPECT_EQ(copy.output_prefix, "/tmp/run_");
    EXPECT_EQ(copy.output_index, 3);
    EXPECT_TRUE(copy.light_mode);
    EXPECT_TRUE(copy.filter_bad_motion);
    EXPECT_DOUBLE_EQ(copy.max_translation_speed, 2.0);
    EXPECT_DOUBLE_EQ(copy.max_rotation_speed, 7.0);
    EXPECT_FALSE(copy.add_lost_kf);
    EXPECT_TRUE(copy.disable_relocalization);
    EXPECT_TRUE(copy.cslam_reset_map);
    EXPECT_TRUE(copy.loc_with_ransac);
    EXPECT_TRUE(copy.detect_static_device);
    EXPECT_TRUE(copy.disable_reloc_when_static);
    EXPECT_TRUE(copy.low_speed_test);
    EXPECT_TRUE(copy.imu_setting);
    EXPECT_DOUBLE_EQ(copy.imu_init_parameter_a, 0.4);
    EXPECT_DOUBLE_EQ(copy.imu_init_parameter_b, 0.9);
    EXPECT_DOUBLE_EQ(copy.imu_init_parameter_c, 0.03);
    EXPECT_DOUBLE_EQ(copy.imu_init_parameter_d, 0.02);
    EXPECT_DOUBLE_EQ(copy.imu_init_threshold, 50.0);
    EXPECT_TRUE(copy.use_imu_init_threshold);
    EXPECT_DOUBLE_EQ(copy.front_end_parameter, 2.0);
    EXPECT_TRUE(copy.use_algo4);
    EXPECT_DOUBLE_EQ(copy.delay_slam_init, 0.5);
    EXPECT_DOUBLE_EQ(copy.jump_on_map_time, 4.0);
    EXPECT_EQ(copy.slam_thread_hint, 1);
    EXPECT_EQ(copy.mapping_thread_hint, 2);
    EXPECT_EQ(copy.detector_thread_hints, (std::array<int, 3>{3, 4, 5}));
    EXPECT_TRUE(copy.search_features_loc);
    EXPECT_TRUE(copy.search_features_map);
    EXPECT_DOUBLE_EQ(copy.imu_constraint_value, 1.5);
    EXPECT_FALSE(copy.enable_localization);
    EXPECT_EQ(copy.loc_detection.descriptor_mode, 1);
    EXPECT_EQ(copy.init_detection.descriptor_mode, 1);
    EXPECT_EQ(copy.init_detection.init_option, 2);
}

// These members do not show in a printed record, so a changed default would go unnoticed without
// this test. Other tests lean on some of them: switching the accelerometer off proves something
// only if both flags start out true.
TEST(ConfigRecords, UnprintedDefaults) {
    const Config c;
    EXPECT_DOUBLE_EQ(c.imu_constraint_value, 3.0);
    EXPECT_TRUE(c.loc_use_accel);
    EXPECT_TRUE(c.use_accel);
    EXPECT_FALSE(c.multithreaded_detection);
    EXPECT_EQ(c.device_uuid, "uuid");
    // The pointer is empty until a calibration is assigned, so code that works on a fresh Config
    // has to test it before use.
    EXPECT_FALSE(c.fisheyes_calibration);
    EXPECT_TRUE(c.quick_map_opt);
    EXPECT_DOUBLE_EQ(c.max_translation_speed, 3.0);
    EXPECT_DOUBLE_EQ(c.max_rotation_speed, 15.0);
    EXPECT_TRUE(c.enable_localization);
    EXPECT_DOUBLE_EQ(c.parallel_reloc_interval, 1.0);
    EXPECT_TRUE(c.add_lost_kf);
    EXPECT_TRUE(c.check_noise_on_frames);
    EXPECT_DOUBLE_EQ(c.loc_interpolation_factor, 0.99);
    EXPECT_EQ(c.detector_thread_hints, (std::array<int, 3>{-1, -1, -1}));
    EXPECT_EQ(c.slam_thread_hint, -1);
    EXPECT_EQ(c.mapping_thread_hint, -1);
    EXPECT_DOUBLE_EQ(c.horizontal_factor, 1.0);
    EXPECT_DOUBLE_EQ(c.vertical_factor, 1.0);
    EXPECT_DOUBLE_EQ(c.delay_slam_init, 1.0);
    EXPECT_DOUBLE_EQ(c.imu_init_parameter_a, 0.5);
    EXPECT_DOUBLE_EQ(c.imu_init_parameter_b, 0.99);
    EXPECT_DOUBLE_EQ(c.imu_init_parameter_c, 0.02);
    EXPECT_DOUBLE_EQ(c.imu_init_parameter_d, 0.01);
    EXPECT_FALSE(c.imu_setting);
    EXPECT_DOUBLE_EQ(c.front_end_parameter, 1.0);
    // The quantile starts at zero and becomes 0.75 only when the default vslam preset runs.
    EXPECT_DOUBLE_EQ(c.reprojection_quantile, 0.0);
}

// The result is t raised to COMPUTE_POSE_THRESHOLD and then capped at 32. With a threshold of 4, 0
// gives 4, 10 stays 10 and 100 gives 32. The cap is fixed and wins over the lower bound: with a
// threshold of 40, an input of 5 gives 32. std::clamp would not do here, as its behaviour is
// undefined when the lower bound exceeds the upper. NaN counts as too small and yields the lower
// bound, again capped.
TEST(ConfigRecords, ReprojectionThresholdClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        double compute_pose;
        float t;
        float expected;
    } cases[] = {
        {4.0, 100.0f, 32.0f}, {4.0, 0.0f, 4.0f},  {4.0, 10.0f, 10.0f}, {4.0, 4.0f, 4.0f},
        {4.0, 32.0f, 32.0f},  {4.0, -5.0f, 4.0f}, {4.0, nan, 4.0f},    {40.0, 5.0f, 32.0f},
        {40.0, 100.0f, 32.0f}, {40.0, nan, 32.0f},
    };
    for (const auto& k : cases) {
        LocalizationConfig c;
        c.COMPUTE_POSE_THRESHOLD = k.compute_pose;
        // Exact comparison is right because each expected value is one of the inputs or the cap,
        // and all of them are exact in float.
        EXPECT_EQ(c.reprojection_threshold(k.t), k.expected) << k.compute_pose << " " << k.t;
    }
    // A Config passes wherever its localisation part is expected.
    Config full;
    full.COMPUTE_POSE_THRESHOLD = 6.0;
    const LocalizationConfig& part = full;
    // The input 1 lies below the threshold of 6 set through the full record and is raised to it.
    EXPECT_EQ(part.reprojection_threshold(1.0f), 6.0f);
}

TEST(ConfigRecords, GemanCoefficientIsOneSharedValue) {
    // The function hands out a reference, so a write through it changes what all later callers
    // read.
    double& first = gyro_geman_coef();
    EXPECT_DOUBLE_EQ(first, 5.42);
    // Equal addresses prove a single object; equal values alone would also fit two separate
    // copies.
    EXPECT_EQ(&first, &gyro_geman_coef());
    first = 6.5;
    EXPECT_DOUBLE_EQ(gyro_geman_coef(), 6.5);
    // The value outlives this test, so it is put back for whatever runs later in the same process,
    // including a repeat of this test, which begins by expecting 5.42. The checks above are EXPECT
    // and not ASSERT, so a failure still reaches this line.
    first = 5.42;
}

}  // namespace
