#include "sdk/streams/sgbm_camera_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <string>
#include <utility>

namespace wq {

SgbmCameraImpl::SgbmCameraImpl(std::shared_ptr<DeviceDriver> driver, SgbmCamera::Mode mode)
    : m_driver(std::move(driver)), m_mode(mode) {}

SgbmCameraImpl::~SgbmCameraImpl() = default;

bool SgbmCameraImpl::start() { return false; }

bool SgbmCameraImpl::stop() { return false; }

int SgbmCameraImpl::registerCallback(std::function<void(const SgbmImage&)>) { return -1; }

bool SgbmCameraImpl::unregisterCallback(int) { return false; }

}  // namespace wq
