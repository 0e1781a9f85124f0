// Config: the one settings record of a SLAM session (the 179 printed keys, the unprinted
// switches, detector and matcher settings, shared calibrations), its dump and its presets.
#pragma once

#include "slam/config/config_detection.h"
#include "slam/config/localization_config.h"
#include "slam/config/points_matcher_config.h"
#include "slam/core/seed_source.h"
#include "slam/core/transform.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CalibrationXModel;

// Built by the constructor and then adapted by the presets (load_config_mcci or
// auto_load_config, then set_default_vslam_config directly or through update_resolution or a
// window preset). Members without a default here are zero until those presets set them.
// Copies share the calibrations and the seed source and copy everything else.
struct Config : public LocalizationConfig {
    struct TagInfo {
        int id = 0;
        double size = 0.0;  // metres
    };
    struct PoseTagInfo {
        int id = 0;
        double size = 0.0;  // metres
        fq::Transform_<double> pose;
    };

    bool app_robot = false;
    // The mapping variant: fewer keyframes, wider keyframe angle.
    bool light_mode = false;
    // Selects the second front end; the session start clears it.
    bool use_algo4 = false;
    std::string device_uuid = "uuid";
    // Debug files of localisation: output_prefix + "loc_after_" + (output_index + 1) + ".txt".
    std::string output_prefix;
    int output_index = 0;
    std::shared_ptr<CalibrationXModel> fisheyes_calibration;
    std::vector<std::shared_ptr<CalibrationXModel>> rgb_calibrations;
    std::shared_ptr<CalibrationXModel> tof_calibration;
    // Where the session's random engines take their seeds (the session sets its own at start).
    std::shared_ptr<w::SeedSource> seeds = std::make_shared<w::SeedSource>();
    double odo_yawRate_scale_bias = 1.0;
    std::string test_mode;
    // A w::DescriptorFACD::Mode; copied into every matcher by set_default_vslam_config.
    int descriptor_type = 0;
    ConfigDetection init_detection;
    w::PointsMatcherConfig init_matcher;
    w::PointsMatcherConfig r3d_matcher;
    w::PointsMatcherConfig epipolar_matcher;
    w::PointsMatcherConfig stereo_matcher;
    double jump_on_map_time = 0.0;  // seconds
    // Factors of the last set_default_vslam_config.
    double horizontal_factor = 1.0;
    double vertical_factor = 1.0;

