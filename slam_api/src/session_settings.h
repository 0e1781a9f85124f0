// Start-up steps that the session kinds share: the device's ToF and colour calibrations read into
// the core configuration, the surface settings copied from the start-up configuration, and the
// public forms of core vectors and descriptor values.
#pragma once

#include "slam/config/config.h"
#include "slam_api/include/fq/slam_configuration.h"
#include "slam_api/include/fq/slam_device.h"

#include <Eigen/Core>

namespace fq {

// When the device's ToF (colour) input is bound: its calibration into config with an INFO dump,
// or a WARNING "NO TOF CALIBRATION " ("NO RGB CALIBRATION ") when it has none. With trace_reads,
// each read is announced at DEV first (" Reading ToF calibration", " Reading RGB calibration").
void read_tof_and_rgb_calibrations(SlamDevice& device, Config& config, bool trace_reads = false);

// A replay runs every step in order on the session's own thread and not live: parallel mapping,
// asynchronous loop closure, low latency and live off.
void apply_replay_settings(Config& config);

// winMatchSize into the localisation matcher, after the presets that set it back: -1 keeps the
// preset's window, a size below 1 is refused with a WARNING and keeps it too.
void apply_match_window(const SlamConfiguration& configuration, Config& config);

// The thirteen surface switches and limits, one to one.
void copy_surface_settings(const SlamConfiguration& configuration, Config& config);

// A descriptor value truncated toward zero into a short; values beyond the range saturate and NaN
// gives 0.
short descriptor_value_to_short(float v);
Array<double, 3> to_api_array(const Eigen::Vector3d& v);

}  // namespace fq
