#include "sdk/streams/external_stream_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"

#include <string>
#include <utility>

namespace wq {

ExternalStreamImpl::ExternalStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

ExternalStreamImpl::~ExternalStreamImpl() = default;

bool ExternalStreamImpl::start() { return false; }

bool ExternalStreamImpl::stop() { return false; }

int ExternalStreamImpl::registerCallback(std::function<void(const Pose&)>) { return -1; }

bool ExternalStreamImpl::unregisterCallback(int) { return false; }

void ExternalStreamImpl::pushExternalData(ExternalData&) {}

void ExternalStreamImpl::pushExternalData(ExternalData&, Pose&) {}

}  // namespace wq
