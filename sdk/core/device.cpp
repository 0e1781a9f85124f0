// The device interfaces' shared parts: the current device, the host SLAM switches, the defaults
// of DevicePrivate and the creation of the host SLAM back-ends.
#include <wq/device.h>

#include "sdk/core/calibration_folder.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/slam/backend_slam.h"
#include "sdk/slam/slam_edge_loc_host_map.h"
#include "sdk/slam/slam_host_only.h"
#include "sdk/slam/slam_vision_only.h"

#include <mutex>
#include <utility>

namespace wq {
namespace detail {
namespace {

std::mutex folderMutex;
std::string folder = "/sdcard/";

}  // namespace

std::string defaultCalibrationFolder() {
    std::lock_guard lock(folderMutex);
    return folder;
}

void setDefaultCalibrationFolder(std::string newFolder) {
    std::lock_guard lock(folderMutex);
    folder = std::move(newFolder);
}

}  // namespace detail

std::shared_ptr<DeviceEx> DeviceEx::instance;

std::atomic<bool> DevicePrivate::s_slamVisionOnlyEnabled{false};
std::atomic<bool> DevicePrivate::s_slamHostOnlyEnabled{false};
std::atomic<bool> DevicePrivate::s_slamEnableEdgeLocHostMapping{false};

DevicePrivate::DevicePrivate() : calibrationFolder(detail::defaultCalibrationFolder()) {}

bool DevicePrivate::getImuCalibration(ImuSensorCalibration&) { return false; }
bool DevicePrivate::setImuCalibration(const ImuSensorCalibration&) { return false; }
bool DevicePrivate::writeImuCalibration(const ImuSensorCalibration&) { return false; }
bool DevicePrivate::writeDisplayCalibration(const std::vector<CalibrationEx>&) { return false; }
bool DevicePrivate::writeRgbCalibration(const std::vector<CalibrationEx>&) { return false; }
bool DevicePrivate::writeTofCalibration(const std::vector<CalibrationEx>&) { return false; }
bool DevicePrivate::setTofIrEnabled(bool) { return false; }
bool DevicePrivate::writeFisheyeCalibration(const std::vector<CalibrationEx>&, double) { return false; }
double DevicePrivate::getImuFisheyeTimestampOffset() { return 0.0; }
bool DevicePrivate::writeEyetrackingCalibration(const std::vector<Calibration>&) { return false; }
bool DevicePrivate::writeImuCalibrationToFile(const ImuSensorCalibration&) { return false; }
bool DevicePrivate::getImuCalibrationFromFile(ImuSensorCalibration&) { return false; }
bool DevicePrivate::writeFisheyeCalibrationToFile(const std::vector<CalibrationEx>&, double) { return false; }
bool DevicePrivate::getFisheyeCalibrationFromFile(std::vector<CalibrationEx>&, double&) { return false; }

bool DevicePrivate::initSlamVisionOnly(std::shared_ptr<DeviceImpl> device, bool onlineLoopClosure) {
    const auto& logger = log::getLogger();
    const std::string id = device ? device->id() : std::string();
    logger->trace("create DevicePrivate {}", id);
    if (!device || !device->slam()) {
        return false;
    }
    logger->trace("create SlamVisionOnly on {}", id);
    auto backend = std::make_shared<SlamVisionOnly>(device->deviceDriver(), onlineLoopClosure);
    backend->setFilterParameters(false, 0.0, 0.0);
    device->m_slamVisionOnly = std::move(backend);
    return device->m_slamVisionOnly != nullptr;
}

bool DevicePrivate::initSlamHostOnly(std::shared_ptr<DeviceImpl> device, bool onlineLoopClosure, bool surface,
                                     bool surfacePlanes, bool surfaceInstant, bool surfaceInstantPlanes,
                                     bool surfaceTexturing, bool surfaceMultiResolutionMesh, bool surfaceMobileObjects,
                                     bool surfaceUseFisheyes, bool surfaceUseFisheyeTexturing,
                                     double surfaceMinVoxelSize, double surfaceNearDepthLimit,
                                     double surfaceFarDepthLimit, int surfacePointCloudDecimationFactor) {
    const auto& logger = log::getLogger();
    const std::string id = device ? device->id() : std::string();
    logger->trace("create DevicePrivate {}", id);
    if (!device || !device->slam()) {
        return false;
    }
    logger->trace("create SlamHostOnly on {}", id);
    device->m_slamHostOnly = std::make_shared<SlamHostOnly>(
        device->deviceDriver(), onlineLoopClosure, surface, surfacePlanes, surfaceInstant, surfaceInstantPlanes,
        surfaceTexturing, surfaceMultiResolutionMesh, surfaceMobileObjects, surfaceUseFisheyes,
        surfaceUseFisheyeTexturing, surfaceMinVoxelSize, surfaceNearDepthLimit, surfaceFarDepthLimit,
        surfacePointCloudDecimationFactor);
    return device->m_slamHostOnly != nullptr;
}

std::shared_ptr<Slam> DevicePrivate::slamHostOnlyStream() const {
    if (!m_slamHostOnly) {
        return {};
    }
    return std::make_shared<BackendSlam>(m_slamHostOnly);
}

void DevicePrivate::setSlamVisionOnlyParams(const SlamVisionOnlyParams& params) {
    if (const auto visionOnly = std::dynamic_pointer_cast<SlamVisionOnly>(m_slamVisionOnly)) {
        visionOnly->setFilterParameters(params.enabled, params.translationThreshold, params.rotationThreshold);
    }
}

std::shared_ptr<SlamBase> DevicePrivate::slamEdgeLocHostMap() { return m_slamEdgeLocHostMap; }

std::shared_ptr<SlamBase> DeviceImpl::slamEdgeLocHostMap() {
    const auto& logger = log::getLogger();
    if (!m_driver) {
        logger->debug("Cannot return valid slamEdgeLocHostMap because no driver found");
        return {};
    }
    return firstCall(m_slamEdgeLocHostMap, [&]() -> std::shared_ptr<SlamBase> {
        auto backend = std::make_shared<SlamEdgeLocHostMap>(m_driver, false, false, false, false, false, false, false,
                                                            false, false, false, 0.1, -1.0, -1.0, 1, true);
        logger->debug("m_slamEdgeLocHostMap created {}", backend ? 1 : 0);
        return backend;
    });
}

}  // namespace wq
