#include "sdk/sensors/fisheye_cameras_impl.h"

#include "sdk/core/calibration_folder.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/fisheye_calibration_file.h"

#include <utility>

namespace wq {
namespace {

bool realDevice(const std::shared_ptr<DeviceDriver>& driver) {
    return driver && driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL;
}

}  // namespace

FisheyeCamerasImpl::FisheyeCamerasImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)),
      m_calibrationFolder(detail::defaultCalibrationFolder()),
      m_ucmJsonTemplate(detail::fisheyeJsonTemplate(detail::FisheyeFileModel::Ucm)),
      m_seucmJsonTemplate(detail::fisheyeJsonTemplate(detail::FisheyeFileModel::Seucm)) {
    if (realDevice(m_driver)) {
        log::getLogger()->trace("create FisheyeCamerasImpl {}", m_driver->serialNumber());
    }
}

FisheyeCamerasImpl::~FisheyeCamerasImpl() {
    if (realDevice(m_driver)) {
        log::getLogger()->trace("delete FisheyeCamerasImpl {}", m_driver->serialNumber());
    }
}

bool FisheyeCamerasImpl::start() { return false; }

bool FisheyeCamerasImpl::stop() { return false; }

int FisheyeCamerasImpl::registerCallback(std::function<void(const FisheyeImages&)>) { return -1; }

bool FisheyeCamerasImpl::unregisterCallback(int) { return false; }

bool FisheyeCamerasImpl::enableExternalStereoInput(DeviceEx::StereoInputType type) {
    if (type != DeviceEx::STEREO_INPUT_IMAGES_AND_KEYPOINTS) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_externalStereoInput = true;
    return true;
}

bool FisheyeCamerasImpl::disableExternalStereoInput() {
    std::lock_guard lock(m_mutex);
    m_externalStereoInput = false;
    return true;
}

void FisheyeCamerasImpl::pushStereo(const FisheyeImages&) {}

void FisheyeCamerasImpl::pushStereo(const FisheyeKeyPoints<2, 32>&) {}

void FisheyeCamerasImpl::push4Cameras(const FisheyeKeyPoints<4, 32>&) {}

}  // namespace wq
