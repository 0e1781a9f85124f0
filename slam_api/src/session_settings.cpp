/*
 * Fills a Config at session start from the device's calibrations and the user's settings, and
 * turns core values back into public ones. Each step writes straight into the Config it is given
 * and keeps no state of its own, so when two steps touch the same field the later call wins.
 */
#include "slam_api/src/session_settings.h"

#include "slam/impl/log/logger.h"
#include "slam_api/src/api_conversions.h"

#include <sstream>

namespace fq {

void read_tof_and_rgb_calibrations(SlamDevice& device, Config& config, bool trace_reads) {
    if (device.tofInput) {
        if (trace_reads) FQ_LOG(log::DEV) << " Reading ToF calibration";
        if (const auto tof = device.tofCalibration()) {
            config.tof_calibration = api_to_core(*tof);
            std::ostringstream dump;
            config.tof_calibration->output_nice(dump);
            FQ_LOG(log::INFO) << "ToF CALIBRATION\n" << dump.str();
        } else {
            FQ_LOG(log::WARNING) << "NO TOF CALIBRATION ";
        }
    }
    if (device.rgbInput) {
        if (trace_reads) FQ_LOG(log::DEV) << " Reading RGB calibration";
        if (const auto rgb = device.rgbCalibration()) {
            // A present answer with zero sets adds nothing and logs no warning. Sets are appended,
            // so a second call on the same Config would add them again, while the ToF calibration
            // is replaced.
            for (const CalibrationModels& set : *rgb) {
                config.rgb_calibrations.push_back(api_to_core(set));
                std::ostringstream dump;
                config.rgb_calibrations.back()->output_nice(dump);
                FQ_LOG(log::INFO) << "RGB CALIBRATION\n" << dump.str();
            }
        } else {
            FQ_LOG(log::WARNING) << "NO RGB CALIBRATION ";
        }
    }
}

void apply_replay_settings(Config& config) {
    config.parallel_mapping = false;
    config.asynchronous_online_loop_closure = false;
    config.enable_low_latency = false;
    config.live = false;
}

// Sizes 0 and -5 are refused with a warning; 1 is the smallest that reaches the setter.
void apply_match_window(const SlamConfiguration& configuration, Config& config) {
    if (configuration.winMatchSize == -1) return;
    if (configuration.winMatchSize < 1) {
        FQ_LOG(log::WARNING) << "winMatchSize " << configuration.winMatchSize << " refused: the window stays "
                             << config.loc_match_size;
        return;
    }
    config.set_loc_match_size(configuration.winMatchSize);
}

// No value is checked here: limits and voxel size arrive as configured.
void copy_surface_settings(const SlamConfiguration& c, Config& config) {
    config.surface_enable_reconstruction = c.reconstruction;
    config.surface_enable_planes = c.planes;
    config.surface_enable_instant_reconstruction = c.instantReconstruction;
    config.surface_enable_instant_planes = c.instantPlanes;
    config.surface_enable_texturing = c.texturing;
    config.surface_enable_multiresolution_mesh = c.multiResTexturing;
    config.surface_enable_mobile_objects = c.mobileObject;
    config.surface_min_voxel_size = c.voxelSize;
    config.surface_min_depth = c.surfaceNearDepthLimit;
    config.surface_max_depth = c.surfaceFarDepthLimit;
    config.surface_point_cloud_decimation_factor = c.pointCloudDecimationFactor;
    config.surface_use_fisheyes = c.fisheyes;
    config.surface_use_fisheyes_texturing = c.fisheyesTexturing;
}

short descriptor_value_to_short(float v) {
    // NaN fails every comparison, so it would slip past both bounds below. All three tests must
    // precede the cast, because converting NaN or an out-of-range float to short is undefined.
    // 40000 gives 32767, -7.9 gives -7.
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<short>(v);
}

Array<double, 3> to_api_array(const Eigen::Vector3d& v) { return Array<double, 3>{{v.x(), v.y(), v.z()}}; }

}  // namespace fq
