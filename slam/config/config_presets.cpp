// The presets that adapt a Config to the image size, the rig, a replay folder, the environment
// and the marker files of the working directory.
#include "slam/config/config.h"

#include "slam/impl/files/file_utils.h"
#include "slam/impl/log/logger.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// Windows are whole pixels, truncated toward zero.
void set_matcher(w::PointsMatcherConfig& matcher, double window_x, double window_y,
                 double score, int descriptor_type) {
    matcher.window_x = static_cast<int>(window_x);
    matcher.window_y = static_cast<int>(window_y);
    matcher.min_score = static_cast<float>(score);
    matcher.descriptor_type = static_cast<std::uint32_t>(descriptor_type);
}

// The camera count written in a replay folder's "cfg" file. Arrays of cameras are sized by it,
// so only 1 to 4 is taken; anything else keeps the current count with a warning.
void read_camera_count(Config& config, const std::string& path) {
    std::ifstream file(path);
    int count = 0;
    if (file >> count && count >= 1 && count <= 4) {
        config.num_camera = count;
        return;
    }
    FQ_LOG(fq::log::WARNING) << "Invalid camera count in " << path << ", num_camera stays "
                             << config.num_camera;
}

}  // namespace

Config Config::set_default_vslam_config(double h, double v) {
    vertical_factor = v;
    descriptor_score = 0.4;
    horizontal_factor = h;
    loc_match_size = 12;

    set_matcher(init_matcher, h * 60, v * 60, descriptor_score, descriptor_type);
    set_matcher(stereo_matcher, h * 60, v * 60, descriptor_score, descriptor_type);
    set_matcher(loc_matcher, loc_match_size * h, loc_match_size * v, descriptor_score,
                descriptor_type);
    set_matcher(loc_matcher2, h * 4, v * 4, descriptor_score, descriptor_type);
    set_matcher(r3d_matcher, h * 6, v * 6, descriptor_score, descriptor_type);
    set_matcher(epipolar_matcher, h * 100, v * 100, descriptor_score, descriptor_type);

    // Pixel thresholds follow the horizontal factor only.
    reprojection_quantile = 0.75;
    min_inlier_to_be_re_localized = 30;
    r3d_min_inlier_3d = 2;
    loc_min_inlier_3d = 2;
    INCREMENTAL_THRESHOLD = h * 8;
    INIT_THRESHOLD = h * 4;
    COMPUTE_POSE_THRESHOLD = h * 4;
    min_inlier_to_be_localized = static_cast<std::uint64_t>(6 * num_camera);
    nb_opt_key_frames = 10;
    nb_ransac_iteration = 50;
    odo_weight = 50.0;
    nb_lm_iteration_compute_pose = 5;
    nb_lm_iteration_incremental = 10;
    min_localization_before_adding_keyframe = 2;
    min_images_before_adding_keyframe = 2;
    epipolar_distance = h * 0.14;
    // No camera gives an infinite ratio; nothing divides by it.
    ratio = 0.4 / static_cast<double>(num_camera);

    if (light_mode) max_angle_between_keyframe = 1.0;
    return *this;
}

void Config::set_wide_matching_window() { set_default_vslam_config(2.5, 2.5); }

void Config::set_narrow_matching_window() { set_default_vslam_config(0.5, 0.5); }

void Config::set_loc_match_size(int size) {
    loc_match_size = size;
    set_matcher(loc_matcher, size * horizontal_factor, size * vertical_factor, loc_matcher.min_score,
                static_cast<int>(loc_matcher.descriptor_type));
}

void Config::set_low_speed() { max_distance_between_keyframe = 0.45; }

void Config::update_resolution(int width_, int height_) {
    width = width_;
    height = height_;
    loc_detection.width = static_cast<unsigned int>(width_);
    loc_detection.height = static_cast<unsigned int>(height_);
    init_detection.width = static_cast<unsigned int>(width_);
    init_detection.height = static_cast<unsigned int>(height_);
    // Isotropic: the vertical factor comes from the width too.
    const double factor = width_ / 640.0;
    set_default_vslam_config(factor, factor);
}

