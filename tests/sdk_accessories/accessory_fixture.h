// A device from getDevices on the emulated bus, seen through its extended interface, with the
// reports written to it since a mark and a log capture of the SDK's lines.
#pragma once

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "tests/support/registry_fixture.h"

#include <wq/device.h>
#include <wq/imu_sensor.h>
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

// The device "SN-HANDLE" with its hand controllers' IMU stream.
class HandleImuFixture : public AccessoryFixture {
protected:
    std::shared_ptr<HandleImuSensor> controller;
    std::shared_ptr<DeviceEx> device;

    void SetUp() override {
        AccessoryFixture::SetUp();
        device = bringUp("SN-HANDLE");
        ASSERT_TRUE(device);
        controller = device->handleImuSensor();
        ASSERT_TRUE(controller);
    }
    void TearDown() override {
        controller.reset();
        device.reset();
        AccessoryFixture::TearDown();
    }
    // Injects the reports and waits until the reader has handed every one to the stream.
    void feed(const std::vector<Bytes>& reports) {
        hid.inject(id, reports);
        ASSERT_TRUE(hid.waitReportsConsumed(id));
    }
};

}  // namespace wq::test
