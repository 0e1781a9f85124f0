// A device from getDevices on the emulated bus, seen through its extended interface, with the
// reports written to it since a mark and a log capture of the SDK's lines.
#pragma once

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "tests/support/registry_fixture.h"

#include <wq/device.h>
#include <wq/sdk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wq::test {

using Bytes = std::vector<uint8_t>;

// A full 63-byte output report.
inline Bytes report(Bytes bytes) {
    bytes.resize(63, 0);
    return bytes;
}

class AccessoryFixture : public RegistryFixture {
protected:
    EmulatedUsbBus::DeviceId id = 0;

    // The device `serial` with the feature word `features`; `prepare` runs on the emulated device
    // before it is brought up (flash contents, replies).
    std::shared_ptr<DeviceEx> bringUp(const std::string& serial, uint32_t features = 0,
                                      const std::function<void(EmulatedUsbBus::DeviceId)>& prepare = {}) {
        startDiscovery();
        id = plug(serial, features);
        if (prepare) prepare(id);
        pass();
        const auto devices = getDevices(5.0);
        if (devices.count(serial) != 1) {
            ADD_FAILURE() << "getDevices did not return " << serial;
            return nullptr;
        }
        hid.clearCalls(id);
        return std::dynamic_pointer_cast<DeviceEx>(devices.at(serial));
    }

    static std::shared_ptr<DeviceDriver> driverOf(const std::shared_ptr<DeviceEx>& device) {
        return std::dynamic_pointer_cast<DeviceImpl>(device)->deviceDriver();
    }

};

}  // namespace wq::test
