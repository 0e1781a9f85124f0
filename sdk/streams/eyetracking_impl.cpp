#include "sdk/streams/eyetracking_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <string>
#include <utility>

namespace wq {

EyetrackingCameraImpl::EyetrackingCameraImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

EyetrackingCameraImpl::~EyetrackingCameraImpl() = default;

bool EyetrackingCameraImpl::start() { return false; }

bool EyetrackingCameraImpl::stop() { return false; }

int EyetrackingCameraImpl::registerCallback(std::function<void(const EyetrackingImage&)>) { return -1; }

bool EyetrackingCameraImpl::unregisterCallback(int) { return false; }

bool EyetrackingCameraImpl::setExposure(int, float, int, float) { return false; }

bool EyetrackingCameraImpl::setLedBrighness(int, int, int) { return false; }

GazeDataImpl::GazeDataImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

GazeDataImpl::~GazeDataImpl() = default;

bool GazeDataImpl::start() { return false; }

bool GazeDataImpl::stop() { return false; }

int GazeDataImpl::registerCallback(std::function<void(const WQ_ET_EYE_DATA_EX&)>) { return -1; }

bool GazeDataImpl::unregisterCallback(int) { return false; }

IrisDataImpl::IrisDataImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

IrisDataImpl::~IrisDataImpl() = default;

bool IrisDataImpl::start() { return false; }

bool IrisDataImpl::stop() { return false; }

int IrisDataImpl::registerCallback(std::function<void(const WQ_IRIS_DATA&)>) { return -1; }

bool IrisDataImpl::unregisterCallback(int) { return false; }

}  // namespace wq
