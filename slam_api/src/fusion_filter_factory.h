// The fusion filter factory of the SLAM sessions: builds the filter kind a start-up configuration
// selects (asynchronous Lyapunov service, gyro filter or unicycle robot filter).
#pragma once

#include "slam/config/config.h"
#include "slam/filters/filter.h"
#include "slam_api/include/fq/slam_device.h"

#include <functional>
#include <memory>

namespace fq {

// Builds the fusion filter of a kind: 0 the asynchronous Lyapunov filter service, 1 the gyro
// filter, 2 the unicycle robot filter; the session then gives the Lyapunov service its own
// settings. An empty result means the kind is not available in this build (the session then runs
// without a filter). A kind outside 0-2 throws std::runtime_error
// "Cannot create fusion filter: Unknown choice ...". The Lyapunov service reads the device's
// clock and two Config values at each use: device and config must outlive the filter.
using FusionFilterFactory =
    std::function<std::unique_ptr<w::Filter>(int filterType, SlamDevice& device, const Config& config)>;
std::unique_ptr<w::Filter> make_fusion_filter(int filterType, SlamDevice& device, const Config& config);

}  // namespace fq
