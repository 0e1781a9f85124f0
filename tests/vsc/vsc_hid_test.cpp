// The VSC engine's one HID command: the ToF-library mode, written through the device's shared HID
// channel on the emulated device's HID face.
#include "tests/support/emulated_hid.h"
#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_clock.h"
#include "transport/hid/include/hid.h"
#include "transport/hid/src/hid_binding.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>

namespace wq::test {
namespace {

// Drives an engine that is bound to nothing but a HID channel, and reads the bytes it wrote from
// the emulated HID face. SetUp opens a libusb context on the bus; channel() finds the plugged
// device by its address, opens it into `handle` and wraps context and handle in the shared HID
// object. TearDown closes that handle before it exits the context, as libusb requires, and skips
// the close when no device was opened.
class VscHid : public ::testing::Test {
protected:
    EmulatedUsbBus bus;
    EmulatedHid hid{bus};
    FakeClock clock;
    ScopedUsbBackend usbScope{bus};
    ScopedHidBackend hidScope{hid};
    ScopedClock clockScope{clock};
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;

    void SetUp() override {
        FqSlam::detail::resetHidBindingTable();
        ASSERT_EQ(bus.init(&context), LIBUSB_SUCCESS);
    }
    void TearDown() override {
        if (handle) {
            bus.close(handle);
        }
        bus.exit(context);
    }
    std::shared_ptr<FqSlam::HID> channel(EmulatedUsbBus::DeviceId id) {
        libusb_device** list = nullptr;
        const ssize_t count = bus.get_device_list(context, &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (bus.get_device_address(list[i]) == bus.address(id)) {
                EXPECT_EQ(bus.open(list[i], &handle), LIBUSB_SUCCESS);
            }
        }
        // The 1 drops the list's device references; an opened handle holds its own, so it outlives
        // the list.
        bus.free_device_list(list, 1);
        return std::make_shared<FqSlam::HID>(context, handle, 1, 63);
    }
};

TEST_F(VscHid, TofLibraryModeIsWrittenAsItsHidCommandAndStoredOnlyWhenWritten) {
    const auto id = hid.plug(EmulatedDeviceSpec{});
    auto engine = std::make_unique<FqSlam::VSC_Private>();
    engine->bind(context, nullptr, nullptr, channel(id));
    // Forgets earlier calls, so the single write expected below is the mode command.
    hid.clearCalls(id);
    ASSERT_TRUE(engine->setSonyTofLibMode(3));
    const auto writes = hid.writes(id);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_GE(writes[0].size(), 5u);
    // The fifth byte is the mode passed in, 3.
    EXPECT_EQ(std::vector<uint8_t>(writes[0].begin(), writes[0].begin() + 5), (std::vector<uint8_t>{2, 0xFE, 0x58, 6, 3}));
    EXPECT_EQ(engine->m_sonytoflib_mode, 3);

    hid.fail(id, {0xFE, 0x58, 0x06}, HidFault::WriteFails);
    EXPECT_FALSE(engine->setSonyTofLibMode(1));
    // The failed write of mode 1 leaves the stored 3.
    EXPECT_EQ(engine->m_sonytoflib_mode, 3);

    // An engine without a bound channel refuses, and its mode keeps the initial -1.
    FqSlam::VSC_Private withoutHid;
    EXPECT_FALSE(withoutHid.setSonyTofLibMode(1));
    EXPECT_EQ(withoutHid.m_sonytoflib_mode, -1);
}

}  // namespace
}  // namespace wq::test
