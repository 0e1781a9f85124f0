// What the SDK's entry points and tests need of the process-wide device registry beyond
// `wq::DeviceDriver`'s static operations: the guarded current device, re-entry refusal, teardown.
#pragma once

#include <wq/device.h>

#include <memory>

namespace wq::detail {

// `DeviceEx::instance` as the SDK reads and writes it: every SDK access goes through one mutex.
std::shared_ptr<DeviceEx> currentDevice();
void setCurrentDevice(std::shared_ptr<DeviceEx> device);

// True (after the error line "Refused <operation>() from inside a plug-event callback") when this
// thread is running plug-event callbacks: they run with the registry's lock held, so any call
// that takes it again would never return.
bool refusedInPlugEvent(const char* operation);

// For tests only, with no SDK call running: stops and destroys the discovery engine, detaches and
// disposes every live driver, empties the registry, the descriptions, both virtual maps and the
// plug-event registry (identifiers start again at 0), and resets the start mode, the SLAM switches
// and the current device. The library never runs it at unload: the transport libraries' static
// objects may already be gone then.
void resetDeviceRegistry();

}  // namespace wq::detail