    bool enable_stereo_pre_matcher = true;
    double descriptor_score = 0.75;
    int loc_match_size = 12;
    bool cslam = false;
    bool cslam_reset_map = false;
    bool enable_opt_inc = true;
    bool enable_map_opt = true;
    bool quick_map_opt = true;
    bool enable_odo_sensor = false;
    bool enable_odo_fusion = false;
    bool enable_lidar_sensor = false;
    bool enable_lidar_fusion = false;
    bool enable_imu_sensor = true;
    bool enable_imu_algo = false;
    // Accelerometer use by inertial propagation.
    bool use_accel = true;
    bool filter_bad_motion = false;
    double max_translation_speed = 3.0;  // metres per second
    double max_rotation_speed = 15.0;    // radians per second
    bool enable_stereo = false;
    bool enable_2d_points = false;
    bool enable_2d_3d_points = false;
    bool enable_tof_stream = false;
    bool surface_enable_reconstruction = false;
    bool surface_enable_planes = false;
    bool surface_enable_instant_reconstruction = true;
    bool surface_enable_instant_planes = true;
    bool surface_enable_texturing = false;
    bool surface_enable_multiresolution_mesh = false;
    bool surface_enable_mobile_objects = false;
    double surface_min_voxel_size = 0.1;
    double surface_min_depth = -1.0;
    double surface_max_depth = -1.0;
    int surface_point_cloud_decimation_factor = 1;
    bool surface_use_fisheyes = false;
    bool surface_use_fisheyes_texturing = true;
    bool use_tof_factors = false;
    bool enable_tof_median_filter = false;
    bool enable_ir_stream = false;
    bool enable_ir_algo = false;
    bool enable_cloud_stream = false;
    bool enable_cloud_algo = false;
    bool enable_rgb_stream = false;
    bool enable_6dof = true;
    bool enable_host_detector = false;
    bool enable_cube = false;
    bool enable_model3d = false;
    bool enable_chessboard = false;
    bool enable_tags = false;
    // Not printed: the tag constraints enter the map optimisation (set by the session at start).
    bool tag_constraints = false;
    // Tags by family name, and tags placed in the world by family name.
    std::map<std::string, std::vector<TagInfo>> tags;
    std::map<std::string, std::vector<PoseTagInfo>> pose_tags;
    bool enable_localization = true;
    bool enable_plan_stereo = false;
    bool restart_plan_stereo = false;
    bool enable_plan_tof = false;
    bool restart_plan_tof = false;
    bool plane_detection_for_edge = false;
    bool enable_mesh = false;
    bool enable_stereo_depth = false;
    bool enable_restart_map = false;
    bool enable_restart_pose = false;
    bool enable_loop_detection = false;
    bool enable_online_loop_closure = false;
    // Keyframe count at which a visual-inertial map gets its one start-up refinement (every
    // keyframe but the first, velocities and points with the IMU factors); 0: never. Off by
    // default: at 10 keyframes, over three starts of six synthetic sequences, the mean error per
    // sequence moved by -0.2 to +0.3 mm, inside the ±1-2 mm between starts; single runs at 6, 15,
    // 20 and 30 keyframes were no better (30 took the seed-2 loop from 6.3 to 12.9 mm).
    std::uint64_t startup_refinement_keyframes = 0;
    bool asynchronous_online_loop_closure = true;
    bool enable_smooth_motion = false;
    bool enable_low_latency = true;
    bool enable_imu_loc = false;
    bool enable_imu_bias = false;
    bool enable_mapping_preint = true;
    bool allow_bad_timestamp_fisheye = false;
    bool detect_static_device = false;
    bool disable_reloc_when_static = false;
    double parallel_reloc_interval = 1.0;  // seconds
    bool low_speed_test = false;
    bool add_lost_kf = true;
    bool disable_relocalization = false;
    bool check_noise_on_frames = true;
    bool smooth_loc = false;
    bool mono_loc = false;
    bool power_saving = false;
    double smooth_loc_coeff = 0.25;
    double plane_ar_area_max = 0.5;
    double fisheyes_freq = 0.0;
    int nb_features = 0;
    bool live = false;
    bool color = false;
    bool smooth = true;
    bool y_only = false;
    bool never_lost = true;
    // Frames are tracked rather than localised from scratch: smaller pose-based local maps.
    bool track_mode = false;
    // The keyframe-map localiser follows the previous inliers by optical flow and re-uses the
    // initial detection; the result's confidence decides enough_inliers. Not printed.
    bool tracking_mode = false;
    bool use_loader_ts = false;
    std::string recorder_path;
    double synchro_stereo = 0.0;
    double synchro_tof = 0.0;
    double synchro_odo = 0.0;
    double synchro_lidar = 0.0;
    double weight_imu = 0.005;
    double weight_odo = 1.0;
    bool only_imu_6dof = false;
    bool only_frame_6dof = false;
    bool update_translation_imu = false;
    double use_threshold_filter = 0.0;
    double use_ground = 0.0;
    double ground_h = 0.0;
    double ground_var = 0.0;
    bool reset_ground = true;
    bool use_refine_p3d = true;
    bool reset_edge_slam = true;
    bool m_output_callback_is_defined = false;
    std::int64_t stereo_timestamp_offset_us = 0;
    int nb_frames_force_reloc = 0;
    int width = 0;
    int height = 0;
    int tof_width = 0;
    int tof_height = 0;
    int num_camera = 0;
    int nb_imu_to_init_vo = 100;
    double imu_init_threshold = 0.0;
    double loc_interpolation_factor = 0.99;
    bool app_robot_loop = false;
    bool use_imu_init_threshold = false;
    std::string camera_name;
    double no_prediction = 0.0;
    double filter_value = 0.05;
    double filter_prediction = 0.0;
    double smooth_filtering_cut_speed = 0.025;
    double smooth_filtering_cut_angular_speed = 0.0;
    double filter_accel_model_pred = 1.0;
    double filter_accel_model_rotation_pred = 0.0;
    double extra_translation_prediction = 0.0;
    double extra_smooth_after_jump_time = 0.0;
    bool inv_image = false;
    bool nearest_matching = false;
    double INIT_THRESHOLD = 0.0;
    double INCREMENTAL_THRESHOLD = 0.0;
    double ratio = 0.0;
    double epipolar_distance = 0.0;
    double proche_en_proche_epipolar_distance = 0.0;
    std::uint64_t min_inlier_to_be_re_localized = 0;
    int min_localization_before_adding_keyframe = 4;
    int min_images_before_adding_keyframe = 4;
    double min_angle_between_keyframe = 0.15;
    double max_angle_between_keyframe = 0.4;
    double min_distance_between_keyframe = 0.04;
    double max_distance_between_keyframe = 0.8;
    double gyro_static_threshold = 0.005;
    bool search_features_map = false;
    // Keyframe observations aligned on their reference patches: a stereo match's second view on
    // the first, a tracked point on its view in a kept keyframe image.
    bool align_observations = true;
    bool r3d_switch_b = false;
    std::uint64_t loc_min_inlier_3d = 0;
    std::uint64_t r3d_min_inlier_3d = 0;
    std::uint64_t nb_opt_key_frames = 0;
    double lm_delta = 0.001;
    bool double_loc = true;
    bool parallel_mapping = true;
    int slam_thread_hint = -1;
    int mapping_thread_hint = -1;
    // Worker hints of the detectors of cameras 1, 2 and 3 (camera 0 gets -1).
    std::array<int, 3> detector_thread_hints{-1, -1, -1};
    bool host_mapping = false;
    int reloc_add_keyframe = 5;
    int try_reloc_every_x_frame = 1;
    int try_reloc_every_x_frame_max = 20;
    int try_reloc_increase_every_x = 5;
    int try_reloc_increase_step = 1;
    bool sdk_enable = false;
    int more_3d_points_size = 500;
    double ratio_object = 0.02;
    bool need_object_update = false;
    std::string server_address = "127.0.0.1";
    std::uint64_t nb_ransac_iteration = 0;
    std::uint64_t nb_lm_iteration_incremental = 0;
    int max_number_of_keyframe_before_auto_clear = 16384;
    bool algo1_switch = false;
    double odo_weight = 0.0;
    bool optimise_ext = false;
    bool optimise_int = false;
    std::string replay_path;
    std::string calibration_directory;
    std::string calibration_file;
    std::string output_trajectory;
    std::string imu_file;
    std::string file_extension;
    bool use_slam = false;
    bool triangulate_with_previous = true;
    bool use_overlapping_stereo = true;
    double lidar_in_imu_frame_x = 0.0;
    double lidar_in_imu_frame_y = 0.0;
    double lidar_in_imu_frame_yaw = 0.0;
    bool gyro_raw_imu_zeroing = false;
    bool old_tof = false;
    int display_shift_mode = 0;
    // The localisation variant, read by the localiser of the front end.
    bool localizer_switch = false;
    // Session start settings, not printed.
    double delay_slam_init = 1.0;  // seconds
    double imu_init_parameter_a = 0.5;
    double imu_init_parameter_b = 0.99;
    double imu_init_parameter_c = 0.02;
    double imu_init_parameter_d = 0.01;
    bool imu_setting = false;
    double front_end_parameter = 1.0;
    // Inertial map initialisation: on when the session's imu_initialization lies strictly
    // between 0 and 1000; 0.35 * imu_initialization bounds the gyroscope norm (rad/s) while
    // initialising; initialisation is tried once the keyframes span the duration (seconds).
    bool enable_motion_init = false;
    double imu_initialization = 0.0;
    double imu_initialization_duration = 0.5;

