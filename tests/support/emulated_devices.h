// The emulated stack a channel or SDK test runs on: the USB bus with its HID face, the fake clock
// and the fake capture layer, each installed process-wide for the object's lifetime.
#pragma once

#include "tests/support/emulated_hid.h"
#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_capture.h"
#include "tests/support/fake_clock.h"

#include <cstdint>
#include <string>

namespace wq::test {

// Plugs an emulated tracker on root port `port` whose USB serial text and HID uuid are `serial`.
inline EmulatedUsbBus::DeviceId plugTracker(EmulatedHid& hid, uint8_t port, const std::string& serial,
                                            uint32_t features, const std::string& versionText) {
    EmulatedDeviceSpec usb;
    usb.ports = {port};
    usb.serialNumber = serial;
    EmulatedHidSpec face;
    face.uuid = serial;
    face.versionText = versionText;
    face.featureWord = features;
    return hid.plug(usb, face);
}

// A fixture derives from it (after ::testing::Test), so the stack outlives the fixture's own
// members: the channels and drivers a test builds on it.
struct EmulatedDevices {
    EmulatedUsbBus bus;
    EmulatedHid hid{bus};
    FakeClock clock;
    FakeCapture capture;
    ScopedUsbBackend usbScope{bus};
    ScopedHidBackend hidScope{hid};
    ScopedClock clockScope{clock};
    ScopedCaptureLayer captureScope{capture};
};

}  // namespace wq::test
