// fq::SlamConfiguration: the start-up configuration an application hands to a SLAM session; here
// its leading fields, the fusion filter's kind and the prediction settings of the pose getters.
#pragma once

#include <cstdint>

namespace fq {

struct SlamConfiguration {
    std::int32_t configurationNumber = 1;
    std::int32_t filterType = 0;  // 0 Lyapunov filter, 1 gyro-only filter, 2 unicycle robot filter
    bool useFusionFilter = true;
    bool disablePrediction = false;  // the pose getters ask the filter with a prediction of 0
    double accelTranslation = 1.0;   // linear gain of the filter's predicted-state query
    double accelRotation = 0.0;      // angular gain of the same query
    double extraPrediction = 0.0;    // seconds, extra prediction of the same query
};

}  // namespace fq
