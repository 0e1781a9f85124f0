#include "sdk/streams/object_detector_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <string>
#include <utility>

namespace wq {

ObjectDetectorImpl::ObjectDetectorImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

ObjectDetectorImpl::~ObjectDetectorImpl() = default;

bool ObjectDetectorImpl::start() { return false; }

bool ObjectDetectorImpl::stop() { return false; }

int ObjectDetectorImpl::registerCallback(std::function<void(const std::vector<Object>&)>) { return -1; }

bool ObjectDetectorImpl::unregisterCallback(int) { return false; }

ObjectDetectorRKNN3588Impl::ObjectDetectorRKNN3588Impl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

ObjectDetectorRKNN3588Impl::~ObjectDetectorRKNN3588Impl() = default;

bool ObjectDetectorRKNN3588Impl::start() { return false; }

bool ObjectDetectorRKNN3588Impl::stop() { return false; }

int ObjectDetectorRKNN3588Impl::registerCallback(std::function<void(const std::vector<Det2dObject>&)>) { return -1; }

bool ObjectDetectorRKNN3588Impl::unregisterCallback(int) { return false; }

}  // namespace wq
