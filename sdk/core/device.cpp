// The device interfaces' shared parts: the current device, the host SLAM switches, the defaults
// of DevicePrivate and the creation of the host SLAM back-ends.
#include <wq/device.h>

#include "sdk/core/calibration_folder.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"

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

// The host SLAM back-ends are not built yet: both calls report that none was created.
bool DevicePrivate::initSlamVisionOnly(std::shared_ptr<DeviceImpl> device, bool) {
    log::getLogger()->trace("create DevicePrivate {}", device ? device->id() : std::string());
    return false;
}

bool DevicePrivate::initSlamHostOnly(std::shared_ptr<DeviceImpl> device, bool, bool, bool, bool, bool, bool, bool,
                                     bool, bool, bool, double, double, double, int) {
    const std::string id = device ? device->id() : std::string();
    log::getLogger()->trace("create DevicePrivate {}", id);
    log::getLogger()->trace("create SlamHostOnly on {}", id);
    return false;
}

}  // namespace wq
