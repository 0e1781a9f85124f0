#include "slam/config/localization_config.h"

float LocalizationConfig::reprojection_threshold(float t) const {
    const float lo = static_cast<float>(COMPUTE_POSE_THRESHOLD);
    // Written as "not above" so that a NaN threshold takes the lower bound.
    if (!(t > lo)) t = lo;
    return t < 32.0f ? t : 32.0f;
}
