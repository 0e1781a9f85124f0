#include "sdk/streams/gesture_stream_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <string>
#include <utility>

namespace wq {

GestureStreamImpl::GestureStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

GestureStreamImpl::~GestureStreamImpl() = default;

bool GestureStreamImpl::start() { return false; }

bool GestureStreamImpl::stop() { return false; }

int GestureStreamImpl::registerCallback(std::function<void(const GestureData&)>) { return -1; }

bool GestureStreamImpl::unregisterCallback(int) { return false; }

}  // namespace wq
