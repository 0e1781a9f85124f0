// Device drivers built as bring-up builds them, on emulated devices: the HID channel, the features
// and description, the UVC (on the capture fake), VSC (engine bound to the device) and edge
// channels the features ask for, then the device object. With a fake clock and the SDK's log lines.
#pragma once

#include "sdk/core/calibration_folder.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "tests/support/emulated_devices.h"
#include "tests/support/log_capture.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid.h"
#include "transport/hid/src/hid_binding.h"
#include "transport/uvc/include/uvc.h"
#include "transport/vsc/include/vsc.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {

using Bytes = std::vector<uint8_t>;

// Feature word bits as the device reports them.
namespace feature {
inline constexpr uint32_t edge = 1u << 0;
inline constexpr uint32_t mixed = 1u << 1;
inline constexpr uint32_t stereo = 1u << 2;
inline constexpr uint32_t rgb = 1u << 3;
inline constexpr uint32_t tof = 1u << 4;
inline constexpr uint32_t ia = 1u << 5;
inline constexpr uint32_t sgbm = 1u << 6;
inline constexpr uint32_t eyetracking = 1u << 10;
inline constexpr uint32_t downsample = 1u << 11;
inline constexpr uint32_t fisheyeSwitch = 1u << 13;
inline constexpr uint32_t rgb2 = 1u << 16;
}  // namespace feature

// A VSC channel whose engine is bound to the device of a HID channel, as the facade binds it.
class BoundVsc : public FqSlam::VSC {
public:
    BoundVsc(EmulatedUsbBus& bus, const std::shared_ptr<FqSlam::HID>& hid) : FqSlam::VSC(false) {
        engine()->bind(hid->getContext(), bus.get_device(hid->getHandle()), hid->getHandle(), hid);
    }
};

struct DriverSpec {
    uint32_t features = 0;
    std::string feChannel = "UVC";
    std::string serial = "SN-0001";
    std::string versionText = "V2.3P5|GRAYFINCH|x|V1.3";
    // Channels as bring-up builds them from the features, unless set here.
    std::optional<bool> uvc = std::nullopt;
    std::optional<bool> vsc = std::nullopt;
    std::optional<bool> edge = std::nullopt;
    DeviceDescription description = {};  // its fe_channel is replaced by feChannel
};

class DeviceFixture : public ::testing::Test, protected EmulatedDevices {
protected:
    libusb_context* context = nullptr;
    std::vector<libusb_device_handle*> handles;
    std::vector<std::shared_ptr<DeviceDriver>> drivers;
    std::unique_ptr<LogCapture> logs;

    void SetUp() override {
        FqSlam::detail::resetHidBindingTable();
        ASSERT_EQ(bus.init(&context), LIBUSB_SUCCESS);
        log::getLogger()->set_level(spdlog::level::trace);
        logs = std::make_unique<LogCapture>(log::getLogger());
    }

    void TearDown() override {
        for (const auto& driver : drivers) {
            driver->dispose();
        }
        drivers.clear();
        logs.reset();
        log::getLogger()->set_level(spdlog::level::info);
        for (libusb_device_handle* handle : handles) {
            bus.close(handle);
        }
        bus.exit(context);
    }

    // Plugs the device and builds its driver and device object; `id` receives the emulated device.
    std::shared_ptr<DeviceDriver> bringUp(const DriverSpec& spec, EmulatedUsbBus::DeviceId* id = nullptr) {
        EmulatedDeviceSpec usb;
        usb.bus = 1;
        usb.ports = {static_cast<uint8_t>(handles.size() + 1)};
        EmulatedHidSpec face;
        face.versionText = spec.versionText;
        face.featureWord = spec.features;
        const auto deviceId = hid.plug(usb, face);
        if (id) {
            *id = deviceId;
        }
        FqSlam::USB_Device record;
        record.vendorId = FqSlam::kDefaultVendorId;
        record.productId = FqSlam::kDefaultProductId;
        record.isDefaultDevice = true;
        record.serialNumber = spec.serial;
        record.context = context;
        record.handle = open(deviceId);
        record.device = bus.get_device(record.handle);

        auto driver = std::make_shared<DeviceDriver>(record, nullptr);
        auto channel = std::make_shared<FqSlam::HID>(record.context, record.handle, 1, 63);
        driver->setHid(channel);
        const FqSlam::Features features = channel->getFeatures();
        driver->setFeatures(features);
        DeviceDescription description = spec.description;
        description.fe_channel = spec.feChannel;
        driver->setDescription(description);
        if (spec.uvc.value_or(features.mixedMode || features.stereo)) {
            driver->setUvc(std::make_shared<FqSlam::UVC>(channel));
        }
        if (spec.vsc.value_or(features.sgbm || features.rgb || features.tof)) {
            driver->setVsc(std::make_shared<BoundVsc>(bus, channel));
        }
        if (spec.edge.value_or(features.edgeMode)) {
            driver->setEdge(std::make_shared<FqSlam::Edge>(channel));
        }
        driver->setDeviceSupport(DEVICE_SUPPORT_USB);
        driver->setDeviceImpl(std::make_shared<DeviceImpl>(driver, spec.serial));
        hid.clearCalls(deviceId);
        bus.clearControlTransfers();
        drivers.push_back(driver);
        return driver;
    }

    // The virtual driver with its device object, as the virtual device query builds it.
    std::shared_ptr<DeviceDriver> virtualDriver() {
        auto driver = std::make_shared<DeviceDriver>();
        driver->setDeviceImpl(std::make_shared<DeviceImpl>(driver, "NEMBRA123456789"));
        drivers.push_back(driver);
        return driver;
    }

    // Reports written since bring-up whose bytes start with `prefix` (02 first).
    std::vector<Bytes> writesStartingWith(EmulatedUsbBus::DeviceId id, const Bytes& prefix) const {
        std::vector<Bytes> found;
        for (const Bytes& report : hid.writes(id)) {
            if (report.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), report.begin())) {
                found.push_back(report);
            }
        }
        return found;
    }

    // A full 63-byte output report.
    static Bytes report(Bytes bytes) {
        bytes.resize(63, 0);
        return bytes;
    }

private:
    libusb_device_handle* open(EmulatedUsbBus::DeviceId id) {
        libusb_device** list = nullptr;
        const ssize_t count = bus.get_device_list(context, &list);
        libusb_device_handle* handle = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            if (bus.get_device_address(list[i]) == bus.address(id)) {
                EXPECT_EQ(bus.open(list[i], &handle), LIBUSB_SUCCESS);
            }
        }
        bus.free_device_list(list, 1);
        handles.push_back(handle);
        return handle;
    }
};

}  // namespace wq::test
