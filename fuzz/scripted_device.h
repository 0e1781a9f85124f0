// A device whose replies come from a fuzz input: one USB device on bus 1, port 1, with a HID
// interface whose synchronous replies are the input's next 63-byte slices, and a clock whose
// sleeps return at once. Lets an entry drive a channel engine's exchanges with arbitrary replies.
#pragma once

#include "transport/hid/src/hid_private.h"
#include "transport/platform/clock.h"
#include "transport/platform/hid_backend.h"
#include "transport/platform/usb_backend.h"

#include <cstddef>
#include <cstdint>

namespace wq::fuzz {

// Installs itself as the process-wide USB backend, HID backend and clock when made; create it in
// prepare(), before any engine, and keep it for the life of the process.
class ScriptedDevice {
public:
    static constexpr std::size_t kReplyBytes = 63;

    ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // The replies from now on: the bytes cut into 63-byte slices, the last one zero-padded. Once
    // they are used up every read fails. The bytes must outlive the exchanges.
    void script(const std::uint8_t* data, std::size_t size);

    // The USB context and open handle of the device, for an engine's initUsb.
    libusb_context* context();
    libusb_device_handle* handle();
};

// The process's scripted device, made on first use.
ScriptedDevice& scriptedDevice();

// A HID engine bound to the scripted device's HID interface (report id 1, 63-byte reports), made
// on first use and kept for the life of the process.
FqSlam::HID_Private& scriptedHidEngine();

}  // namespace wq::fuzz
