// LocalizationConfig: the localisation settings at the head of every Config (pose thresholds,
// inertial blending, matchers and detector), with the adaptive reprojection threshold.
#pragma once

#include "slam/config/config_detection.h"
#include "slam/config/points_matcher_config.h"

#include <cstdint>

struct LocalizationConfig {
    // Second value of the session's IMU-constraint setting.
    double imu_constraint_value = 3.0;
    // Squared pixels: RANSAC inlier threshold and lower bound of reprojection_threshold.
    double COMPUTE_POSE_THRESHOLD = 0.0;
    // Quantile of the reprojection residuals that gives the adaptive inlier threshold.
    double reprojection_quantile = 0.0;
    std::uint64_t nb_lm_iteration_compute_pose = 0;
    bool use_update_translation_only = false;
    double use_update_translation_only_imu_confidence = 0.99;
    bool loc_use_accel = true;
    std::uint64_t min_inlier_to_be_localized = 0;
    bool update_translation_only = false;
    double gravity_force = 9.80665;
    bool multithreaded_detection = false;
    bool loc_with_ransac = false;
    bool search_features_loc = false;
    bool enable_imu_fusion = true;
    w::PointsMatcherConfig loc_matcher;
    w::PointsMatcherConfig loc_matcher2;
    ConfigDetection loc_detection;

    // t clamped to [COMPUTE_POSE_THRESHOLD, 32]; a NaN t gives the lower bound.
    float reprojection_threshold(float t) const;
};
