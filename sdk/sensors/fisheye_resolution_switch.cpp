// Device controls of the fisheye camera object: the stereo resolution switch (device, video
// transport, calibration and SLAM objects together) and the auto-exposure command.
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/sensors/fisheye_resolutions.h"
#include "transport/hid/include/hid.h"

#include <cmath>
#include <cstdint>

namespace wq {
namespace {

// The low byte of the integer nearest to `value` (finite), without converting an out-of-range
// value to an integer type.
std::uint8_t lowByteOfRounded(double value) {
    double low = std::fmod(std::round(value), 256.0);
    if (low < 0) {
        low += 256.0;
    }
    return static_cast<std::uint8_t>(low);
}

}  // namespace

bool FisheyeCamerasImpl::setResolutionMode(ResolutionMode mode) {
    const auto& logger = log::getLogger();
    logger->info("{}", __PRETTY_FUNCTION__);
    if (!m_driver || !m_driver->features().fisheyeSwitch) {
        return false;
    }
    logger->trace("Change FE resolution to {}.", static_cast<int>(mode));
    calibration();
    const std::map<ResolutionMode, std::vector<CalibrationEx>> table = calibrationsPerResolution();
    if (table.empty()) {
        return false;
    }
    std::uint8_t commandByte = 0;
    if (mode == RESOLUTION_MEDIUM) {
        commandByte = 0x00;
    } else if (mode == RESOLUTION_HIGH) {
        commandByte = 0x01;
    } else {
        logger->error("Cannot set fisheyes camera resolution: not supported resolution mode {}",
                      static_cast<int>(mode));
        return false;
    }
    // The mode and its image size are checked before the device is told: a device streaming at a
    // size the transport does not decode loses every frame.
    const auto found = table.find(mode);
    if (found == table.end()) {
        logger->error("The requested FE resolution mode ({}) is not supported", static_cast<int>(mode));
        return false;
    }
    const std::vector<CalibrationEx>& calibrations = found->second;
    std::int64_t pixels = 0;
    if (!calibrations.empty() && !calibrations.front().camerasModel.empty() &&
        calibrations.front().camerasModel.front()) {
        const auto& model = calibrations.front().camerasModel.front();
        pixels = std::int64_t{model->width()} * model->height();
    }
    const std::string channel = m_driver->description().fe_channel;
    if (!detail::isStereoResolution(pixels)) {
        logger->error("Cannot change [{}] FE resolution mode {}.", channel, pixels);
        return false;
    }
    const std::shared_ptr<DeviceImpl> device = m_driver->deviceImpl();
    std::vector<unsigned char> reply;
    if (!device || !device->hidWriteAndRead({0x02, 0xAB, 0xCD, commandByte}, reply)) {
        logger->error("Cannot set fisheyes camera resolution mode {}", static_cast<int>(mode));
        return false;
    }
    logger->debug("Fisheye resolution mode set to {} (set FE hid cmd mode: {}).", static_cast<int>(mode),
                  int{commandByte});
    setTransportResolution(pixels);
    setCalibration(calibrations, m_imuFisheyeTimeShiftUs.load() * 1e-6);
    for (const std::shared_ptr<Slam>& slam : {device->slam(), device->slam2(), device->slam3()}) {
        if (slam) {
            slam->reset();
        }
    }
    return true;
}

bool FisheyeCamerasImpl::setExposure(int aecMode, int exposureGain, float exposureTimeMs) {
    const auto& logger = log::getLogger();
    logger->info("{}", __PRETTY_FUNCTION__);
    if (!m_driver || m_driver->deviceSupport() == DEVICE_SUPPORT_VIRTUAL) {
        return true;
    }
    if (!std::isfinite(exposureTimeMs)) {
        logger->error("Fisheye exposure time {} cannot be sent", exposureTimeMs);
        return false;
    }
    const std::shared_ptr<FqSlam::HID> hid = m_driver->hid();
    if (!hid) {
        return false;
    }
    const std::vector<std::uint8_t> command{0x02,
                                            0xE3,
                                            0x22,
                                            static_cast<std::uint8_t>(aecMode),
                                            0x00,
                                            0x0C,
                                            static_cast<std::uint8_t>(exposureGain),
                                            0x32,
                                            lowByteOfRounded(exposureTimeMs * 1000.0 * 0.00390625)};
    // The reply is this command's: no other exchange may come between.
    auto exchange = hid->lockExchange();
    const bool written = hid->write(command);
    hid->readToNull(63);
    return written;
}

}  // namespace wq
