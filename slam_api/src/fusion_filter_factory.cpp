/*
 * Turns a configuration's filter number into a concrete filter object; the asynchronous one is
 * also wired to the device clock and the configuration here, while the other two are returned as
 * constructed.
 */
#include "slam_api/src/fusion_filter_factory.h"

#include "slam/filters/async_fusion_filter.h"
#include "slam/filters/gyro_filter.h"
#include "slam/filters/unicycle_robot.h"
#include "slam/impl/log/logger.h"

#include <stdexcept>

namespace fq {

std::unique_ptr<w::Filter> make_fusion_filter(int filterType, SlamDevice& device, const Config& config) {
    switch (filterType) {
        case 0: {
            FQ_LOG(log::DEBUG) << "Create Lyapunov";
            auto filter = std::make_unique<w::AsyncFusionFilter>();
            filter->reset(false);
            // The lambdas refer to device and config instead of copying from them, so a new cut
            // speed written into the same Config takes effect without rebuilding the filter.
            // extra_smooth_after_jump_time, by contrast, is read once, here.
            filter->nowFunction = [&device] { return device.getTimestamp().t; };
            filter->predictionTimeFunction = [&config] { return config.filter_prediction; };
            filter->cutSpeedFunction = [&config] { return config.smooth_filtering_cut_speed; };
            filter->setSmoothAfterJumpTime(config.extra_smooth_after_jump_time);
            return filter;
        }
        case 1:
            FQ_LOG(log::DEBUG) << "Create GyroFilter";
            return std::make_unique<w::GyroFilter>();
        case 2:
            FQ_LOG(log::DEBUG) << "Create UniCycle filter";
            return std::make_unique<w::UniCycleRobot>(w::UniCycleRobotConfig{});
        default:
            FQ_LOG(log::ERROR) << " Create filter: Unknown choice ...";
            throw std::runtime_error("Cannot create fusion filter: Unknown choice ...");
    }
}

}  // namespace fq
