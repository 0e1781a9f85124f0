// `FqSlam::StaticDeviceConfig`: the device's block of static settings (on-board SLAM thresholds,
// map and filter parameters, camera and IMU rates, accelerometer range, switches) as a host record.
#pragma once

namespace FqSlam {

// Fields in the order of the configuration text file, each named after its key there. The keys
// that start with "_" drop it here (such names are reserved in C++). Floats that the device keeps
// scaled (EPIPOLAR_DISTANCE x 2^14, INLIER_RATIO and the pose-filter ratios x 256,
// DETECTOR_TOLERANCE x 1024) come back rounded to one or two decimals.
struct StaticDeviceConfig {
    float COMPARE_DESCRIPTOR_THRESHOLD = 0.f;
    int MAPPING_ADD_P3D_THRESHOLD = 0;
    int LOC_INLIER_THRESHOLD = 0;
    float EPIPOLAR_DISTANCE = 0.f;
    int PLL_CONFIG_MHZ = 0;
    int IMU_CONFIG_FPS = 0;
    int NON_MAX_SUPRESSION_RANGE = 0;  // below 16384: it shares its word with the range code
    int COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES = 0;
    int MATCH_RADIUS_LOC_1 = 0;
    int MATCH_RADIUS_LOC_2 = 0;
    int MAP_MATCHING_PREVIOUS_1 = 0;
    int MAP_MATCHING_PREVIOUS_2 = 0;
    int MAP_STEREO_MATCHING = 0;
    int MINIMUM_INLIER_TO_BE_LOCALIZED = 0;
    int MAP_CORRECTION_DISABLE = 0;  // not in the device block: 0 after a read, never sent
    int DETECTOR_TARGET_FEATURES = 0;
    int DETECTOR_THRESHOLD_LOWER_LIMIT = 0;
    int DETECTOR_THRESHOLD_UPPER_LIMIT = 0;
    bool ENABLE_6_DOF_POST_FILTER = false;
    bool ENABLE_POSEGRAPH = false;
    bool ENABLE_CIRCULAR_MAP = false;
    bool ENABLE_MAP_CORRECTION = false;
    bool LOCALIZATION_MATCHING_MODE = false;
    bool ENABLE_CROSS_MATCHING_MAP = false;
    bool ENABLE_EPIPOLAR_MATCH3d2d_match2 = false;
    bool ENABLE_EPIPOLAR_STEREO_MATCH = false;
    float INLIER_RATIO = 0.f;
    float MOVE_DIST = 0.f;
    float MOVE_ANGLE_DEGREE = 0.f;
    int DETECTOR_STEP_SIZE = 0;
    float DETECTOR_TOLERANCE = 0.f;
    float POSE_FILTER_RATIO_ROTATION = 0.f;
    float POSE_FILTER_RATIO_TRANSLATION = 0.f;
    int NB_KF_IN_LOCALMAP = 0;          // key "_NB_KF_IN_LOCALMAP"
    int NUM_FEATURE_IN_LOCAL_BASE = 0;  // key "_NUM_FEATURE_IN_LOCAL_BASE"
    int CIRCULAR_BUFFER_SIZE = 0;       // key "_CIRCULAR_BUFFER_SIZE"
    int NB_OPT_POSE = 0;                // key "_NB_OPT_POSE"
    int NB_OPT_3D_RANGE_SIZE = 0;       // key "_NB_OPT_3D_RANGE_SIZE"
    int NB_ITERATION_MAP_CORRECTION = 0;  // key "_NB_ITERATION_MAP_CORRECTION"
    int NB_ITERATION_COMPUTE_POSE = 0;    // key "_NB_ITERATION_COMPUTE_POSE"
    int CAMERA_TARGET_FPS = 0;
    bool enable_power_saving = false;
    bool enable_uart = false;
    bool enable_vsc_feed = false;
    bool enable_gamma_correction = false;
    bool enable_ostrel_filter = false;
    bool enable_imu_extrapolate = false;
    bool enable_lyapunov_lost = false;
    int ACC_RANGE = 2;  // accelerometer full scale in g: 2, 4, 8 or 16

    bool operator==(const StaticDeviceConfig&) const = default;
};

}  // namespace FqSlam
