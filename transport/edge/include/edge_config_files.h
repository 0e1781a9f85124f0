// The on-device SLAM configuration block (`slam_config_hid_t`) and a stereo calibration
// (`calibration_stereo`) as text files: four free functions that save and read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace FqSlam {

// The device's 48-byte configuration block, byte for byte (little-endian fields). The bits of
// the two switch bytes are listed from bit 0. Keys that start with "_" in the text file drop it
// here (such names are reserved in C++).
#pragma pack(push, 1)
struct slam_config_hid_t {
    float COMPARE_DESCRIPTOR_THRESHOLD = 0.f;  // 0
    uint16_t MAPPING_ADD_P3D_THRESHOLD = 0;    // 4
    uint16_t LOC_INLIER_THRESHOLD = 0;         // 6
    uint16_t EXTRA_CONFIG1 = 0;                // 8
    uint16_t PLL_CONFIG_MHZ = 0;               // 10
    uint16_t IMU_CONFIG_FPS = 0;               // 12
    uint16_t EXTRA_CONFIG4 = 0;                // 14
    uint8_t COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES = 0;  // 16
    uint8_t MATCH_RADIUS_LOC_1 = 0;
    uint8_t MATCH_RADIUS_LOC_2 = 0;
    uint8_t MAP_MATCHING_PREVIOUS_1 = 0;
    uint8_t MAP_MATCHING_PREVIOUS_2 = 0;
    uint8_t MAP_STEREO_MATCHING = 0;
    uint8_t MINIMUM_INLIER_TO_BE_LOCALIZED = 0;  // 22
    // byte 23
    uint8_t ENABLE_6_DOF_POST_FILTER : 1 = 0;
    uint8_t ENABLE_POSEGRAPH : 1 = 0;
    uint8_t ENABLE_CIRCULAR_MAP : 1 = 0;
    uint8_t ENABLE_MAP_CORRECTION : 1 = 0;
    uint8_t LOCALIZATION_MATCHING_MODE : 1 = 0;
    uint8_t ENABLE_CROSS_MATCHING_MAP : 1 = 0;
    uint8_t ENABLE_EPIPOLAR_MATCH3d2d_match2 : 1 = 0;
    uint8_t ENABLE_EPIPOLAR_STEREO_MATCH : 1 = 0;
    uint16_t DETECTOR_TARGET_FEATURES = 0;        // 24
    uint8_t DETECTOR_THRESHOLD_LOWER_LIMIT = 0;   // 26
    uint8_t DETECTOR_THRESHOLD_UPPER_LIMIT = 0;   // 27
    uint8_t INLIER_RATIO = 0;                     // 28, value × 256
    uint8_t MOVE_DIST = 0;                        // 29
    uint8_t MOVE_ANGLE_DEGREE = 0;                // 30
    uint8_t DETECTOR_STEP_SIZE = 0;               // 31
    uint8_t DETECTOR_TOLERANCE = 0;               // 32, value × 1024
    uint8_t POSE_FILTER_RATIO_ROTATION = 0;       // 33, value × 256
    uint8_t POSE_FILTER_RATIO_TRANSLATION = 0;    // 34, value × 256
    uint8_t NB_KF_IN_LOCALMAP = 0;                // 35
    uint16_t NUM_FEATURE_IN_LOCAL_BASE = 0;       // 36
    uint16_t CIRCULAR_BUFFER_SIZE = 0;            // 38
    uint8_t NB_OPT_POSE = 0;                      // 40
    uint8_t NB_OPT_3D_RANGE_SIZE = 0;
    uint8_t NB_ITERATION_MAP_CORRECTION = 0;
    uint8_t NB_ITERATION_COMPUTE_POSE = 0;
    uint8_t CAMERA_TARGET_FPS = 0;                // 44
    // byte 45; the top two bits are not in the text file (reading clears them)
    uint8_t enable_power_saving : 1 = 0;
    uint8_t enable_uart : 1 = 0;
    uint8_t enable_vsc_feed : 1 = 0;
    uint8_t enable_gamma_correction : 1 = 0;
    uint8_t enable_ostrel_filter : 1 = 0;
    uint8_t enable_imu_extrapolate : 1 = 0;
    uint8_t other_switches : 2 = 0;
    uint8_t TEMPORARY_CONFIG_DATA[2] = {};  // 46
};
#pragma pack(pop)
static_assert(sizeof(slam_config_hid_t) == 48);

// Two cameras; rotation row by row.
struct calibration_stereo {
    struct camera {
        float rotation[9] = {};
        float translation[3] = {};
        float intrinsics[5] = {};
        float width = 0.f;
        float height = 0.f;
    };
    camera cameras[2];
};

// "KEY value" lines in block order. Prints "Can not find the /data/config/ directory" on
// standard output when the file cannot be created.
void save_slam_config_to_file(const slam_config_hid_t& config, const std::string& path);
// Reads a key (not compared) and a value per line, in the same order. The record changes only
// when every value was read; otherwise a line on standard output says why and it stays as it was.
void read_slam_config_from_file(slam_config_hid_t& config, const std::string& path);

// "2", then per camera "R=", three rotation rows, "T= " and the translation, an empty line, and
// the intrinsics, eleven zeros, width, height and 0. Floats with six significant digits.
void save_stereo_calibration_to_file(const calibration_stereo& calibration, const std::string& path);
// Labels are skipped, not compared. The record changes only when every value was read; otherwise
// a warning on standard output and it stays as it was.
void read_stereo_calibration_from_file(calibration_stereo& calibration, const std::string& path);

}  // namespace FqSlam