    // The 179 "key = value" lines in the stream's current format (the fisheye calibration's
    // readable form after the first); flushed at each line end.
    std::ostream& disp(std::ostream& os) const;

    // Always 25, whatever the record holds.
    int get_refine_p3d_sample_rate() const;

    // Scales the matcher windows by h (horizontal) and v (vertical) and the pixel thresholds by
    // h, sets the counts and bounds that go with them; returns a copy of the changed record.
    Config set_default_vslam_config(double h, double v);
    void set_wide_matching_window();
    void set_narrow_matching_window();
    // The localisation matcher's half-window: `size` pixels at 640 px wide, scaled by the
    // factors of the last preset. The presets set it back to 12.
    void set_loc_match_size(int size);
    void set_low_speed();
    // Sets the image size of the record and of both detectors, then scales everything by
    // width / 640 in both directions.
    void update_resolution(int width_, int height_);
    // Moves feature detection to the host with these settings; returns this record.
    Config& enable_host_detection(int type, int blur, bool detector_flag, int threshold, int target,
                                  int tile_capacity, int horizontal_tiles, double min_x,
                                  double max_x, double min_y, double max_y, bool sub_pixel,
                                  bool multithreaded, CameraSensor sensor);
    void disable_accel();
    // True exactly for the camera name "MCCI(r) Video Demo Firmware".
    bool is_mcci_camera() const;
};

std::ostream& operator<<(std::ostream& os, const Config& config);

// Kept for callers that compare two records; it compares nothing.
void compare_config(Config a, Config b);

// The process-wide Geman-McClure coefficient of the gyroscope filters, initially 5.42.
double& gyro_geman_coef();

// True when the environment variable is defined, even with an empty value.
bool env_exist(const std::string& name);

// Adapts the record to a replay folder, or to a live rig when folder is empty: image sizes,
// camera count (folder contents, "cfg", the variables "quadro" and "RIGFOUR"), marker files of
// the working directory and the live/replay switches.
void load_config_mcci(Config& config, const std::string& folder);

// The live-rig preset for a device name; only the empty name (the default device) is known:
// any other throws std::runtime_error and leaves the record untouched.
void auto_load_config(Config& config, const std::string& device_name);
