// The SDK's device map as the viewer passes it between threads, and the device query that fills it.
#pragma once

#include <wq/device.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace viewer {

using DeviceMap = std::map<std::string, std::shared_ptr<wq::Device>>;

// One query of the connected devices; returns early once `*stop` is true (read through
// std::atomic_ref<bool>).
using DeviceQuery = std::function<DeviceMap(bool* stop)>;

// wq::getDevices with a 15 s time-out, the built-in description, SLAM start mode 0 and USB devices.
DeviceQuery sdkDeviceQuery();

}  // namespace viewer
