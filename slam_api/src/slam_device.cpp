/*
 * Gives a timestamp in seconds from the monotonic clock, cut to whole microseconds, which setting
 * the wall clock does not move.
 */
#include "slam_api/include/fq/slam_device.h"

#include <ctime>

namespace fq {

Timestamp SlamDevice::getTimestamp() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t us = static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    return Timestamp{static_cast<double>(us) * 1e-6};
}

SlamDevice::~SlamDevice() = default;

}  // namespace fq