Config& Config::enable_host_detection(int type, int blur, bool detector_flag, int threshold,
                                      int target, int tile_capacity, int horizontal_tiles,
                                      double min_x, double max_x, double min_y, double max_y,
                                      bool sub_pixel, bool multithreaded, CameraSensor sensor) {
    multithreaded_detection = multithreaded;
    enable_host_detector = true;
    y_only = false;

    ConfigDetection& d = loc_detection;
    d.detector_mode = DFast;
    switch (type) {
        case 2:
            FQ_LOG(fq::log::ERROR) << " ORB DETECTOR NOT SUPPORTED";
            break;
        case 3:
            // No detector is built for this kind; the detector factory refuses it.
            d.detector_mode = static_cast<DetectorType>(1);
            break;
        case 4:
            d.detector_mode = AprilTagCorner0;
            break;
        case 5:
            d.detector_mode = AprilTagCorner1;
            break;
        case 10:
            d.detector_mode = DFast2;
            break;
        default:
            break;
    }
    d.camera_sensor = sensor;
    d.threshold = threshold;
    d.detector_flag = detector_flag;
    d.target = target;
    d.tile_capacity = tile_capacity;
    d.horizontal_tiles = horizontal_tiles;
    d.blur = blur;
    d.min_x = min_x;
    d.max_x = max_x;
    d.min_y = min_y;
    d.max_y = max_y;
    d.sub_pixel = sub_pixel;

    init_detection = loc_detection;
    init_detection.target = 3 * target;
    return *this;
}

void Config::disable_accel() {
    gravity_force = 0.0;
    use_accel = false;
    loc_use_accel = false;
}

bool Config::is_mcci_camera() const { return camera_name == "MCCI(r) Video Demo Firmware"; }

bool env_exist(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

void load_config_mcci(Config& config, const std::string& folder) {
    config.y_only = false;
    config.width = 640;
    config.height = 400;
    config.tof_width = 224;
    config.tof_height = 172;
    config.inv_image = true;
    // Marker files of the working directory; "inv_image" wins over "do_not_inv_image".
    if (exists("do_not_inv_image")) config.inv_image = false;
    if (exists("inv_image")) config.inv_image = true;

    config.num_camera = 2;
    if (!folder.empty()) {
        const std::string dir = add_slash(folder);
        if (exists(dir + "left.bin") && !exists(dir + "right.bin")) {
            config.num_camera = 1;
            config.enable_stereo_pre_matcher = false;
        }
        if (exists(dir + "left2.bin") && exists(dir + "right2.bin")) {
            config.num_camera = 4;
        } else if (exists(dir + "cfg")) {
            read_camera_count(config, dir + "cfg");
        }
    }
    if (env_exist("quadro")) {
        config.num_camera = 4;
    } else if (env_exist("RIGFOUR")) {
        config.num_camera = 4;
    }

    config.live = folder.empty();
    if (!config.live) {
        config.parallel_mapping = false;
        config.enable_low_latency = false;
        config.asynchronous_online_loop_closure = false;
    }

    config.camera_name = "name";
    config.smooth = false;
    // "enable_gaussian_blur" wins over "disable_gaussian_blur".
    if (exists("disable_gaussian_blur")) config.smooth = false;
    if (exists("enable_gaussian_blur")) config.smooth = true;

    config.replay_path = folder;
    FQ_LOG(fq::log::DEV) << " config.input_directory " << config.replay_path;
    FQ_LOG(fq::log::DEV) << " config.output_trajectory " << config.output_trajectory;
    FQ_LOG(fq::log::DEV) << " config.imu_file " << config.imu_file;
    FQ_LOG(fq::log::DEV) << " config.enable_imu_sensor " << config.enable_imu_sensor;
    FQ_LOG(fq::log::DEV) << " config.enable_imu_fusion " << config.enable_imu_fusion;

    if (exists("disable_imu")) config.enable_imu_sensor = false;
    FQ_LOG(fq::log::DEV) << " IMU IS " << (config.enable_imu_sensor ? "ENABLED " : "DISABLED");

    config.use_slam = true;
    config.use_overlapping_stereo = config.use_overlapping_stereo && config.num_camera >= 2;
    config.server_address = "127.0.0.1";
    FQ_LOG(fq::log::DEV) << " calibration file : " << config.calibration_file;

    config.descriptor_type = 0;
    config.loc_detection.width = static_cast<unsigned int>(config.width);
    config.loc_detection.height = static_cast<unsigned int>(config.height);
    config.loc_detection.target = config.nb_features > 0 ? config.nb_features : 250;

    // A replay without recorded 2-D points detects on the host with fixed settings.
    if (!config.live && !exists(add_slash(folder) + "2d_points.bin")) {
        config.loc_detection.detector_mode = DFast;
        config.loc_detection.threshold = 7;
        config.loc_detection.target = 250;
    }

    config.odo_weight = 50.0;
    config.nb_lm_iteration_compute_pose = 5;
    config.nb_lm_iteration_incremental = 10;
    config.proche_en_proche_epipolar_distance = 8.0;
    config.optimise_ext = false;
    config.optimise_int = false;
}

void auto_load_config(Config& config, const std::string& device_name) {
    FQ_LOG(fq::log::DEV) << "auto_load_config: " << device_name;
    if (!device_name.empty()) throw std::runtime_error("Unable_to_find_a_video_camera{} 2");
    load_config_mcci(config, "");
    config.camera_name = "FqSlam Camera";
}
