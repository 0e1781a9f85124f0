/*
 * Writes the settings record as text, one key after another, and defines a few small functions
 * that go with it. operator<< hands over to Config::disp, which passes each printed value to the
 * file-local helper line; types with their own operator<<, such as the matcher settings, format
 * themselves there. The dump reads the record and changes only the stream, so printed before the
 * presets have run it shows the defaults they would replace. The gyroscope coefficient lives
 * outside the record in a process-wide variable, so neither the dump nor a copy of a Config
 * carries it.
 */
#include "slam/config/config.h"

#include "slam/calibration/calibration.h"

#include <ostream>

namespace {

// One "label value" line, flushed. Out of line per type so that the 179 lines of the dump stay
// plain calls.
template <typename T>
[[gnu::noinline]] void line(std::ostream& os, const char* label, const T& value) {
    // The label goes out verbatim, including its own " = ", so nothing here aligns or checks it.
    // Number format follows the flags of the stream: by default a bool prints as 0 or 1 and a
    // double keeps six significant digits, so 0.123456789 appears as 0.123457. A caller who needs
    // exact values must raise the precision before the dump. A pending field width is used up by
    // the label and never reaches the value.
    os << label << value << std::endl;
}

}  // namespace

// The helper is found by ordinary name lookup from inside a member function, so a Config member
// called line would hide it and break these calls. A new setting appears in the output only once a
// call is added here; nothing enumerates the members.
std::ostream& Config::disp(std::ostream& os) const {
    line(os, "app_robot = ", app_robot);
    // The pointer is null until a calibration is assigned, and the dump then goes straight on to
    // the next key. The RGB and time-of-flight calibrations of the record are not printed at all.
    if (fisheyes_calibration) {
        fisheyes_calibration->output_nice(os);
        // Ends the calibration text, so that the next key starts on a line of its own whatever
        // output_nice wrote last.
        os << std::endl;
    }
    line(os, "odo_yawRate_scale_bias = ", odo_yawRate_scale_bias);
    line(os, "test_mode = ", test_mode);
    // Stored as a plain int, so the mode appears as its number. The matchers hold their own
    // copies, made by set_default_vslam_config; a later write to this member alone changes this
    // line but not those copies.
    line(os, "descriptor_type = ", descriptor_type);
    // Not declared in Config itself but inherited from LocalizationConfig, like loc_matcher,
    // loc_matcher2, gravity_force and COMPUTE_POSE_THRESHOLD. The record's own init_detection has
    // no line in the dump.
    line(os, "loc_detection = ", loc_detection);
    line(os, "init_matcher = ", init_matcher);
    line(os, "loc_matcher = ", loc_matcher);
    line(os, "loc_matcher2 = ", loc_matcher2);
    line(os, "r3d_matcher = ", r3d_matcher);
    line(os, "epipolar_matcher = ", epipolar_matcher);
    line(os, "stereo_matcher = ", stereo_matcher);
    line(os, "enable_stereo_pre_matcher = ", enable_stereo_pre_matcher);
    // From here on many labels have two spaces before the equals sign and others one. Code that
    // searches the text for a key should accept both, since "descriptor_score = " with a single
    // space does not match this line.
    line(os, "descriptor_score  = ", descriptor_score);
    line(os, "loc_match_size  = ", loc_match_size);
    line(os, "cslam  = ", cslam);
    line(os, "enable_opt_inc  = ", enable_opt_inc);
    line(os, "enable_map_opt  = ", enable_map_opt);
    line(os, "enable_odo_sensor  = ", enable_odo_sensor);
    line(os, "enable_odo_fusion  = ", enable_odo_fusion);
    line(os, "enable_lidar_sensor  = ", enable_lidar_sensor);
    line(os, "enable_lidar_fusion  = ", enable_lidar_fusion);
    line(os, "enable_imu_sensor  = ", enable_imu_sensor);
    line(os, "enable_imu_fusion  = ", enable_imu_fusion);
    line(os, "enable_imu_algo  = ", enable_imu_algo);
    line(os, "enable_stereo  = ", enable_stereo);
    line(os, "enable_2d_points  = ", enable_2d_points);
    line(os, "enable_2d_3d_points  = ", enable_2d_3d_points);
    line(os, "enable_tof_stream  = ", enable_tof_stream);
    line(os, "surface_enable_reconstruction  = ", surface_enable_reconstruction);
    line(os, "surface_enable_planes  = ", surface_enable_planes);
    line(os, "surface_enable_instant_reconstruction  = ", surface_enable_instant_reconstruction);
    line(os, "surface_enable_instant_planes  = ", surface_enable_instant_planes);
    line(os, "surface_enable_texturing  = ", surface_enable_texturing);
    line(os, "surface_enable_multiresolution_mesh  = ", surface_enable_multiresolution_mesh);
    line(os, "surface_enable_mobile_objects  = ", surface_enable_mobile_objects);
    line(os, "surface_min_voxel_size  = ", surface_min_voxel_size);
    line(os, "surface_min_depth  = ", surface_min_depth);
    line(os, "surface_max_depth  = ", surface_max_depth);
    line(os, "surface_point_cloud_decimation_factor  = ", surface_point_cloud_decimation_factor);
    line(os, "surface_use_fisheyes  = ", surface_use_fisheyes);
    line(os, "surface_use_fisheyes_texturing  = ", surface_use_fisheyes_texturing);
    line(os, "enable_tof_median_filter  = ", enable_tof_median_filter);
    line(os, "enable_ir_stream  = ", enable_ir_stream);
    line(os, "enable_ir_algo  = ", enable_ir_algo);
    line(os, "enable_cloud_stream  = ", enable_cloud_stream);
    line(os, "enable_cloud_algo  = ", enable_cloud_algo);
    line(os, "enable_rgb_stream  = ", enable_rgb_stream);
    line(os, "enable_6dof  = ", enable_6dof);
    line(os, "enable_host_detector  = ", enable_host_detector);
    line(os, "enable_cube  = ", enable_cube);
    line(os, "enable_model3d  = ", enable_model3d);
    // The tag settings that sit beside this switch in the record (enable_tags, tag_constraints and
    // the two tag maps) are left out, so equal dumps do not prove equal tag set-ups.
    line(os, "enable_chessboard  = ", enable_chessboard);
    line(os, "enable_plan_stereo  = ", enable_plan_stereo);
    line(os, "restart_plan_stereo  = ", restart_plan_stereo);
    line(os, "enable_plan_tof  = ", enable_plan_tof);
    line(os, "restart_plan_tof  = ", restart_plan_tof);
    line(os, "plane_detection_for_edge  = ", plane_detection_for_edge);
    line(os, "enable_mesh  = ", enable_mesh);
    line(os, "enable_stereo_depth  = ", enable_stereo_depth);
    line(os, "enable_restart_map  = ", enable_restart_map);
    line(os, "enable_restart_pose  = ", enable_restart_pose);
    line(os, "enable_loop_detection  = ", enable_loop_detection);
    // startup_refinement_keyframes, declared next to this switch, has no line here; whether the
    // start-up refinement is on must be read from the record.
    line(os, "enable_online_loop_closure  = ", enable_online_loop_closure);
    line(os, "asynchronous_online_loop_closure  = ", asynchronous_online_loop_closure);
    line(os, "enable_smooth_motion  = ", enable_smooth_motion);
    line(os, "enable_low_latency  = ", enable_low_latency);
    line(os, "enable_imu_loc  = ", enable_imu_loc);
    line(os, "enable_imu_bias  = ", enable_imu_bias);
    line(os, "enable_mapping_preint  = ", enable_mapping_preint);
    line(os, "allow_bad_timestamp_fisheye  = ", allow_bad_timestamp_fisheye);
    line(os, "gravity_force  = ", gravity_force);
    line(os, "use_update_translation_only  = ", use_update_translation_only);
    line(os, "update_translation_only  = ", update_translation_only);
    line(os, "use_update_translation_only_imu_confidence  = ", use_update_translation_only_imu_confidence);
    line(os, "smooth_loc  = ", smooth_loc);
    line(os, "mono_loc  = ", mono_loc);
    line(os, "power_saving  = ", power_saving);
    line(os, "smooth_loc_coeff  = ", smooth_loc_coeff);
    line(os, "plane_ar_area_max  = ", plane_ar_area_max);
    line(os, "fisheyes_freq  = ", fisheyes_freq);
    line(os, "nb_features  = ", nb_features);
    line(os, "live  = ", live);
    line(os, "color  = ", color);
    line(os, "smooth  = ", smooth);
    line(os, "y_only  = ", y_only);
    line(os, "never_lost  = ", never_lost);
    line(os, "use_loader_ts  = ", use_loader_ts);
    // An empty string still gets its line, which then ends right after the equals sign, so a
    // reader must accept a key without a value.
    line(os, "recorder_path = ", recorder_path);
    line(os, "synchro_stereo  = ", synchro_stereo);
    line(os, "synchro_tof  = ", synchro_tof);
    line(os, "synchro_odo  = ", synchro_odo);
    line(os, "synchro_lidar  = ", synchro_lidar);
    line(os, "weight_imu  = ", weight_imu);
    line(os, "weight_odo  = ", weight_odo);
    line(os, "only_imu_6dof  = ", only_imu_6dof);
    line(os, "only_frame_6dof  = ", only_frame_6dof);
    line(os, "update_translation_imu  = ", update_translation_imu);
    line(os, "use_threshold_filter  = ", use_threshold_filter);
    line(os, "use_ground  = ", use_ground);
    line(os, "ground_h  = ", ground_h);
    line(os, "ground_var  = ", ground_var);
    line(os, "reset_ground  = ", reset_ground);
    line(os, "use_refine_p3d  = ", use_refine_p3d);
    line(os, "reset_edge_slam  = ", reset_edge_slam);
    line(os, "m_output_callback_is_defined  = ", m_output_callback_is_defined);
    // A 64-bit integer, printed with all its digits: 1234567 stays 1234567, whereas a double of
    // that size would appear as 1.23457e+06 at the default precision.
    line(os, "stereo_timestamp_offset_us  = ", stereo_timestamp_offset_us);
    line(os, "nb_frames_force_reloc  = ", nb_frames_force_reloc);
    // The horizontal and vertical factors of the last preset are not printed. Only when
    // update_resolution was the last to set them can they be worked out from this line, as width /
    // 640: a width of 1280 gives 2.
    line(os, "width = ", width);
    line(os, "height = ", height);
    line(os, "tof_width = ", tof_width);
    line(os, "tof_height = ", tof_height);
    line(os, "num_camera = ", num_camera);
    line(os, "nb_imu_to_init_vo  = ", nb_imu_to_init_vo);
    line(os, "camera_name = ", camera_name);
    line(os, "no_prediction  = ", no_prediction);
    line(os, "filter_value  = ", filter_value);
    line(os, "filter_prediction  = ", filter_prediction);
    line(os, "smooth_filtering_cut_speed  = ", smooth_filtering_cut_speed);
    line(os, "smooth_filtering_cut_angular_speed  = ", smooth_filtering_cut_angular_speed);
    line(os, "filter_accel_model_pred  = ", filter_accel_model_pred);
    line(os, "filter_accel_model_rotation_pred  = ", filter_accel_model_rotation_pred);
    line(os, "extra_translation_prediction  = ", extra_translation_prediction);
    line(os, "extra_smooth_after_jump_time  = ", extra_smooth_after_jump_time);
    line(os, "inv_image  = ", inv_image);
    line(os, "nearest_matching  = ", nearest_matching);
    line(os, "INIT_THRESHOLD = ", INIT_THRESHOLD);
    line(os, "INCREMENTAL_THRESHOLD = ", INCREMENTAL_THRESHOLD);
    line(os, "COMPUTE_POSE_THRESHOLD = ", COMPUTE_POSE_THRESHOLD);
    line(os, "ratio = ", ratio);
    line(os, "epipolar_distance = ", epipolar_distance);
    line(os, "proche_en_proche_epipolar_distance = ", proche_en_proche_epipolar_distance);
    line(os, "min_inlier_to_be_re_localized = ", min_inlier_to_be_re_localized);
    line(os, "min_inlier_to_be_localized = ", min_inlier_to_be_localized);
    line(os, "min_localization_before_adding_keyframe  = ", min_localization_before_adding_keyframe);
    line(os, "min_images_before_adding_keyframe = ", min_images_before_adding_keyframe);
    line(os, "min_angle_between_keyframe  = ", min_angle_between_keyframe);
    line(os, "max_angle_between_keyframe  = ", max_angle_between_keyframe);
    line(os, "min_distance_between_keyframe  = ", min_distance_between_keyframe);
    line(os, "max_distance_between_keyframe  = ", max_distance_between_keyframe);
    line(os, "gyro_static_threshold  = ", gyro_static_threshold);
    line(os, "loc_min_inlier_3d = ", loc_min_inlier_3d);
    line(os, "r3d_min_inlier_3d = ", r3d_min_inlier_3d);
    line(os, "nb_opt_key_frames = ", nb_opt_key_frames);
    line(os, "lm_delta  = ", lm_delta);
    line(os, "double_loc  = ", double_loc);
    line(os, "parallel_mapping  = ", parallel_mapping);
    // The worker hints for the session, the mapping and the detectors are not printed, so two runs
    // with the same text can still differ in threading.
    line(os, "host_mapping  = ", host_mapping);
    line(os, "reloc_add_keyframe  = ", reloc_add_keyframe);
    line(os, "try_reloc_every_x_frame  = ", try_reloc_every_x_frame);
    line(os, "try_reloc_every_x_frame_max  = ", try_reloc_every_x_frame_max);
    line(os, "try_reloc_increase_every_x  = ", try_reloc_increase_every_x);
    line(os, "try_reloc_increase_step  = ", try_reloc_increase_step);
    line(os, "sdk_enable  = ", sdk_enable);
    line(os, "more_3d_points_size  = ", more_3d_points_size);
    line(os, "ratio_object  = ", ratio_object);
    line(os, "need_object_update  = ", need_object_update);
    line(os, "server_address  = ", server_address);
    line(os, "nb_ransac_iteration = ", nb_ransac_iteration);
    line(os, "nb_lm_iteration_compute_pose = ", nb_lm_iteration_compute_pose);
    line(os, "nb_lm_iteration_incremental = ", nb_lm_iteration_incremental);
    line(os, "max_number_of_keyframe_before_auto_clear = ", max_number_of_keyframe_before_auto_clear);
    line(os, "odo_weight = ", odo_weight);
    line(os, "optimise_ext = ", optimise_ext);
    line(os, "optimise_int = ", optimise_int);
    line(os, "replay_path = ", replay_path);
    line(os, "calibration_directory = ", calibration_directory);
    line(os, "calibration_file = ", calibration_file);
    line(os, "output_trajectory = ", output_trajectory);
    line(os, "imu_file = ", imu_file);
    line(os, "file_extension = ", file_extension);
    line(os, "use_slam = ", use_slam);
    line(os, "triangulate_with_previous = ", triangulate_with_previous);
    line(os, "use_overlapping_stereo = ", use_overlapping_stereo);
    line(os, "lidar_in_imu_frame_x = ", lidar_in_imu_frame_x);
    line(os, "lidar_in_imu_frame_y = ", lidar_in_imu_frame_y);
    line(os, "lidar_in_imu_frame_yaw = ", lidar_in_imu_frame_yaw);
    line(os, "gyro_raw_imu_zeroing = ", gyro_raw_imu_zeroing);
    line(os, "old_tof = ", old_tof);
    line(os, "display_shift_mode = ", display_shift_mode);
    // No stream state is checked on the way: after a failed write the remaining insertions do
    // nothing, unless the stream is set to throw, and the caller can test the returned stream.
    return os;
}

// Reads no member, not even use_refine_p3d, so a caller has to test that switch itself.
int Config::get_refine_p3d_sample_rate() const { return 25; }

// Gives the whole multi-line dump, already ended by a newline, and returns the same stream so that
// insertions can be chained.
std::ostream& operator<<(std::ostream& os, const Config& config) { return config.disp(os); }

void compare_config(Config, Config) {}

// Returns a reference to a single function-local static, so a write is seen by each later caller:
// after gyro_geman_coef() = 3.0 the next call yields 3.0, and 5.42 does not come back by itself.
// No lock guards the value, so threads that change it while others read must synchronise
// themselves.
double& gyro_geman_coef() {
    static double coefficient = 5.42;
    return coefficient;
}
